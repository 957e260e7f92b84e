/*
 * Shows the traffic page: four summary cards, two notes and a pair of tabs with the proxy trend
 * chart and the node ranking. build() creates the lasting widgets once, mostly without text, and
 * rebuild() then fills them from the summary provider and the usage store. The constructor, a
 * revision change, a summary change and a language change each lead to rebuild(), which recreates
 * the ranking rows and lets arrangeCards() choose between one row of cards and two. Refresh only
 * raises the revision number, and a confirmed reset passes the same notifier on. build() has to
 * come before the signal connections and the first rebuild(), because rebuild() uses the widgets
 * without null checks.
 */
#include "features/traffic/screens/traffic_screen.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/nodes/widgets/country_flag.h"
#include "features/traffic/providers/traffic_page_view.h"
#include "features/traffic/providers/traffic_summary_notifier.h"
#include "features/traffic/services/traffic_usage_store.h"
#include "features/traffic/traffic_providers.h"
#include "features/traffic/widgets/traffic_bar_chart.h"
#include "mihomo/traffic_stats.h"
#include "platform/linux/reduced_animations.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/wrapped_label.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace zarv {

namespace {

// The summary cards' gap, inner side padding and the gap between a card's
// two figures.
constexpr int kCardGap = 12;
// The gaps and this padding are used both where build() lays the cards out and where cardNeed()
// and arrangeCards() add up widths, so a layout margin changed by hand instead of here would make
// the fit test wrong.
constexpr int kCardPadding = 16;
constexpr int kPairGap = 16;
// The most lines a note under the cards takes.
constexpr int kNoteLines = 4;

// A rounded card; the highlighted one in the accent style.
class Card : public QWidget {
public:
  Card(bool highlighted, QWidget *parent) : QWidget(parent), m_highlighted(highlighted) {}

protected:
  void paintEvent(QPaintEvent *) override {
    const AppTheme theme = AppTheme::dark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_highlighted ? AppTheme::withAlpha(theme.accent, 0.45) : theme.hairline, 1));
    painter.setBrush(m_highlighted ? AppTheme::withAlpha(theme.accent, 0.10) : theme.cardFill);
    // A pen one unit wide is centred on its path, so the half-unit inset keeps the whole stroke
    // inside the widget: on a 200 wide card the path runs from 0.5 to 199.5 and the stroke covers
    // 0 to 200.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }

private:
  bool m_highlighted;
};

// The label belongs to the given parent. The colour reaches the style sheet through
// QColor::name(), which writes red, green and blue without alpha. Callers that set the object name
// later pass an empty one here.
QLabel *label(const QString &name, const QFont &font, const QColor &color, QWidget *parent) {
  auto *view = new WrappedLabel(parent);
  view->setObjectName(name);
  view->setFont(font);
  view->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
  return view;
}

// One ranking row's bar, filled to its share of the first row.
class ShareBar : public QWidget {
public:
  // The fraction is expected to lie between 0 and 1, since paintEvent() multiplies by it without
  // clamping. The fill starts when the bar is constructed, so a newly built ranking row animates
  // from empty again.
  ShareBar(double fraction, const QColor &color, QWidget *parent)
      : QWidget(parent), m_fraction(fraction), m_color(color) {
    setFixedHeight(8);
    if (animationsReduced()) {
      m_progress = 1; // the desktop asks for no animations: filled at once
      return;
    }
    // As a child of the bar, the animation goes away with it when a rebuild drops the row halfway
    // through the fill.
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(700);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
      m_progress = value.toReal();
      update();
    });
    // The animation deletes itself once it has run; m_progress then stays at 1 and later repaints
    // draw the full share.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }
  double fraction() const { return m_fraction; }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // fromRgba() keeps the alpha byte, here 16 of 255, which gives a faint track; the plain QColor
    // constructor would ignore it and paint solid white.
    painter.setBrush(QColor::fromRgba(0x10FFFFFF));
    painter.drawRoundedRect(rect(), 4, 4);
    // Share and animation progress multiply: a 400 wide bar with a fraction of 0.5 is 100 wide at
    // half progress and 200 at the end. In a right-to-left layout the fill starts at 400 - 100 =
    // 300 and grows towards the left.
    const qreal width = rect().width() * m_fraction * m_progress;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    painter.setBrush(m_color);
    painter.drawRoundedRect(QRectF(rtl ? rect().width() - width : 0, 0, width, rect().height()), 4, 4);
  }

