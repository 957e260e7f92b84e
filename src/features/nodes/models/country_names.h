#pragma once

// Country and region codes as shown next to nodes.

#include <QString>

namespace zarv {

// The Chinese name of a code (trimmed, any case); "未知" when unknown.
QString countryName(const QString &code);

} // namespace zarv
