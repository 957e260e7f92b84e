#pragma once

// The flag of a two-letter country code at a given size. The flag artwork is
// not part of this build yet: the code is drawn on a small flag-shaped tile.

#include <QWidget>

namespace zarv {

class CountryFlag : public QWidget {
  Q_OBJECT
public:
  CountryFlag(const QString &countryCode, int size, QWidget *parent = nullptr);

  QString countryCode() const { return m_code; }
  void setCountryCode(const QString &code);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QString m_code;
  int m_size;
};

} // namespace zarv
