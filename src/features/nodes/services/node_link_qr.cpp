#include "features/nodes/services/node_link_qr.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace zarv {

std::optional<QImage> encodeNodeLinkQr(const QString &text, int size, int margin, QrErrorCorrection level) {
  const QByteArray bytes = text.toUtf8();
  // Byte mode for the whole text: links hold characters outside the
  // alphanumeric set, and the bytes stay exactly the link's.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                        level == QrErrorCorrection::medium ? QR_ECLEVEL_M : QR_ECLEVEL_L),
      &QRcode_free);
  if (!code || code->width <= 0) {
    return std::nullopt;
  }
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  const int width = code->width;
  const double module = double(size - 2 * margin) / width;
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      if (code->data[y * width + x] & 1) {
        // Edges rounded to whole pixels so neighbouring modules leave no seams.
        const int left = margin + int(x * module);
        const int top = margin + int(y * module);
        const int right = margin + int((x + 1) * module);
        const int bottom = margin + int((y + 1) * module);
        painter.drawRect(left, top, right - left, bottom - top);
      }
    }
  }
  painter.end();
  return image;
}

} // namespace zarv
