#pragma once

// The policies page's questions: the unsaved-changes dialog behind the
// editor's guard, and the yes/no confirmations of deleting and restoring.

#include <QCoroFwd>
#include <QString>

#include <memory>

class QObject;
class QWidget;

namespace zarv {

class PolicyDiscardPrompt;

// The prompt of the unsaved-changes guard, shown over the asking view's
// window; installed as the editor actions' prompt factory.
std::unique_ptr<PolicyDiscardPrompt> makePolicyDiscardPrompt(QObject *context);

struct PolicyConfirmTexts {
  QString objectName;
  QString title;
  QString text;
  QString noLabel;
  QString yesLabel;
  bool yesIsDanger = false;
};

// A modal question over `parent`'s window; true only for the yes button.
QCoro::Task<bool> askPolicyConfirm(QWidget *parent, const PolicyConfirmTexts &texts);

} // namespace zarv
