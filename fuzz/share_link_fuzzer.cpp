// One share link through every reader: the node parser, the core proxy entry,
// the connection key and the parameter form. Failures must be exceptions with
// a message; anything else (a crash, a sanitizer report, a hang) is a finding.
#include "features/nodes/models/node.h"
#include "features/nodes/services/node_connection_key.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/node_parameter_codec.h"
#include "features/nodes/services/proxy_link_parser.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  zarv::Node node;
  node.name = QStringLiteral("fuzz");
  node.link = text;
  try {
    const zarv::ParsedNodeLink parsed = zarv::NodeLinkParser::parse(text);
    node.protocol = parsed.protocol;
    node.name = parsed.name;
  } catch (const std::exception &) {
  }
  try {
    zarv::ProxyLinkParser::parse(node);
  } catch (const std::exception &) {
  }
  (void)zarv::nodeConnectionKey(node);
  if (node.protocol != zarv::NodeProtocol::unknown) {
    try {
      const zarv::NodeFormValues form = zarv::NodeParameterCodec::values(node.protocol, &node);
      (void)zarv::NodeParameterCodec::errors(node.protocol, form);
      (void)zarv::NodeParameterCodec::build(node.protocol, form);
    } catch (const std::exception &) {
    }
  }
  try {
    zarv::NodeLinkParser::parseImport(text);
  } catch (const std::exception &) {
  }
  return 0;
}
