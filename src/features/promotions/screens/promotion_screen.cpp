/*
 * Builds a page of a toolbar over four stacked views and fills it for the window's language. A new
 * language reads the cached list, renders it and starts a refresh, whose answer is stored and
 * rendered again. Rendering looks just at the stored entries and the failure flag, so the callers
 * set those first. A click on a card ends in open(), which checks the link before the desktop gets
 * it.
 */
#include "features/promotions/screens/promotion_screen.h"

#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/diagnostics/connection_log.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/desktop_locale_scope.h"
#include "features/promotions/promotions_providers.h"
#include "features/promotions/services/promotion_repository.h"
#include "shared/widgets/external_link_mark.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_integration.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/reading_side_label.h"
#include "shared/widgets/transient_message.h"

#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace zarv {

namespace {

// The colour goes in through the palette's WindowText role, which QLabel uses for its text. The
// label has no parent until a layout takes it.
QLabel *label(const QString &text, int size, const QColor &color, QFont::Weight weight = QFont::Normal) {
  auto *l = new ReadingSideLabel(text);
  l->setFont(AppTheme::uiFont(size, weight));
  l->setWordWrap(true);
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, color);
  l->setPalette(palette);
  return l;
}

// One offer: an icon, the name and description, and a mark that it opens
// outside the application. The whole card is the click target.
class PromotionCard : public QFrame {
public:
  PromotionCard(const Promotion &promotion, std::function<void()> onOpen) : m_onOpen(std::move(onOpen)) {
    const AppTheme theme = AppTheme::dark();
    setObjectName(QStringLiteral("promotion-card"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    // A QLabel is a QFrame too, so the object name in the selector keeps the border and fill off
    // the labels inside the card.
    setStyleSheet(QStringLiteral("QFrame#promotion-card{background:%1;border:1px solid %2;border-radius:12px}"
                                 "QFrame#promotion-card:hover{border-color:%3}")
                      .arg(AppTheme::css(theme.cardFill), AppTheme::css(theme.hairline), AppTheme::css(theme.accent)));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    auto *icon = new QLabel;
    icon->setPixmap(LucideIcon::pixmap(LucideIcon::nameOf(lucide::gift), theme.accent, 20, devicePixelRatioF()));
    icon->setFixedSize(22, 22);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *name = label(promotion.name, 15, theme.text, QFont::DemiBold);
    name->setObjectName(QStringLiteral("promotion-name"));
    texts->addWidget(name);
    if (!promotion.description.isEmpty()) {
      auto *description = label(promotion.description, 13, theme.textSecondary);
      description->setObjectName(QStringLiteral("promotion-description"));
      texts->addWidget(description);
    }
    row->addLayout(texts, 1);
    auto *mark = new ExternalLinkMark();
    mark->setFont(AppTheme::uiFont(16));
    QPalette markPalette = mark->palette();
    markPalette.setColor(QPalette::WindowText, theme.textDim);
    mark->setPalette(markPalette);
    mark->setWordWrap(false);
    row->addWidget(mark, 0, Qt::AlignVCenter);
  }

protected:
  void mouseReleaseEvent(QMouseEvent *event) override {
    QFrame::mouseReleaseEvent(event);
    // A release outside the card does nothing, so a press can be cancelled by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      // The call runs on a copy, which stays alive with the promotion it captured even if the card
      // is destroyed meanwhile.
      const std::function<void()> open = m_onOpen;
      open();
    }
  }

private:
  std::function<void()> m_onOpen;
};

} // namespace

// The container and the repository are held by reference and must outlive the page.
// followLanguage() comes last because it writes to the widgets made before it.
PromotionScreen::PromotionScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container), m_repository(promotionRepositoryProvider(container)) {
  setObjectName(QStringLiteral("promotion-screen"));
  const AppTheme theme = AppTheme::dark();
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_toolbar = new DesktopToolbar(QString());
  m_toolbar->setObjectName(QStringLiteral("promotion-toolbar"));
  layout->addWidget(m_toolbar);
  m_stack = new QStackedWidget;
  layout->addWidget(m_stack, 1);

  // Appends a page with the widget in its middle. The order of these calls fixes the indices
  // render() uses: 0 progress, 1 reload, 2 empty, then 3 for the scroll area.
  auto centred = [this](QWidget *inner) {
    auto *page = new QWidget;
    auto *box = new QVBoxLayout(page);
    box->addStretch(1);
    box->addWidget(inner, 0, Qt::AlignHCenter);
    box->addStretch(1);
    m_stack->addWidget(page);
  };
  m_progress = new QProgressBar;
  m_progress->setObjectName(QStringLiteral("promotion-progress"));
  // A range of 0 to 0 makes Qt show a busy bar without a percentage.
  m_progress->setRange(0, 0);
  m_progress->setTextVisible(false);
  m_progress->setFixedSize(160, 4);
  centred(m_progress);
  m_reload = new QPushButton;
  m_reload->setObjectName(QStringLiteral("promotion-reload"));
  m_reload->setCursor(Qt::PointingHandCursor);
  m_reload->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:%1;border:none;font-size:14px;"
                                         "padding:8px 12px}QPushButton:hover{background:%2;border-radius:8px}")
                              .arg(AppTheme::css(theme.accent), AppTheme::css(theme.hairline)));
  connect(m_reload, &QPushButton::clicked, this, [this] { retry(); });
  centred(m_reload);
  m_empty = label(QString(), 14, theme.textSecondary);
  m_empty->setObjectName(QStringLiteral("promotion-empty"));
  m_empty->setWordWrap(false);
  centred(m_empty);

  auto *scroll = new QScrollArea;
  // The list follows the viewport's width, so long texts wrap and need no horizontal bar.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list = new QWidget;
  m_list->setObjectName(QStringLiteral("promotion-list"));
  m_cards = new QVBoxLayout(m_list);
  m_cards->setContentsMargins(24, 20, 24, 24);
  m_cards->setSpacing(12);
  scroll->setWidget(m_list);
  m_stack->addWidget(scroll);

  followLanguage();
}

