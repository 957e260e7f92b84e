#pragma once

// The home page's speed-test card: a half-circle gauge, the download and
// upload rates and the latency of the current outlet, measured on request.
// A compact form (one line) serves small heights.

#include <QWidget>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace zarv {

class AppContainer;
class SpeedTestCardModel;

// One rate: a symbol, a label, the value, in the metric's colour.
class SpeedTestMetric : public QWidget {
  Q_OBJECT
public:
  SpeedTestMetric(QString symbol, QColor colour, QWidget *parent = nullptr);
  void setTexts(const QString &label, const QString &value);
  QString valueText() const { return m_value; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QString m_symbol;
  QColor m_colour;
  QString m_label;
  QString m_value;
};

// The half-circle gauge with its animated value in the middle.
class SpeedTestGauge : public QWidget {
  Q_OBJECT
public:
  explicit SpeedTestGauge(QWidget *parent = nullptr);
  // Animates from the value shown now.
  void setTarget(double value, bool running, const QString &phaseText);
  double shownValue() const { return m_shown; }
  double scale() const;
  // Jumps to the target, for pictures.
  void finishAnimation();
  QSize sizeHint() const override { return {130, 92}; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QVariantAnimation *m_animation;
  double m_shown = 0;
  double m_target = 0;
  bool m_running = false;
  QString m_phase;
};

// The card switches between its full and compact forms in place (the slot
// that holds it says which it needs through the "compact" property), so a
// run under way goes on.
class SpeedTestCard : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool compact READ isCompact WRITE setCompact)
public:
  SpeedTestCard(AppContainer &container, QWidget *parent = nullptr, bool compact = false);

  bool isCompact() const { return m_compact; }
  void setCompact(bool compact);

  SpeedTestCardModel &model() { return *m_model; }
  SpeedTestGauge *gauge() const { return m_gauge; }
  QSize sizeHint() const override;

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void buildForm();
  void refresh();
  QString phaseText() const;

  SpeedTestCardModel *m_model;
  bool m_compact;
  QToolButton *m_run = nullptr;
  QLabel *m_title = nullptr;
  QLabel *m_status = nullptr;
  QLabel *m_compactText = nullptr;
  SpeedTestMetric *m_download = nullptr;
  SpeedTestMetric *m_upload = nullptr;
  SpeedTestGauge *m_gauge = nullptr;
  // The views of the current form, besides the run button.
  QList<QWidget *> m_formViews;
};

} // namespace zarv
