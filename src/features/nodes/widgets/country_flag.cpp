#include "features/nodes/widgets/country_flag.h"

#include "shared/widgets/region_badge.h"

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
  QPainter painter(this);
  paintRegionBadge(painter, QRectF(rect()).adjusted(0.5, 1.5, -0.5, -1.5), m_code);
}

} // namespace zarv
