#include "features/nodes/widgets/country_flag.h"

#include "shared/theme/app_theme.h"

#include <QPainter>

namespace zarv {

CountryFlag::CountryFlag(const QString &countryCode, int size, QWidget *parent)
    : QWidget(parent), m_code(countryCode.trimmed().toUpper()), m_size(size) {
  setObjectName(QStringLiteral("country-flag"));
  setFixedSize(sizeHint());
}

void CountryFlag::setCountryCode(const QString &code) {
  m_code = code.trimmed().toUpper();
  update();
}

QSize CountryFlag::sizeHint() const { return QSize(qRound(m_size * 1.375), m_size); }

void CountryFlag::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile = QRectF(rect()).adjusted(0.5, 1.5, -0.5, -1.5);
  // A stable tint per code, so different countries are told apart at a glance.
  const int hue = m_code.isEmpty() ? 215 : (m_code.at(0).unicode() * 37 + m_code.back().unicode() * 11) % 360;
  QLinearGradient fill(tile.topLeft(), tile.bottomRight());
  fill.setColorAt(0, QColor::fromHsl(hue, 120, 92));
  fill.setColorAt(1, QColor::fromHsl(hue, 110, 62));
  painter.setPen(QPen(QColor::fromRgba(0x33FFFFFF), 0.8));
  painter.setBrush(fill);
  painter.drawRoundedRect(tile, 2, 2);
  QFont font = AppTheme::uiFont(qMax(6.0, m_size * 0.52), QFont::Bold);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(tile, Qt::AlignCenter, m_code.left(2));
  Q_UNUSED(theme);
}

} // namespace zarv
