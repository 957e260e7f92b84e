#pragma once

// The one progress spinner of the pages: an arc that turns while shown. Busy
// buttons show it instead of their text, loading areas show it alone.

#include <QColor>
#include <QWidget>

class QAbstractButton;
class QTimer;

namespace zarv {

class SpinnerView : public QWidget {
  Q_OBJECT
public:
  // `diameter` in logical pixels; the stroke follows it.
  explicit SpinnerView(int diameter = 20, QWidget *parent = nullptr);

  void setColor(const QColor &color);
  QColor color() const { return m_color; }
  int diameter() const { return m_diameter; }
  bool isTurning() const;

  QSize sizeHint() const override { return {m_diameter, m_diameter}; }

  // While `busy`, the button shows a spinner of `diameter` centred where its
  // text was and keeps the width its text gave it; otherwise it shows `label`.
  static void setButtonBusy(QAbstractButton *button, bool busy, const QString &label, int diameter = 14);
  // The spinner a busy button shows, or none.
  static SpinnerView *buttonSpinner(const QAbstractButton *button);

protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  int m_diameter;
  QColor m_color;
  QTimer *m_timer;
  int m_angle = 0;
};

} // namespace zarv
