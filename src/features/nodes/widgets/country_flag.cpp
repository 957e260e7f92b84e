/*
 * Keeps a trimmed, upper-cased country code and paints its flag at a fixed size; the size does not
 * depend on the code, so a new code needs only a repaint.
 */
#include "features/nodes/widgets/country_flag.h"

#include "features/nodes/models/node_badges.h"
#include "shared/widgets/country_flag_painter.h"

#include <QPainter>

namespace zarv {

CountryFlag::CountryFlag(const QString &countryCode, qreal size, QWidget *parent)
    : QWidget(parent), m_code(countryCode.trimmed().toUpper()), m_size(size) {
  setObjectName(QStringLiteral("country-flag"));
  setFixedSize(sizeHint());
}

void CountryFlag::setCountryCode(const QString &code) {
  m_code = code.trimmed().toUpper();
  update();
}

QString CountryFlag::flagCode() const { return flagAssetCode(m_code); }

// Rounded to whole pixels, while paintEvent() draws at the unrounded size.
QSize CountryFlag::sizeHint() const { return countryFlagSize(m_size).toSize(); }

void CountryFlag::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  paintCountryFlag(painter, QRectF(QPointF(0, 0), countryFlagSize(m_size)), m_code);
}

} // namespace zarv
