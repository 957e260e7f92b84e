/*
 * Shows the progress of a free import's node test as one line of text in a rounded strip with a
 * close button. The widget keeps no status of its own: a request taken from the container's
 * hand-over value starts the workflow, the workflow's changed signal leads to update(), and
 * update() reads the state afresh and sets both text and visibility. The close button only clears
 * the workflow, so hiding also goes through update(), which hides the strip when the phase is
 * idle.
 */
#include "features/free_subscriptions/widgets/sidebar_free_import_banner.h"

#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/state/value_notifier.h"
#include "base/i18n/user_message.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace zarv {

SidebarFreeImportBanner::SidebarFreeImportBanner(AppContainer &container, QWidget *parent)
    : SidebarFreeImportBanner(container, Options{}, parent) {}

// The container and the workflow obtained from it are kept as references, so both must outlive the
// banner.
SidebarFreeImportBanner::SidebarFreeImportBanner(AppContainer &container, Options options, QWidget *parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)),
      m_workflow(sidebarFreeImportWorkflowProvider(container)) {
  setObjectName(QStringLiteral("sidebar-free-import-banner"));
  // A QWidget subclass does not paint a style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  const AppTheme theme = AppTheme::dark();
  setStyleSheet(QStringLiteral("QWidget#sidebar-free-import-banner { background: %1; border: 1px solid %2; border-radius: 10px; }")
                    .arg(AppTheme::withAlpha(theme.accent, 0.12).name(QColor::HexArgb),
                         AppTheme::withAlpha(theme.accent, 0.45).name(QColor::HexArgb)));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 10, 10);
  m_text = new WrappedLabel(this);
  m_text->setObjectName(QStringLiteral("sidebar-free-import-banner-text"));
  m_text->setWordWrap(true);
  m_text->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(theme.text.name()));
  row->addWidget(m_text, 1);
  m_close = new QPushButton(QStringLiteral("×"), this);
  m_close->setObjectName(QStringLiteral("sidebar-free-import-banner-close"));
  m_close->setFlat(true);
  m_close->setStyleSheet(QStringLiteral("color: %1; border: none; font-size: 16px;").arg(theme.textSecondary.name()));
  connect(m_close, &QPushButton::clicked, this, [this] { m_workflow.clear(); });
  row->addWidget(m_close);

  connect(&m_workflow, &SidebarFreeImportWorkflow::changed, this, &SidebarFreeImportBanner::update);
  if (m_options.consumeRequests) {
    connect(&sidebarFreeImportProvider(container), &ValueNotifierBase::changed, this,
            &SidebarFreeImportBanner::takeRequest);
    // A request set before the connection above was made sends no further signal, so it is picked
    // up by hand.
    takeRequest();
  }
  // Sets the first state without waiting for a signal: hidden when idle, or showing a run that is
  // already under way.
  update();
}

void SidebarFreeImportBanner::takeRequest() {
  auto &handOver = sidebarFreeImportProvider(m_container);
  const std::optional<SidebarFreeImportRequest> request = handOver.value();
  if (!request) {
    return;
  }
  // Each request is consumed once.
  handOver.setValue(std::nullopt);
  // Nothing waits for the test here; its progress comes back through the workflow's changed
  // signal.
  runDetached(m_workflow.start(*request), QStringLiteral("Free import node test"));
}

QString SidebarFreeImportBanner::text() const { return m_text->text(); }

// The cast relies on the constructor installing a QHBoxLayout. Widgets added one after another
// keep their order: adding A, then B gives text, A, B, close.
void SidebarFreeImportBanner::addTrailingWidget(QWidget *widget) {
  auto *row = static_cast<QHBoxLayout *>(layout());
  row->insertWidget(row->indexOf(m_close), widget);
}

void SidebarFreeImportBanner::update() {
  const SidebarFreeImportStatus &status = m_workflow.state();
  QString text;
  // A custom text function replaces the built-in texts in every phase and is called while idle
  // too, so it must accept an idle status.
  if (m_options.text) {
    m_text->setText(m_options.text(status));
    setVisible(status.phase != SidebarFreeImportPhase::idle);
    return;
  }
  switch (status.phase) {
  case SidebarFreeImportPhase::idle:
    break;
  case SidebarFreeImportPhase::waiting:
    text = AppI18n::pickCurrent(QStringLiteral("Waiting for another node check to finish…"),
                                QStringLiteral("正在等待其他节点检测结束…"));
    break;
  case SidebarFreeImportPhase::testing:
    text = AppI18n::pickCurrent(QStringLiteral("Testing %1 free nodes…"), QStringLiteral("正在检测 %1 个免费节点…"))
               .arg(status.total);
    break;
  case SidebarFreeImportPhase::complete:
    // The id is tested before it is dereferenced. The name is filled in last, so a "%1" inside it
    // is not taken for a placeholder: 3 reachable of 10 gives "3 of 10 nodes work" and then the
    // name as it is.
    text = status.reachable > 0 && status.recommendedSubscriptionId
               ? AppI18n::pickCurrent(QStringLiteral("%1 of %2 nodes work; recommended subscription: %3"),
                                      QStringLiteral("%1 / %2 个节点可用，推荐订阅：%3"))
                     .arg(status.reachable)
                     .arg(status.total)
                     .arg(m_workflow.subscriptionName(*status.recommendedSubscriptionId))
               : AppI18n::pickCurrent(QStringLiteral("No node passed the check. Refresh the subscriptions later and retry."),
                                      QStringLiteral("没有节点通过检测，请稍后更新订阅后重试。"));
    break;
  case SidebarFreeImportPhase::failed:
    text = AppI18n::pickCurrent(QStringLiteral("Node check failed: %1"), QStringLiteral("节点检测失败：%1"))
               .arg(status.error ? userMessage(*status.error) : QString());
    break;
  }
  m_text->setText(text);
  setVisible(status.phase != SidebarFreeImportPhase::idle);
}

} // namespace zarv