private:
  double m_fraction;
  QColor m_color;
  qreal m_progress = 0;
};

// Picked by rank modulo 10 in rebuildRanking(), so the number of entries and that divisor must
// change together.
const QColor kRankColors[] = {QColor(0x60A5FA), QColor(0x22C55E), QColor(0xF59E0B), QColor(0xA78BFA),
                              QColor(0xF472B6), QColor(0x2DD4BF), QColor(0xFB923C), QColor(0x818CF8),
                              QColor(0x4ADE80), QColor(0xF87171)};


// Not a coroutine itself: the texts are looked up at the call, the finished spec is moved into
// askConfirmation(), and the task that comes back is handed straight to the caller to await.
QCoro::Task<bool> confirmReset(QWidget *context) {
  const DesktopI18nContext i18n(context);
  ConfirmDialogSpec spec;
  spec.namePrefix = QStringLiteral("reset-node-ranking");
  spec.title = i18n.trKey(QStringLiteral("traffic.resetRanking"));
  spec.text = i18n.trKey(QStringLiteral("traffic.resetRankingDescription"));
  spec.confirmText = i18n.trKey(QStringLiteral("traffic.resetRanking"));
  spec.minimumWidth = 420;
  return askConfirmation(context, std::move(spec));
}

} // namespace

TrafficScreen::TrafficScreen(AppContainer &container, QWidget *parent) : QWidget(parent), m_container(container) {
  setObjectName(QStringLiteral("traffic-screen"));
  build();
  // Both connections use this screen as context object, so they end with it and the captured
  // pointer is not used after its destruction.
  connect(&trafficRevisionProvider(m_container), &ValueNotifierBase::changed, this, [this] { rebuild(); });
  connect(&trafficSummaryProvider(m_container), &TrafficSummaryNotifier::changed, this, [this] { rebuild(); });
  rebuild();
  // Direction changes are handled in changeEvent(), but the direction the page starts with needs
  // this first call.
  alignValues();
}

