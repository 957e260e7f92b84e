#pragma once

// A node's share link as a QR code image: black square modules on white,
// error-correction level L, the symbol version chosen for the link's length.

#include <QImage>
#include <QString>

#include <optional>

namespace zarv {

// The code drawn into a `size` × `size` image with `margin` pixels of white
// around it; none when the text does not fit the largest symbol at level L.
std::optional<QImage> encodeNodeLinkQr(const QString &text, int size = 300, int margin = 20);

} // namespace zarv
