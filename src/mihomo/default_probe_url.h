#pragma once

// The URL every delay test fetches through a proxy when no other is given:
// a public endpoint that answers 204 No Content.

#include <QString>

#include <optional>

namespace zarv {

QString defaultNodeProbeUrl();
// The default of earlier installations, still stored in some node groups.
QString previousDefaultNodeProbeUrl();

// None and the previous default (compared exactly) become the default; any
// other text is returned unchanged.
QString migrateDefaultNodeProbeUrl(const std::optional<QString> &url);

} // namespace zarv
