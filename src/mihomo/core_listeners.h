#pragma once

// Reading the core's start-up lines: whether its listeners are up, and what
// went wrong when one could not start.

#include <QString>

#include <optional>

namespace zarv {

// True when `readinessText` has the controller's line and, when the
// configuration document has a non-zero "mixed-port", the mixed listener's
// line too. A document that is not a JSON object throws FormatException.
bool coreListenersReady(const QString &configText, const QString &readinessText);

// The "mixed-port" of a configuration document; none when it has none or
// the text is not a JSON object.
std::optional<int> configuredMixedPort(const QString &configText);

// The newest "listen error:"/"server error:" line of `logText`: a port
// conflict becomes the user-facing "port in use" text with the address, any
// other such line is returned unchanged; none without such a line.
std::optional<QString> coreListenerStartupError(const QString &logText);

} // namespace zarv
