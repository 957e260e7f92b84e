#pragma once

// A share link as a QR code image: black square modules on white, the symbol
// version chosen for the link's length.

#include <QImage>
#include <QString>

#include <optional>

namespace zarv {

// Error correction: the nodes page shares at level L (the densest symbol);
// a deployed server's link is shown at level M.
enum class QrErrorCorrection { low, medium };

// The code drawn into a `size` × `size` image with `margin` pixels of white
// around it; none when the text does not fit the largest symbol at `level`.
std::optional<QImage> encodeNodeLinkQr(const QString &text, int size = 300, int margin = 20,
                                       QrErrorCorrection level = QrErrorCorrection::low);

} // namespace zarv
