/*
 * Wraps the application's content and asks the first-use question in a dialog built in code. The
 * gate hands FreeOnboardingFlow three view callbacks (is the window visible, show the dialog, run
 * after the current event) and prompts it through schedule() at construction and on every show,
 * and through lifecycleChanged() when the application state changes. When to ask is left to the
 * flow; the dialog coroutine only returns the chosen action, or none.
 */
#include "features/free_subscriptions/widgets/free_onboarding_gate.h"

#include "shared/widgets/dialog_button.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/dialog_finished.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoroTask>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace zarv {

namespace {

constexpr int kMaxDialogWidth = 460;

} // namespace

FreeOnboardingGate::FreeOnboardingGate(QWidget *child, FreeOnboardingFlow::Host host, FreeTranslate translate,
                                       QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("free-onboarding-gate"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) {
    layout->addWidget(child);
  }
  // The callbacks below are stored in the flow and may run after a wait, so they hold a guarded
  // pointer and check it instead of capturing `this`.
  QPointer<FreeOnboardingGate> self(this);
  FreeOnboardingFlow::View view;
  // Asks the top-level window, not the gate: the dialog is opened over that window and needs it on
  // screen.
  view.navigatorReady = [self] { return self && self->window()->isVisible(); };
  view.showDialog = [self, translate]() -> QCoro::Task<std::optional<FreeOnboardingAction>> {
    if (!self) {
      co_return std::nullopt;
    }
    const std::optional<FreeOnboardingAction> answer = co_await showFreeOnboarding(self->window(), translate);
    co_return answer;
  };
  // A zero timer runs once control is back in the event loop. With the gate as its context object,
  // the timer does not fire after the gate is destroyed.
  view.afterNextFrame = [self](std::function<void()> run) {
    QTimer::singleShot(0, self, [self, run] {
      if (self) {
        run();
      }
    });
  };
  m_flow = new FreeOnboardingFlow(std::move(host), std::move(view), this);
  // m_flow is the context object, so the connection to the application-wide signal ends together
  // with the flow.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, m_flow, [this](Qt::ApplicationState) {
    m_flow->lifecycleChanged();
  });
  m_flow->schedule();
}

// The attempt made in the constructor can come before the window is visible; showing the gate
// gives the flow another chance.
void FreeOnboardingGate::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  m_flow->schedule();
}

// Builds the dialog, opens it and suspends until it has finished. The guarded pointer is needed
// because `context` owns the dialog and can be destroyed during the wait.
QCoro::Task<std::optional<FreeOnboardingAction>> showFreeOnboarding(QWidget *context, FreeTranslate translate) {
  const AppTheme theme = AppTheme::dark();
  QPointer<QDialog> dialog = new QDialog(context);
  dialog->setObjectName(QStringLiteral("free-onboarding-dialog"));
  dialog->setModal(true);
  if (context != nullptr) {
    dialog->setLayoutDirection(context->layoutDirection());
  }
  dialog->setWindowTitle(translate(QStringLiteral("从免费节点开始"), QStringLiteral("Start with free nodes")));
  dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(theme.surface.name()));
  // At most 85% of the window's height, but never below 240; it opens no taller than 420. A window
  // 1000 high gives a maximum of 850 and opens at 420, one 400 high gives 340 for both, and one
  // 200 high gives 240 for both. Longer content scrolls.
  const int maxHeight = context != nullptr ? static_cast<int>(context->window()->height() * 0.85) : 600;
  dialog->setMaximumSize(kMaxDialogWidth, qMax(240, maxHeight));
  dialog->resize(kMaxDialogWidth, qMin(qMax(240, maxHeight), 420));

  auto *outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea(dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *content = new QWidget(scroll);
  content->setStyleSheet(QStringLiteral("background: %1;").arg(theme.surface.name()));
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(24, 22, 24, 22);
  column->setSpacing(12);

  auto *icon = new QLabel(content);
  icon->setObjectName(QStringLiteral("free-onboarding-icon"));
  // Rendered at the window's pixel ratio so that the icon stays sharp on scaled displays.
  icon->setPixmap(LucideIcon::pixmap(LucideIcon::nameOf(lucide::gift), theme.accent, 32, context ? context->devicePixelRatioF() : 1.0));
  column->addWidget(icon);
  auto *title = new WrappedLabel(translate(QStringLiteral("从免费节点开始"), QStringLiteral("Start with free nodes")), content);
  title->setObjectName(QStringLiteral("free-onboarding-title"));
  title->setWordWrap(true);
  title->setFont(AppTheme::uiFont(18, QFont::Bold));
  title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.text.name()));
  column->addWidget(title);
  for (const auto &[zh, en, name] :
       {std::tuple{QStringLiteral("导入免费订阅，直接连接真连接延迟最低的可用节点。"),
                   QStringLiteral("Import free subscriptions and connect directly to the available node with the lowest connection latency."),
                   QStringLiteral("free-onboarding-text-1")},
        std::tuple{QStringLiteral("过期订阅会先更新并检测；连接验证失败时，依次尝试下一个可用节点。"),
                   QStringLiteral("Stale subscriptions are updated and tested first. If connection verification fails, the next available node is tried."),
                   QStringLiteral("free-onboarding-text-2")}}) {
    auto *text = new WrappedLabel(translate(zh, en), content);
    text->setObjectName(name);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
    column->addWidget(text);
  }
  column->addSpacing(6);

  // Starts without a value, and only a button click sets one, so closing the dialog by Escape or
  // its window frame returns none. It is shared because the click handlers keep their own copies
  // of the pointer.
  auto result = std::make_shared<std::optional<FreeOnboardingAction>>();
  const auto addButton = [&](const QString &zh, const QString &en, const QString &name, FreeOnboardingAction action,
                             bool filled) {
    auto *button = new QPushButton(translate(zh, en), content);
    button->setObjectName(name);
    styleDialogButton(button, filled ? DialogButtonRole::primary : DialogButtonRole::secondary);
    button->setMinimumHeight(38);
    // The answer is stored before accept(), which finishes the dialog and lets the waiting
    // coroutine read it.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result, action] {
      *result = action;
      dialog->accept();
    });
    column->addWidget(button);
  };
  addButton(QStringLiteral("获取免费节点"), QStringLiteral("Get free nodes"), QStringLiteral("free-onboarding-free"),
            FreeOnboardingAction::free, true);
  addButton(QStringLiteral("我有订阅"), QStringLiteral("I have a subscription"), QStringLiteral("free-onboarding-own"),
            FreeOnboardingAction::own, false);
  addButton(QStringLiteral("稍后再说"), QStringLiteral("Maybe later"), QStringLiteral("free-onboarding-later"),
            FreeOnboardingAction::later, false);
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll);

  // open() returns at once and starts no nested event loop; the waiting is done by the co_await
  // below.
  dialog->open();
  // Deleted only after the wait: the wait resumes through the dialog's own
  // event queue, which a delete-on-close would empty first.
  co_await dialogFinished(dialog.data());
  // Already null when the parent window was destroyed during the wait and took the dialog with it.
  if (dialog) {
    dialog->deleteLater();
  }
  co_return *result;
}

} // namespace zarv