// Meant to run once, from the constructor: a second run would append to m_cards, m_cardTitles and
// m_statLabels, whose positions other methods rely on.
void TrafficScreen::build() {
  const AppTheme theme = AppTheme::dark();
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_refresh = new ToolbarButton(
      QString(),
      [this] {
        // The number itself carries no meaning here; the change makes the notifier signal, and the
        // constructor's connection turns that into rebuild().
        ValueNotifier<int> &revision = trafficRevisionProvider(m_container);
        revision.setValue(revision.value() + 1);
      },
      QStringLiteral("refresh-cw"));
  m_refresh->setObjectName(QStringLiteral("traffic-refresh"));
  m_toolbar = new DesktopToolbar(QString(), nullptr, {m_refresh}, this);
  m_toolbar->setObjectName(QStringLiteral("traffic-toolbar"));
  layout->addWidget(m_toolbar);

  // A window too short for the cards and the chart together scrolls the
  // page rather than squeezing them (or growing the window).
  auto *pageScroll = new QScrollArea(this);
  pageScroll->setObjectName(QStringLiteral("traffic-scroll"));
  pageScroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so a narrower window narrows the cards box too and
  // arrangeCards() gets to react; with a fixed content width the cut-off part would be out of
  // reach, as the horizontal bar is off.
  pageScroll->setWidgetResizable(true);
  pageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pageScroll->viewport()->setAutoFillBackground(false);
  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("traffic-content"));
  content->setAutoFillBackground(false);
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(10);
  // The content was created without a parent; the scroll area takes ownership of it here.
  pageScroll->setWidget(content);
  layout->addWidget(pageScroll, 1);

  // Four cards, the first two twice as wide as the others; where a row is
  // too narrow for their texts, the two of today go under the other two
  // (arrangeCards).
  m_cardsBox = new QWidget(content);
  m_cardsBox->setObjectName(QStringLiteral("traffic-summary"));
  m_cardsGrid = new QGridLayout(m_cardsBox);
  m_cardsGrid->setContentsMargins(0, 0, 0, 0);
  m_cardsGrid->setSpacing(kCardGap);
  // The box is watched rather than the screen because its width is what the cards share: margins
  // and a vertical scroll bar that appears also change it.
  m_cardsBox->installEventFilter(this);
  const QFont titleFont = AppTheme::uiFont(12, QFont::Medium);
  const QFont smallFont = AppTheme::uiFont(11.5);
  const QFont valueFont = AppTheme::uiFont(18, QFont::Bold);
  const QFont bigFont = AppTheme::uiFont(22, QFont::Bold);
  // Titles are appended in the order the cards are made: 0 month, 1 total, 2 download today, 3
  // upload today. cardNeed() and rebuild() index by these positions, so the calls to pairCard and
  // singleCard below must keep their order.
  const auto cardTitle = [&](const QString &name, QWidget *card) {
    auto *title = label(name + QStringLiteral("-title"), titleFont, theme.textSecondary, card);
    // Only where even half the row is too narrow for it.
    title->setWordWrap(true);
    m_cardTitles.append(title);
    return title;
  };
  // Makes one card with a local and a proxy figure and stores the four labels through the given
  // member addresses, so that rebuild() can set their texts later.
  auto pairCard = [&](const QString &name, bool highlighted, QLabel **localLabel, QLabel **local, QLabel **proxyLabel,
                      QLabel **proxy) {
    auto *card = new Card(highlighted, m_cardsBox);
    card->setObjectName(name);
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(kCardPadding, 12, kCardPadding, 12);
    box->setSpacing(6);
    box->addWidget(cardTitle(name, card));
    // The two figures side by side, or one under the other in a narrow card.
    auto *values = new FlowLayout(nullptr, kPairGap, 8);
    for (int side = 0; side < 2; ++side) {
      auto *pairBox = new QWidget(card);
      pairBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      auto *pair = new QVBoxLayout(pairBox);
      pair->setContentsMargins(0, 0, 0, 0);
      pair->setSpacing(2);
      const QString part = side == 0 ? QStringLiteral("-local") : QStringLiteral("-proxy");
      QLabel *caption = label(name + part + QStringLiteral("-caption"), smallFont, theme.textDim, pairBox);
      QLabel *value = label(name + part, valueFont, side == 1 ? theme.active : theme.text, pairBox);
      pair->addWidget(caption);
      pair->addWidget(value);
      values->addWidget(pairBox);
      *(side == 0 ? localLabel : proxyLabel) = caption;
      *(side == 0 ? local : proxy) = value;
    }
    box->addLayout(values);
    // Takes up spare height below the figures, so they stay near the title when the neighbouring
    // card makes the row taller.
    box->addStretch(1);
    m_cards.append(card);
  };
  pairCard(QStringLiteral("traffic-card-month"), true, &m_monthLocalLabel, &m_monthLocal, &m_monthProxyLabel,
           &m_monthProxy);
  pairCard(QStringLiteral("traffic-card-total"), false, &m_totalLocalLabel, &m_totalLocal, &m_totalProxyLabel,
           &m_totalProxy);
  auto singleCard = [&](const QString &name, QLabel **value) {
    auto *card = new Card(false, m_cardsBox);
    card->setObjectName(name);
    auto *box = new QVBoxLayout(card);
    box->setContentsMargins(kCardPadding, 12, kCardPadding, 12);
    box->setSpacing(6);
    box->addWidget(cardTitle(name, card));
    // Here the stretch sits between title and value, which pushes the figure to the bottom edge of
    // a card that is taller than its content.
    box->addStretch(1);
    *value = label(name + QStringLiteral("-value"), bigFont, theme.text, card);
    box->addWidget(*value);
    m_cards.append(card);
  };
  singleCard(QStringLiteral("traffic-card-download-today"), &m_todayDownload);
  singleCard(QStringLiteral("traffic-card-upload-today"), &m_todayUpload);
  column->addWidget(m_cardsBox);

  m_scope = new OverflowTooltipText(content);
  m_scope->setObjectName(QStringLiteral("traffic-route-scope"));
  m_scope->setFont(AppTheme::uiFont(12));
  m_scope->setTextColor(theme.textSecondary);
  // Sentences: they wrap where the window is narrow rather than being cut;
  // only a very large text scale still cuts them, whole in the tooltip.
  m_scope->setMaxLines(kNoteLines);
  column->addWidget(m_scope);
  m_legacy = new OverflowTooltipText(content);
  m_legacy->setObjectName(QStringLiteral("traffic-legacy"));
  m_legacy->setFont(AppTheme::uiFont(12));
  m_legacy->setTextColor(theme.textDim);
  m_legacy->setMaxLines(kNoteLines);
  column->addWidget(m_legacy);

  m_tabs = new QTabWidget(content);
  m_tabs->setObjectName(QStringLiteral("traffic-tabs"));
  m_tabs->setDocumentMode(true);
  m_tabs->tabBar()->setDrawBase(false);
  m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 8px 16px; color: %1; background: transparent; "
                                       "border: none; border-bottom: 2px solid transparent; } "
                                       "QTabBar::tab:selected { color: %2; border-bottom: 2px solid %2; } "
                                       "QTabWidget::pane { border: none; }")
                            .arg(theme.textSecondary.name(), theme.active.name()));

  // The trend tab.
  auto *trend = new QWidget;
  auto *trendBox = new QVBoxLayout(trend);
  trendBox->setContentsMargins(16, 16, 16, 16);
  auto *stats = new QHBoxLayout;
  stats->setSpacing(32);
  // Walks over the addresses of the members so that each pass can fill one in. The captions land
  // in m_statLabels in the same order, which rebuild() counts on when it writes Peak, Average and
  // Total to 0, 1 and 2.
  for (QLabel **value : {&m_peak, &m_average, &m_total}) {
    auto *stat = new QVBoxLayout;
    stat->setSpacing(2);
    QLabel *caption = label(QString(), smallFont, theme.textDim, trend);
    m_statLabels.append(caption);
    stat->addWidget(caption);
    *value = label(QString(), AppTheme::uiFont(16, QFont::Bold), theme.text, trend);
    stat->addWidget(*value);
    stats->addLayout(stat);
  }
  // The names are set after the loop because the loop creates its labels with an empty name.
  m_peak->setObjectName(QStringLiteral("traffic-peak"));
  m_average->setObjectName(QStringLiteral("traffic-average"));
  m_total->setObjectName(QStringLiteral("traffic-total"));
  stats->addStretch(1);
  trendBox->addLayout(stats);
  m_chart = new TrafficBarChart(trend);
  trendBox->addWidget(m_chart, 1);
  auto *legend = new QHBoxLayout;
  legend->setSpacing(16);
  legend->addStretch(1);
  for (QLabel **entry : {&m_legendDownload, &m_legendUpload}) {
    // The comparison is between member addresses, not label contents, which are still unset at
    // this point.
    const QColor color = entry == &m_legendDownload ? QColor(0x60A5FA) : QColor(0x22C55E);
    auto *square = new QWidget(trend);
    square->setFixedSize(10, 10);
    square->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(color.name()));
    legend->addWidget(square);
    *entry = label(QString(), smallFont, theme.textSecondary, trend);
    legend->addWidget(*entry);
  }
  legend->addStretch(1);
  trendBox->addLayout(legend);
  m_tabs->addTab(trend, QString());

  // The ranking tab.
  auto *ranking = new QWidget;
  auto *rankingBox = new QVBoxLayout(ranking);
  rankingBox->setContentsMargins(16, 16, 16, 16);
  rankingBox->setSpacing(8);
  m_reset = new QPushButton(ranking);
  m_reset->setObjectName(QStringLiteral("reset-node-ranking"));
  m_reset->setCursor(Qt::PointingHandCursor);
  m_reset->setFlat(true);
  m_reset->setIcon(QIcon(LucideIcon::pixmap(QStringLiteral("rotate-ccw"), theme.active, 14, qApp->devicePixelRatio())));
  m_reset->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; } "
                                        "QPushButton:disabled { color: %2; }")
                             .arg(theme.active.name(), theme.textDim.name()));
  // A slot cannot await the task, so it is passed to runDetached() together with a name for the
  // job.
  connect(m_reset, &QPushButton::clicked, this, [this] { runDetached(reset(), QStringLiteral("Reset node ranking")); });
  rankingBox->addWidget(m_reset, 0, Qt::AlignTrailing);
  m_rankingEmpty = label(QStringLiteral("traffic-ranking-empty"), AppTheme::uiFont(13), theme.textSecondary, ranking);
  m_rankingEmpty->setAlignment(Qt::AlignCenter);
  m_rankingEmpty->setWordWrap(true);
  // The empty text and the scroll area below have the same stretch; rebuildRanking() shows exactly
  // one of them, and that one fills the tab.
  rankingBox->addWidget(m_rankingEmpty, 1);
  auto *scroll = new QScrollArea(ranking);
  scroll->setObjectName(QStringLiteral("traffic-ranking-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  m_rankingList = new QWidget;
  m_rankingRows = new QVBoxLayout(m_rankingList);
  m_rankingRows->setContentsMargins(0, 0, 0, 0);
  m_rankingRows->setSpacing(8);
  // This stretch stays the last item for good: rebuildRanking() inserts its rows before it and
  // stops clearing when it alone is left.
  m_rankingRows->addStretch(1);
  scroll->setWidget(m_rankingList);
  rankingBox->addWidget(scroll, 1);
  m_tabs->addTab(ranking, QString());
  column->addWidget(m_tabs, 1);
}

// Returns the width a card needs to keep its texts unwrapped, with one spare pixel per text. Take
// a title of 90, a local caption of 30 over a value of 70, and a proxy caption of 40 over a value
// of 80: the pair needs 71 + 16 + 81 = 168, more than the title's 91, and with the padding on both
// sides the card needs 200. It reads the labels' current texts, so they must be set first.
int TrafficScreen::cardNeed(int index) const {
  // Each text on one line: the title, and the figures beside their captions
  // (the pair cards' two figures side by side).
  const auto advance = [](const QLabel *label) { return QFontMetrics(label->font()).horizontalAdvance(label->text()) + 1; };
  int inside = advance(m_cardTitles[index]);
  if (index < 2) {
    // Rows follow the card index, month then total, and columns follow the side, local then proxy.
    const QLabel *captions[2][2] = {{m_monthLocalLabel, m_monthProxyLabel}, {m_totalLocalLabel, m_totalProxyLabel}};
    const QLabel *values[2][2] = {{m_monthLocal, m_monthProxy}, {m_totalLocal, m_totalProxy}};
    const int local = std::max(advance(captions[index][0]), advance(values[index][0]));
    const int proxy = std::max(advance(captions[index][1]), advance(values[index][1]));
    inside = std::max(inside, local + kPairGap + proxy);
  } else {
    inside = std::max(inside, advance(index == 2 ? m_todayDownload : m_todayUpload));
  }
  return inside + 2 * kCardPadding;
}

// Runs on each resize of the cards box and at the end of rebuild(), and touches the grid only when
// the choice differs from the remembered one.
void TrafficScreen::arrangeCards() {
  // The event filter is installed before the cards exist, so a resize may arrive while fewer than
  // four are there.
  if (m_cards.size() != 4) {
    return;
  }
  // One row where each card gets the width its texts need (the first two
  // twice the share of the others), else two rows of two.
  const int width = m_cardsBox->width();
  // Six units because the cards share the row as 2 + 2 + 1 + 1, after the three gaps between them.
  // At a width of 1000 this is (1000 - 36) / 6 = 160, so the first two cards may need up to 320
  // and the others up to 160; one card over its limit is enough for two rows.
  const int unit = (width - 3 * kCardGap) / 6;
  bool oneRow = true;
  for (int i = 0; i < 4; ++i) {
    oneRow = oneRow && cardNeed(i) <= (i < 2 ? 2 * unit : unit);
  }
  // An empty optional equals neither answer, so the first call, and the one after rebuild() clears
  // it, does lay the cards out.
  if (m_cardsInOneRow == std::optional<bool>(oneRow)) {
    return;
  }
  m_cardsInOneRow = oneRow;
  for (QWidget *card : std::as_const(m_cards)) {
    // Only the grid lets go of the card; it remains a child of the box and is added again below.
    m_cardsGrid->removeWidget(card);
  }
  for (int c = 0; c < 4; ++c) {
    // Stretches outlive the widgets of a column. Going from one row to two without this would
    // leave columns 2 and 3 claiming width while empty.
    m_cardsGrid->setColumnStretch(c, 0);
  }
  for (int r = 0; r < 2; ++r) {
    m_cardsGrid->setRowStretch(r, 0);
  }
  if (oneRow) {
    for (int i = 0; i < 4; ++i) {
      m_cardsGrid->addWidget(m_cards[i], 0, i);
      m_cardsGrid->setColumnStretch(i, i < 2 ? 2 : 1);
    }
  } else {
    for (int i = 0; i < 4; ++i) {
      // Cards 0 and 1 go to the top row, 2 and 3 below them: index 3 gives row 1, column 1.
      m_cardsGrid->addWidget(m_cards[i], i / 2, i % 2);
    }
    m_cardsGrid->setColumnStretch(0, 1);
    m_cardsGrid->setColumnStretch(1, 1);
  }
}

bool TrafficScreen::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_cardsBox && event->type() == QEvent::Resize) {
    arrangeCards();
  }
  // The resize is only observed; the result of the base class decides whether the event goes on to
  // the box.
  return QWidget::eventFilter(watched, event);
}

