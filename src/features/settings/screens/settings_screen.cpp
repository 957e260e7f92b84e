#include "features/settings/screens/settings_screen.h"

#include "base/base_providers.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/network_sharing/network_sharing_providers.h"
#include "features/settings/settings_providers.h"
#include "features/settings/widgets/settings_tabs.h"
#include "features/updates/widgets/update_tab.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/page_building.h"

#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace zarv {

SettingsScreen::SettingsScreen(AppContainer &container, QWidget *parent) : QWidget(parent), m_container(container) {
  setObjectName(QStringLiteral("settings-screen"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_toolbar = new DesktopToolbar(QString());
  m_toolbar->setObjectName(QStringLiteral("settings-toolbar"));
  layout->addWidget(m_toolbar);
  m_scroll = new QScrollArea;
  m_scroll->setObjectName(QStringLiteral("settings-scroll"));
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent}"));
  layout->addWidget(m_scroll, 1);
  build();
}

void SettingsScreen::build() {
  m_toolbar->setTitle(DesktopI18nContext(this).tr(QStringLiteral("Settings"), QStringLiteral("设置")));
  auto *column = new QWidget;
  column->setObjectName(QStringLiteral("settings-column"));
  column->setAutoFillBackground(false);
  auto *sections = new QVBoxLayout(column);
  sections->setContentsMargins(24, 20, 24, 24);
  sections->setSpacing(16);
  // Built inside the column so that they read the page's language.
  m_scroll->setWidget(column);
  AppStorage &storage = appStorageProvider(m_container);
  sections->addStretch(1);
  addSection(sections, new AccountTab(storage, column));
  // The sections further down are made one per turn after this one, well
  // before the page's first frames: making all of them in the turn that
  // opens the page held the window longer than any other page's. The steps
  // are the column's: a column replaced meanwhile (the language changed)
  // takes its own.
  new PageBuilding(column, {
      [this, column, sections, &storage] {
        addSection(sections, new NetworkTab(storage, networkSharingProvider(m_container), column));
      },
      [this, column, sections] { addSection(sections, new LogsTab(connectionLogProvider(m_container), column)); },
      [this, column, sections, &storage] {
        addSection(sections, new StartupTab(storage, startupRegistrationServiceProvider(m_container), column));
      },
      [this, column, sections] {
        UpdateTab *updates = UpdateTab::create(m_container, column);
        updates->layout()->setContentsMargins(0, 0, 0, 0);
        addSection(sections, updates);
      },
      [column, sections] { addSection(sections, new AboutTab(column)); },
  });
}

void SettingsScreen::addSection(QBoxLayout *sections, QWidget *section) {
  // Above the stretch, which is last.
  sections->insertWidget(sections->count() - 1, section);
  // Measured in the turn that made it (its texts' sizes, the largest cost of
  // a page of texts): the frame that lays the page out finds the sizes ready
  // rather than measuring every section at once.
  section->ensurePolished();
  section->sizeHint();
  section->minimumSizeHint();
}

void SettingsScreen::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && !m_rebuildQueued) {
    // The change may come from a control of this page, still inside its own
    // callback: the sections are replaced on the next turn.
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
      m_rebuildQueued = false;
      build();
    });
  }
}

} // namespace zarv
