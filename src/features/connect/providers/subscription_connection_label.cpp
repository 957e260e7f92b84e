/*
 * Turns the subscription flow's progress into button text and button state. There is one progress
 * value for all buttons, and the subscription id in it decides which button shows it. Nothing is
 * kept between calls.
 */
#include "features/connect/providers/subscription_connection_label.h"

#include "base/i18n/app_i18n.h"

namespace zarv {

QString subscriptionConnectionLabel(const SubscriptionConnectionProgress &progress, const QString &language) {
  const auto pick = [&language](const char *en, const char *zh) {
    return AppI18n::pick(QString::fromUtf8(en), language, QString::fromUtf8(zh));
  };
  // Added for testing and connecting alone: 3 of 10 gives "Testing 3/10".
  const QString counts = QStringLiteral(" ") + QString::number(progress.completed) + QStringLiteral("/") +
                         QString::number(progress.total);
  switch (progress.phase) {
  case SubscriptionConnectionPhase::waiting:
    return pick("Waiting", "等待检测");
  case SubscriptionConnectionPhase::updating:
    return pick("Updating", "更新中");
  case SubscriptionConnectionPhase::testing:
    return pick("Testing", "检测") + counts;
  case SubscriptionConnectionPhase::connecting:
    return pick("Connecting", "连接") + counts;
  // A failed flow reads like an idle one, so the button offers the connect action again.
  case SubscriptionConnectionPhase::idle:
  case SubscriptionConnectionPhase::failed:
    break;
  }
  return pick("Connect", "连接订阅");
}

bool subscriptionConnectionActive(const SubscriptionConnectionProgress &progress) {
  return progress.phase != SubscriptionConnectionPhase::idle && progress.phase != SubscriptionConnectionPhase::failed;
}

SubscriptionConnectButtonState subscriptionConnectButtonState(qint64 subscriptionId, bool enabled,
                                                              const SubscriptionConnectionProgress &progress,
                                                              const QString &language) {
  SubscriptionConnectButtonState state;
  const bool anyRunning = subscriptionConnectionActive(progress);
  // The id is compared only while a flow is active, because an idle or failed progress may still
  // carry one. With a flow running for subscription 7, the button of 8 keeps its plain label but
  // cannot be pressed.
  state.running = anyRunning && progress.subscriptionId == subscriptionId;
  state.label = state.running
                    ? subscriptionConnectionLabel(progress, language)
                    : AppI18n::pick(QStringLiteral("Connect subscription"), language, QStringLiteral("连接订阅"));
  state.pressable = enabled && !anyRunning;
  return state;
}

} // namespace zarv