// The toolbar pointer serves as the sign that build() has begun its work: an event that comes
// earlier is left to the base class, as there are no labels to update yet.
void TrafficScreen::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange && m_toolbar != nullptr) {
    rebuild();
  }
  if (event->type() == QEvent::LayoutDirectionChange && m_toolbar != nullptr) {
    alignValues();
  }
  QWidget::changeEvent(event);
}

// AlignAbsolute keeps Qt from swapping left and right by itself in a right-to-left layout, so the
// side chosen here is the side used. Captions are included to stay in line with the figures under
// them.
void TrafficScreen::alignValues() {
  // A figure such as "4.50 GB" would take its own left-to-right direction and
  // stand at the left of a right-to-left card: the page's start edge instead.
  const Qt::Alignment start = Qt::AlignVCenter | Qt::AlignAbsolute | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
  for (QLabel *value : {m_monthLocal, m_monthProxy, m_totalLocal, m_totalProxy, m_todayDownload, m_todayUpload,
                        m_monthLocalLabel, m_monthProxyLabel, m_totalLocalLabel, m_totalProxyLabel}) {
    value->setAlignment(start);
  }
}

// Can be repeated at will: texts are replaced, not added to, and the ranking clears its old rows.
// The card texts have to be set before arrangeCards() at the end, because it measures them.
void TrafficScreen::rebuild() {
  const DesktopI18nContext i18n(this);
  m_toolbar->setTitle(i18n.trKey(QStringLiteral("nav.traffic")));
  m_refresh->setLabel(i18n.tr(QStringLiteral("Refresh"), QStringLiteral("刷新")));
  const TrafficSummary summary = trafficSummaryProvider(m_container).value();
  const QString local = i18n.trKey(QStringLiteral("traffic.local"));
  const QString proxy = i18n.trKey(QStringLiteral("traffic.proxy"));
  m_cardTitles[0]->setText(i18n.tr(QStringLiteral("This month"), QStringLiteral("本月已用")));
  m_cardTitles[1]->setText(i18n.tr(QStringLiteral("Total usage"), QStringLiteral("累计使用")));
  m_cardTitles[2]->setText(i18n.trKey(QStringLiteral("traffic.proxyDownloadToday")));
  m_cardTitles[3]->setText(i18n.trKey(QStringLiteral("traffic.proxyUploadToday")));
  for (QLabel *caption : {m_monthLocalLabel, m_totalLocalLabel}) {
    caption->setText(local);
  }
  for (QLabel *caption : {m_monthProxyLabel, m_totalProxyLabel}) {
    caption->setText(proxy);
  }
  m_monthLocal->setText(TrafficStats::formatBytes(summary.monthDirectBytes));
  m_monthProxy->setText(TrafficStats::formatBytes(summary.monthProxyBytes));
  m_totalLocal->setText(TrafficStats::formatBytes(summary.totalDirectBytes));
  m_totalProxy->setText(TrafficStats::formatBytes(summary.totalProxyBytes));
  m_todayDownload->setText(TrafficStats::formatBytes(summary.todayProxyDownloadBytes));
  m_todayUpload->setText(TrafficStats::formatBytes(summary.todayProxyUploadBytes));
  m_scope->setText(i18n.trKey(QStringLiteral("traffic.routeScope")));
  const std::optional<QString> legacy = trafficLegacyLine(summary, i18n.trKey(QStringLiteral("traffic.legacyUsage")));
  m_legacy->setText(legacy.value_or(QString()));
  // Without a legacy line the label is hidden rather than left blank, so the column reserves no
  // room or spacing for it.
  m_legacy->setVisible(legacy.has_value());

  m_tabs->setTabText(0, i18n.trKey(QStringLiteral("traffic.proxyTrend")));
  m_tabs->setTabText(1, i18n.trKey(QStringLiteral("traffic.nodeRanking")));
  const TrafficTimeline timeline = trafficUsageStoreProvider(m_container).timeline();
  m_statLabels[0]->setText(i18n.tr(QStringLiteral("Peak"), QStringLiteral("峰值")));
  m_statLabels[1]->setText(i18n.tr(QStringLiteral("Average"), QStringLiteral("平均")));
  m_statLabels[2]->setText(i18n.tr(QStringLiteral("Total"), QStringLiteral("总流量")));
  m_peak->setText(trafficTrendFigure(timeline.peakGb()));
  m_average->setText(trafficTrendFigure(timeline.averageGb()));
  m_total->setText(trafficTrendFigure(timeline.totalGb()));
  const QString download = i18n.tr(QStringLiteral("Download"), QStringLiteral("下行"));
  const QString upload = i18n.tr(QStringLiteral("Upload"), QStringLiteral("上行"));
  m_legendDownload->setText(download);
  m_legendUpload->setText(upload);
  m_chart->setTexts(download, upload);
  m_chart->setTimeline(timeline);
  m_reset->setText(i18n.trKey(QStringLiteral("traffic.resetRanking")));
  m_rankingEmpty->setText(i18n.trKey(QStringLiteral("traffic.emptyRanking")));
  rebuildRanking();
  // Other texts may need other room.
  m_cardsInOneRow.reset();
  arrangeCards();
}

