/*
 * Decodes an icon file near the pixel size the widget needs and paints it centred in a square with
 * rounded corners. setIconPath() does the reading and keeps the pixmap, so paintEvent() touches no
 * file. A null pixmap, from an empty path or a failed read, is what makes the glyph appear.
 */
#include "features/process_rules/widgets/executable_icon.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace zarv {

ExecutableIcon::ExecutableIcon(const std::optional<QString> &iconPath, int size, QWidget *parent)
    : QWidget(parent), m_size(size) {
  setFixedSize(size, size);
  setIconPath(iconPath);
}

void ExecutableIcon::setIconPath(const std::optional<QString> &iconPath) {
  const QString path = iconPath.value_or(QString()).trimmed();
  m_path = path;
  m_image = QPixmap();
  if (!path.isEmpty()) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const qreal ratio = devicePixelRatioF();
    // Size 24 at ratio 2 wants 48×48 pixels, so a 256×128 file is decoded as 48×24. A file that
    // fits within the wanted size is read as it is and enlarged only when painted.
    const QSize wanted = QSize(m_size, m_size) * ratio;
    const QSize original = reader.size();
    if (original.isValid() && (original.width() > wanted.width() || original.height() > wanted.height())) {
      reader.setScaledSize(original.scaled(wanted, Qt::KeepAspectRatio));
    } else if (!original.isValid()) {
      // Scalable formats report no size: ask for the edge directly.
      reader.setScaledSize(wanted);
    }
    const QImage image = reader.read();
    if (!image.isNull()) {
      m_image = QPixmap::fromImage(image);
      m_image.setDevicePixelRatio(ratio);
    }
  }
  update();
}

void ExecutableIcon::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF square(0, 0, m_size, m_size);
  QPainterPath clip;
  clip.addRoundedRect(square, 0.18 * m_size, 0.18 * m_size);
  painter.setClipPath(clip);
  const AppTheme theme = AppTheme::dark();
  if (m_image.isNull()) {
    painter.fillRect(square, theme.surface);
    const qreal glyph = 0.64 * m_size;
    LucideIcon::paint(painter, QRectF((m_size - glyph) / 2, (m_size - glyph) / 2, glyph, glyph),
                      QStringLiteral("app-window"), theme.textDim);
    return;
  }
  // The target is in logical units, the source in the pixmap's own pixels. An image of 24×12 units
  // in a square of 24 lands 6 units down.
  const QSizeF shown = m_image.deviceIndependentSize().scaled(square.size(), Qt::KeepAspectRatio);
  painter.drawPixmap(QRectF(QPointF((m_size - shown.width()) / 2, (m_size - shown.height()) / 2), shown), m_image,
                     QRectF(QPointF(0, 0), m_image.size()));
}

} // namespace zarv
