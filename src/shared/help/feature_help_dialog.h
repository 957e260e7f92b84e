#pragma once

// The built-in help of one feature, in a modal dialog. The dialog keeps the
// interface language it was opened with until it is closed.

#include "shared/help/feature_help_topic.h"

#include <QDialog>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace zarv {

class FeatureHelpDialog : public QDialog {
  Q_OBJECT
public:
  // `language` is the code of the interface language at the moment of opening.
  FeatureHelpDialog(FeatureHelpTopic topic, const QString &language, QWidget *parent = nullptr);

  FeatureHelpTopic topic() const { return m_topic; }
  QString language() const;
  QScrollArea *scrollArea() const { return m_scroll; }

  // At most 680 x 680 and 24 px away from the edges of the given area.
  static QSize sizeFor(const QSize &area);

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;

private:
  void build();
  void placeOverParent();

  FeatureHelpTopic m_topic;
  QLabel *m_title = nullptr;
  QScrollArea *m_scroll = nullptr;
  QVBoxLayout *m_sections = nullptr;
  QPoint m_dragOffset;
};

} // namespace zarv