void PromotionScreen::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // Placed under the window's language scope only now.
  followLanguage();
}

void PromotionScreen::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    followLanguage();
  }
}

// The texts are set on every call, but the list is loaded only when the normalised language
// differs from the last one. m_language starts unset, so the first call loads.
void PromotionScreen::followLanguage() {
  const DesktopI18nContext i18n(this);
  m_toolbar->setTitle(i18n.tr(QStringLiteral("Promotions"), QStringLiteral("推广")));
  m_reload->setText(QStringLiteral("\u21BB  ") + i18n.tr(QStringLiteral("Reload"), QStringLiteral("重新加载")));
  m_empty->setText(i18n.tr(QStringLiteral("No promotions yet"), QStringLiteral("暂无推广内容")));
  const QString language = AppI18n::normalize(DesktopLocaleScope::of(this));
  if (m_language == language) {
    return;
  }
  m_language = language;
  m_entries = m_repository.readCached(language);
  // Without this, a failure in the previous language would put the reload button up for a new one
  // with nothing cached.
  m_failed = false;
  render();
  refresh();
}

// The reload button shows only while there is no list, so clearing the flag and rendering first
// brings back the busy bar.
void PromotionScreen::retry() {
  m_failed = false;
  render();
  refresh();
}

void PromotionScreen::refresh() {
  // Lets only the newest request write to the page. If request 1 for "en" is pending when a switch
  // to "zh" starts request 2, the late answer finds 1 != 2 and is dropped.
  const int request = ++m_requests;
  QPointer<PromotionScreen> self(this);
  runDetached(
      [](QPointer<PromotionScreen> self, PromotionRepository *repository, QString language,
         int request) -> QCoro::Task<void> {
        std::optional<QList<Promotion>> list;
        try {
          list = co_await repository->refresh(language);
        } catch (...) {
          list.reset();
        }
        // The page may be destroyed during the wait, so the guarded pointer is tested before a
        // member is touched.
        if (!self || self->m_requests != request) {
          co_return;
        }
        if (list) {
          self->m_entries = std::move(list);
          self->m_failed = false;
        } else {
          // m_entries is left alone, so cards already loaded stay in view after a failed refresh.
          self->m_failed = true;
        }
        self->render();
      }(self, &m_repository, *m_language, request),
      QStringLiteral("promotions refresh"));
}

void PromotionScreen::render() {
  // An unset list means nothing has been loaded; an empty one is a real answer and gets the "No
  // promotions yet" page.
  if (!m_entries) {
    m_stack->setCurrentIndex(m_failed ? 1 : 0);
    return;
  }
  if (m_entries->isEmpty()) {
    m_stack->setCurrentIndex(2);
    return;
  }
  // takeAt() hands over the layout item, not its widget, so both are released. deleteLater()
  // spares a card that may still be handling an event; the trailing stretch has no widget.
  while (QLayoutItem *item = m_cards->takeAt(0)) {
    if (QWidget *widget = item->widget()) {
      widget->deleteLater();
    }
    delete item;
  }
  for (const Promotion &promotion : *m_entries) {
    // The card holds its own copy of the promotion, so a click does not depend on m_entries
    // staying as it is.
    m_cards->addWidget(new PromotionCard(promotion, [this, promotion] { open(promotion); }));
  }
  m_cards->addStretch(1);
  m_stack->setCurrentIndex(3);
}

void PromotionScreen::open(const Promotion &promotion) {
  const QUrl url(promotion.url, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  bool opened = false;
  // The host test turns away a link such as "https:path", which has an accepted scheme but names
  // no server.
  if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) {
    try {
      opened = DesktopIntegration::current().openUrl(url);
    } catch (...) {
      opened = false;
    }
  } else {
    // A promotion comes from the network: a file, script or custom-scheme
    // link would run something on this computer rather than show a page.
    connectionLogProvider(m_container)
        .record(QStringLiteral("WARNING"), QStringLiteral("promotion"),
                QStringLiteral("Refused to open a promotion link with the scheme \"%1\"")
                    .arg(scheme.isEmpty() ? QStringLiteral("(none)") : scheme.left(32)));
  }
  // A refused link, a false from the desktop and an exception all end in this message.
  if (!opened) {
    TransientMessage::show(this, DesktopI18nContext(this).tr(QStringLiteral("Unable to open link"),
                                                             QStringLiteral("无法打开链接")));
  }
}

} // namespace zarv
