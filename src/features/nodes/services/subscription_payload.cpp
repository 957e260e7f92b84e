#include "features/nodes/services/subscription_payload.h"

#include "base/exceptions.h"
#include "base/json/json.h"
#include "features/nodes/models/link_encoding.h"
#include "features/nodes/services/node_link_parser.h"

#include <nlohmann/json.hpp>

namespace zarv {
namespace {

QList<ParsedNodeLink> parseJsonForm(const QString &body) {
  const OrderedJson document = json::parse(body.toStdString());
  const auto unsupported = [] { throw FormatException(QStringLiteral("Unsupported subscription response")); };
  if (!document.is_object()) unsupported();
  const auto version = document.find("version");
  if (version == document.end() || !version->is_number() || version->get<double>() != 1.0) unsupported();
  const auto nodes = document.find("nodes");
  if (nodes == document.end() || !nodes->is_array()) unsupported();

  QList<ParsedNodeLink> links;
  for (const OrderedJson &element : *nodes) {
    if (!element.is_object()) continue;
    const auto link = element.find("link");
    if (link == element.end() || !link->is_string()) continue;
    auto parsed = NodeLinkParser::tryParse(QString::fromStdString(link->get_ref<const std::string &>()));
    if (!parsed) continue;
    const auto ipType = element.find("ip_type");
    parsed->ipType = ipType != element.end() && ipType->is_string()
                         ? nodeIpTypeFromKey(QString::fromStdString(ipType->get_ref<const std::string &>()))
                         : NodeIpType::unknown;
    const auto risk = element.find("risk_score");
    parsed->riskScore.reset();
    if (risk != element.end() && (risk->is_number_integer() || risk->is_number_unsigned())) {
      const qint64 value = risk->is_number_unsigned() ? static_cast<qint64>(risk->get<quint64>()) : risk->get<qint64>();
      if (value >= 0 && value <= 100) parsed->riskScore = static_cast<int>(value);
    }
    const auto source = element.find("ip_source");
    parsed->ipInfoSource.clear();
    if (source != element.end() && source->is_string()) {
      const std::string &text = source->get_ref<const std::string &>();
      if (text == "ping0" || text == "ippure") parsed->ipInfoSource = QString::fromStdString(text);
    }
    parsed->hasIpMetadata = true;
    links.append(std::move(*parsed));
  }
  return links;
}

} // namespace

QList<ParsedNodeLink> parseSubscriptionPayload(const QString &raw) {
  QString body = link_encoding::trimText(raw);
  if (body.startsWith(QLatin1Char('{'))) {
    return parseJsonForm(body);
  }
  if (!body.contains(QLatin1String("://"))) {
    try {
      const auto bytes = link_encoding::decodeBase64(link_encoding::normalizeBase64(body));
      if (bytes) {
        if (auto text = link_encoding::decodeUtf8(*bytes)) {
          body = *text;
        }
      }
    } catch (const FormatException &) {
      // Not base64: read the body as it is.
    }
  }
  return NodeLinkParser::parseSubscription(body);
}

} // namespace zarv
