#pragma once

// Country and region codes as shown next to nodes.

#include <QString>

namespace zarv {

// The flag of a two-letter code built from regional indicator symbols; any
// other length gives the globe. Letters are not checked.
QString flagEmoji(const QString &code);
// The Chinese name of a code (trimmed, any case); "未知" when unknown.
QString countryName(const QString &code);

} // namespace zarv