void TrafficScreen::rebuildRanking() {
  const AppTheme theme = AppTheme::dark();
  const QList<TrafficRankingRow> rows = trafficRankingRows(trafficUsageStoreProvider(m_container).topNodes());
  // A rebuild that arrives while reset() is still at work must not enable the button again, hence
  // the second condition.
  m_reset->setEnabled(!rows.isEmpty() && !m_resetting);
  m_rankingEmpty->setVisible(rows.isEmpty());
  // The list's parent is the scroll area's viewport and the viewport's parent is the scroll area
  // itself; hiding the whole area leaves the tab to the empty text.
  m_rankingList->parentWidget()->parentWidget()->setVisible(!rows.isEmpty());
  // Takes rows from the front until the closing stretch is the one item left.
  while (m_rankingRows->count() > 1) {
    QLayoutItem *item = m_rankingRows->takeAt(0);
    if (QWidget *widget = item->widget()) {
      // deleteLater() waits for the event loop, so the old row is hidden at once; otherwise it
      // could still be painted among the new ones.
      widget->hide();
      widget->deleteLater();
    }
    // takeAt() hands the layout item over to the caller. Deleting it frees the item alone, not the
    // row widget it pointed to.
    delete item;
  }
  int position = 0;
  for (const TrafficRankingRow &row : rows) {
    auto *view = new QWidget(m_rankingList);
    view->setObjectName(row.key);
    auto *line = new QHBoxLayout(view);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *rank = label(QString(), AppTheme::monoFont(13, QFont::Bold), theme.textSecondary, view);
    rank->setText(QString::number(row.rank));
    // The same width in every row makes the flags and bars start at the same place, whatever the
    // number of digits.
    rank->setFixedWidth(28);
    line->addWidget(rank);
    auto *middle = new QVBoxLayout;
    middle->setSpacing(4);
    auto *nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    nameLine->addWidget(new CountryFlag(row.country, 20, view));
    auto *name = new OverflowTooltipText(row.name, view);
    name->setObjectName(QStringLiteral("traffic-ranking-name"));
    name->setFont(AppTheme::uiFont(13, QFont::Medium));
    name->setTextColor(theme.text);
    nameLine->addWidget(name, 1);
    middle->addLayout(nameLine);
    // Ranks must start at 1: rank 1 takes colour 0, rank 10 takes colour 9 and rank 11 begins
    // again at 0. A rank of 0 would index before the array.
    auto *bar = new ShareBar(row.fraction, kRankColors[(row.rank - 1) % 10], view);
    bar->setObjectName(QStringLiteral("traffic-ranking-bar"));
    // ShareBar declares no Q_OBJECT, so the value is also set as a dynamic property, which can be
    // read through a plain QObject pointer.
    bar->setProperty("fraction", row.fraction);
    middle->addWidget(bar);
    line->addLayout(middle, 1);
    auto *bytes = label(QStringLiteral("traffic-ranking-bytes"), AppTheme::monoFont(12.5), theme.text, view);
    bytes->setText(row.bytes);
    // A common minimum width and trailing alignment line the figures up at the row's end as long
    // as they fit into it.
    bytes->setMinimumWidth(80);
    bytes->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    line->addWidget(bytes);
    // Inserted by position because appending would put the row after the stretch.
    m_rankingRows->insertWidget(position++, view);
  }
}

