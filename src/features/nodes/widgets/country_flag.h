#pragma once

// The flag of a country code at a given size, as a widget: size wide and
// 0.75 × size high, painted by the shared flag painter the nodes table uses.

#include <QWidget>

namespace zarv {

class CountryFlag : public QWidget {
  Q_OBJECT
public:
  CountryFlag(const QString &countryCode, qreal size, QWidget *parent = nullptr);

  // The code as given, trimmed and upper-cased.
  QString countryCode() const { return m_code; }
  void setCountryCode(const QString &code);
  // The flag shown: a lower-case two-letter code, or empty for the place-marker.
  QString flagCode() const;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QString m_code;
  qreal m_size;
};

} // namespace zarv
