/*
 * Judges the core's start from text alone: its JSON configuration says which listeners to expect,
 * its output shows which came up or were refused. coreListenersReady() and configuredMixedPort()
 * read the same "mixed-port" key but treat bad input differently, the first by throwing, the
 * second by returning none. coreListenerStartupError() searches a log from its end and turns known
 * bind refusals into texts for the user. The functions keep no results between calls.
 */
#include "mihomo/core_listeners.h"

#include "base/exceptions.h"
#include "base/json/json.h"
#include "mihomo/mihomo_texts.h"

#include <QRegularExpression>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace zarv {

namespace {
const QString kControllerReady = QStringLiteral("RESTful API listening at:");
const QString kMixedReady = QStringLiteral("Mixed(http+socks) proxy listening at:");
} // namespace

bool coreListenersReady(const QString &configText, const QString &readinessText) {
  const OrderedJson config = json::parse(configText);
  if (!config.is_object()) {
    throw FormatException(QStringLiteral("The core configuration is not a JSON object"));
  }
  // A missing "mixed-port" counts like 0: only the controller's line is then required.
  const std::int64_t mixedPort = json::optInt(config, "mixed-port").value_or(0);
  if (!readinessText.contains(kControllerReady)) {
    return false;
  }
  return mixedPort == 0 || readinessText.contains(kMixedReady);
}

std::optional<int> configuredMixedPort(const QString &configText) {
  OrderedJson config;
  try {
    config = json::parse(configText);
  } catch (const FormatException &) {
    return std::nullopt;
  }
  if (!config.is_object()) {
    return std::nullopt;
  }
  const auto port = config.find("mixed-port");
  // A port written as a string or with a fraction gives none; 0 is returned as 0.
  if (port == config.end() || !port->is_number_integer()) {
    return std::nullopt;
  }
  return static_cast<int>(port->get<std::int64_t>());
}

std::optional<QString> coreListenerStartupError(const QString &logText) {
  const QStringList lines = logText.split(QLatin1Char('\n'));
  // Backwards, so the latest failure decides when the log holds several.
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    const QString &line = *it;
    if (!line.contains(QLatin1String("listen error:")) && !line.contains(QLatin1String("server error:"))) {
      continue;
    }
    // Only "address already in use" means another program holds the port;
    // the other refusals of bind() need something else from the user.
    enum class Refusal { taken, privileged, foreignAddress };
    Refusal refusal;
    if (line.contains(QLatin1String("address already in use"), Qt::CaseInsensitive)) {
      refusal = Refusal::taken;
    } else if (line.contains(QLatin1String("bind: permission denied"), Qt::CaseInsensitive)) {
      refusal = Refusal::privileged;
    } else if (line.contains(QLatin1String("bind: cannot assign requested address"), Qt::CaseInsensitive)) {
      refusal = Refusal::foreignAddress;
    } else {
      // An error of another kind goes to the caller as the whole log line.
      return line;
    }
    static const QRegularExpression address(QStringLiteral("listen (?:tcp|udp) (.+?): (?:bind:|address already)"));
    const QRegularExpressionMatch match = address.match(line);
    // For "listen tcp :7890: bind: address already in use" the capture is ":7890", and the part
    // becomes that with a blank in front; without a match it is empty, so the message is built
    // without an address.
    const QString addressPart = match.hasMatch() ? QLatin1Char(' ') + match.captured(1) : QString();
    // The controller reports "External controller listen error"; every other
    // listener is one the proxy traffic comes through.
    const bool controller = line.contains(QLatin1String("External controller"), Qt::CaseInsensitive) ||
                            line.contains(QLatin1String("RESTful API"), Qt::CaseInsensitive);
    switch (refusal) {
    case Refusal::taken:
      return controller ? mihomo_texts::controllerPortInUse(addressPart) : mihomo_texts::portInUse(addressPart);
    case Refusal::privileged:
      return controller ? mihomo_texts::controllerPortNeedsAdministrator(addressPart)
                        : mihomo_texts::portNeedsAdministrator(addressPart);
    case Refusal::foreignAddress:
      return controller ? mihomo_texts::controllerAddressNotOnThisComputer(addressPart)
                        : mihomo_texts::addressNotOnThisComputer(addressPart);
    }
  }
  return std::nullopt;
}

} // namespace zarv
