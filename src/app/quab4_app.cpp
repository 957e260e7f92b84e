#include "app/quab4_app.h"

#include "app/app_router.h"
#include "app/app_routes.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/page_navigator.h"
#include "app/desktop_shell.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language_notifier.h"
#include "base/i18n/desktop_locale_scope.h"
#include "features/nodes/nodes_providers.h"
#include "app/free_onboarding_host.h"
#include "app/qt_texts_translation.h"
#include "features/policy/providers/policy_discard_prompt.h"
#include "features/policy/providers/policy_editor_actions.h"
#include "features/policy/widgets/policy_discard_dialog.h"
#include "features/updates/updates_providers.h"
#include "features/updates/widgets/automatic_update_check.h"
#include "base/base_providers.h"
#include "features/policy/policy_providers.h"

#include <QStackedWidget>
#include <QApplication>
#include <QCoroTask>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

// The resources live in a static library: the root view registers them.
static void initShellResources() { Q_INIT_RESOURCE(zarv_shell); }

namespace zarv {

Quab4App::Quab4App(AppContainer &container, QWidget *parent, FirstPage firstPage)
    : QWidget(parent), m_container(container) {
  initShellResources();
  setObjectName(QStringLiteral("quab4-app"));
  setWindowTitle(QStringLiteral("Zarv"));
  if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
    AppTheme::dark().applyToApplication(*app);
  }
  setPalette(AppTheme::dark().palette());
  setFont(AppTheme::uiFont(13));

  AppLanguageNotifier &languages = appLanguageProvider(m_container);
  applyLanguage(languages.value());
  connect(&languages, &AppLanguageNotifier::changed, this, [this](const QString &code) { applyLanguage(code); });

  m_router = new AppRouter(this);
  // Pages and dialogs below this view navigate through it.
  PageNavigator::set(this, [router = QPointer<AppRouter>(m_router)](const QString &location) {
    if (router) {
      router->go(location);
    }
  });
  QPointer<Quab4App> self(this);
  policyEditorActionsProvider(m_container).setPromptFactory(makePolicyDiscardPrompt);
  m_router->setLeaveGuard(QStringLiteral("/policy"), [this]() -> QCoro::Task<bool> {
    return policyEditorActionsProvider(m_container).confirmDiscard(this);
  });

  // Shell inside the update check, inside the first-use host.
  m_shell = new DesktopShell(m_container, *m_router);
  auto *updateCheck = new AutomaticUpdateCheck(m_shell);
  updateCheck->start(updateManagerProvider(m_container), appStorageProvider(m_container));
  // The first-use host keeps the subscription refresh running from its first
  // build until shutdown and switches it on at every change of the
  // application's state.
  auto *onboarding = new FreeOnboardingHost(m_container, updateCheck, this);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(onboarding);

  connect(m_router, &AppRouter::locationChanged, this, [this] { showCurrentLocation(); });
  if (firstPage == FirstPage::Now) {
    showCurrentLocation();
  }
}

void Quab4App::prepareFirstPage() {
  if (m_pageShown || m_preparedPage) {
    return;
  }
  m_preparedLocation = m_router->location();
  m_preparedPage = buildRoutePage(m_preparedLocation, m_container, m_shell->pageArea());
  m_preparedPage->hide();
}

void Quab4App::showFirstPage() {
  if (!m_pageShown) {
    showCurrentLocation();
  }
}

Quab4App::~Quab4App() = default;

AppRouter &Quab4App::router() { return *m_router; }

void Quab4App::setWindowActions(ShellWindowActions actions) { m_shell->setWindowActions(std::move(actions)); }

void Quab4App::applyLanguage(const QString &code) {
  const QString language = AppI18n::normalize(code);
  m_language = language;
  // Code without access to the views (tray, services) follows the active language.
  AppI18n::setActiveLanguage(language);
  const QLocale locale = AppI18n::localeFor(language);
  QLocale::setDefault(locale);
  setLocale(locale);
  // Qt's own texts (context menus, file dialogs) in the same language.
  QtTextsTranslation::use(language);
  // Arabic lays the whole interface out right to left, as its locale does.
  // Dialogs, menus and the tray menu are windows of their own, which take the
  // application's direction rather than their parent's: set it there too, once.
  const Qt::LayoutDirection direction = language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight;
  QGuiApplication::setLayoutDirection(direction);
  setLayoutDirection(direction);
  if (DesktopLocaleScope::set(this, language)) {
    // Every view below takes its texts again; a dialog with its own scope keeps its language.
    QEvent change(QEvent::LanguageChange);
    for (QWidget *child : findChildren<QWidget *>()) {
      QCoreApplication::sendEvent(child, &change);
    }
  }
}

void Quab4App::showCurrentLocation() {
  m_pageShown = true;
  m_shell->setLocation(m_router->path());
  QWidget *page = m_preparedPage.data();
  m_preparedPage.clear();
  if (page != nullptr && m_preparedLocation != m_router->location()) {
    // Built for a location left before it could show.
    delete page;
    page = nullptr;
  }
  if (page == nullptr) {
    page = buildRoutePage(m_router->location(), m_container, m_shell->pageArea());
  }
  m_shell->showPage(m_router->location(), page);
}

void Quab4App::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), AppTheme::dark().background);
}

} // namespace zarv