// Asks first, then resets, with the button disabled meanwhile. The guarded pointer lives in the
// coroutine's frame and turns null if the screen is destroyed while the question is open; members
// may be touched only after checking it.
QCoro::Task<void> TrafficScreen::reset() {
  QPointer<TrafficScreen> self(this);
  const bool yes = co_await confirmReset(this);
  if (!yes || !self) {
    co_return;
  }
  m_resetting = true;
  m_reset->setEnabled(false);
  QString failure;
  try {
    resetTrafficNodeRanking(trafficUsageStoreProvider(m_container), trafficRevisionProvider(m_container));
  } catch (const std::exception &error) {
    // The error is kept as text and shown after the state is restored; were it to leave the
    // coroutine here, m_resetting would stay true and the button disabled.
    failure = userMessage(error);
  }
  // The reset is given the notifier this screen listens to, so connected slots can run inside that
  // call; the pointer is therefore checked again before any member is used.
  if (!self) {
    co_return;
  }
  // Must be cleared before rebuildRanking(), which reads it to decide whether the button is
  // enabled.
  m_resetting = false;
  if (!failure.isEmpty()) {
    TransientMessage::show(this, failure);
  }
  // Runs after a failure as well: it brings the button back if there are still rows to reset.
  rebuildRanking();
}

} // namespace zarv
