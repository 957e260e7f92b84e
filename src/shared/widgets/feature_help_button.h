#pragma once

// The help icon of a page or dialog. Pressing it opens the feature's help in a
// modal dialog that keeps the interface language of that moment.

#include "shared/help/feature_help_topic.h"

#include <QAbstractButton>
#include <QPointer>

namespace zarv {

class FeatureHelpDialog;

class FeatureHelpButton : public QAbstractButton {
  Q_OBJECT
public:
  explicit FeatureHelpButton(FeatureHelpTopic topic, QWidget *parent = nullptr);

  FeatureHelpTopic topic() const { return m_topic; }
  // The dialog opened last, while it is open.
  FeatureHelpDialog *openDialog() const;
  // Opens the dialog (what a press does).
  FeatureHelpDialog *openHelp();

  QSize sizeHint() const override { return {28, 28}; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void retranslate();

  FeatureHelpTopic m_topic;
  QPointer<FeatureHelpDialog> m_dialog;
};

} // namespace zarv
