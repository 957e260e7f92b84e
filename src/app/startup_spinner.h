#pragma once

#include <QWidget>

class QTimer;

namespace zarv {

// An indeterminate circular progress indicator: an arc that turns while shown.
class StartupSpinner : public QWidget {
  Q_OBJECT

public:
  explicit StartupSpinner(QWidget *parent = nullptr);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

private:
  QTimer *m_timer;
  int m_angle = 0;
};

} // namespace zarv
