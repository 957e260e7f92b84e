#include "features/home/widgets/node_picker_dialog.h"

#include "base/i18n/desktop_i18n_context.h"
#include "features/nodes/widgets/country_flag.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarv {

namespace {

QPushButton *checkRow(const QString &key, QWidget *parent) {
  const AppTheme theme = AppTheme::dark();
  auto *row = new QPushButton(parent);
  row->setObjectName(key);
  row->setCursor(Qt::PointingHandCursor);
  row->setMinimumHeight(48);
  row->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;border-bottom:1px solid %1}"
                                    "QPushButton:hover{background:%2}")
                         .arg(theme.hairline.name(QColor::HexArgb),
                              AppTheme::withAlpha(theme.accent, 0.08).name(QColor::HexArgb)));
  return row;
}

QLabel *checkMark(bool selected, QWidget *parent) {
  auto *mark = new QLabel(parent);
  mark->setObjectName(selected ? QStringLiteral("choice-selected") : QStringLiteral("choice-unselected"));
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  mark->setPixmap(LucideIcon::pixmap(selected ? QStringLiteral("circle-check-big") : QStringLiteral("circle"),
                                     selected ? AppTheme::dark().accent : AppTheme::dark().textDim, 18, 2));
  return mark;
}

OverflowTooltipText *line(const QString &text, int size, QFont::Weight weight, const QColor &color, QWidget *parent) {
  auto *view = new OverflowTooltipText(text, parent);
  view->setFont(AppTheme::uiFont(size, weight));
  view->setTextColor(color);
  return view;
}

} // namespace

NodePickerDialog::NodePickerDialog(QList<Node> nodes, QList<NodeSubscription> subscriptions,
                                   std::optional<qint64> selectedId, bool frontProxyMode, QWidget *parent)
    : QDialog(parent), m_nodes(std::move(nodes)), m_subscriptions(std::move(subscriptions)),
      m_selectedId(selectedId), m_frontProxyMode(frontProxyMode) {
  setObjectName(QStringLiteral("node-picker-dialog"));
  setModal(true);
  if (parent != nullptr) {
    setLayoutDirection(parent->layoutDirection());
  }
  const DesktopI18nContext i18n(parent);
  const QString language = i18n.language();
  const AppTheme theme = AppTheme::dark();
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(10);
  auto *heading = new QLabel(nodePickerTitle(frontProxyMode, language), this);
  heading->setObjectName(QStringLiteral("node-picker-title"));
  heading->setFont(AppTheme::uiFont(16, QFont::DemiBold));
  heading->setStyleSheet(QStringLiteral("color:%1").arg(theme.text.name()));
  layout->addWidget(heading);

  auto *content = new QWidget(this);
  content->setFixedSize(440, 420);
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  m_search = new QLineEdit(content);
  m_search->setObjectName(QStringLiteral("node-picker-search"));
  m_search->setPlaceholderText(i18n.tr(QStringLiteral("Search name, IP, or protocol..."),
                                       QStringLiteral("搜索节点名称、IP、协议...")));
  m_search->addAction(QIcon(LucideIcon::pixmap(QStringLiteral("search"), theme.textDim, 16, 2)),
                      QLineEdit::LeadingPosition);
  m_search->setMinimumHeight(34);
  m_clear = new QToolButton(m_search);
  m_clear->setObjectName(QStringLiteral("node-picker-clear-search"));
  m_clear->setIcon(QIcon(LucideIcon::pixmap(QStringLiteral("x"), theme.textSecondary, 14, 2)));
  m_clear->setToolTip(i18n.tr(QStringLiteral("Clear"), QStringLiteral("清除")));
  m_clear->setCursor(Qt::PointingHandCursor);
  m_clear->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent}"));
  m_clear->hide();
  auto *searchLayout = new QHBoxLayout(m_search);
  searchLayout->setContentsMargins(0, 0, 6, 0);
  searchLayout->addStretch(1);
  searchLayout->addWidget(m_clear);
  connect(m_clear, &QToolButton::clicked, this, [this] {
    m_search->clear();
    updateQuery(QString());
    m_search->setFocus();
  });
  connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) { updateQuery(text); });
  connect(m_search, &QLineEdit::returnPressed, this, [this] {
    if (const std::optional<Node> node = nodePickerSubmitChoice(m_entries)) {
      choose(*node);
    }
  });
  column->addWidget(m_search);

  if (frontProxyMode) {
    QPushButton *none = checkRow(QStringLiteral("node-picker-clear-front-proxy"), content);
    auto *row = new QHBoxLayout(none);
    row->setContentsMargins(12, 6, 12, 6);
    auto *text = line(i18n.tr(QStringLiteral("No front proxy"), QStringLiteral("不使用前置代理")), 13, QFont::DemiBold,
                      theme.text, none);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1);
    row->addWidget(checkMark(!selectedId.has_value(), none));
    connect(none, &QPushButton::clicked, this, [this] { choose(NodePickerAction::clearFrontProxy); });
    column->addWidget(none);
  }

  m_scroll = new QScrollArea(content);
  m_scroll->setObjectName(QStringLiteral("node-picker-list"));
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_list = new QWidget(m_scroll);
  m_listLayout = new QVBoxLayout(m_list);
  m_listLayout->setContentsMargins(0, 0, 0, 0);
  m_listLayout->setSpacing(0);
  m_scroll->setWidget(m_list);
  column->addWidget(m_scroll, 1);
  m_empty = new QLabel(nodePickerEmptyText(frontProxyMode, m_nodes.isEmpty(), language), content);
  m_empty->setObjectName(QStringLiteral("node-picker-empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setStyleSheet(QStringLiteral("color:%1").arg(theme.textDim.name()));
  column->addWidget(m_empty, 1);
  layout->addWidget(content);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto *cancel = new QPushButton(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")), this);
  cancel->setObjectName(QStringLiteral("node-picker-cancel"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  rebuild();
  m_search->setFocus();
}

void NodePickerDialog::updateQuery(const QString &query) {
  if (m_scroll->isVisible()) {
    m_scroll->verticalScrollBar()->setValue(0);
  }
  m_query = query;
  rebuild();
}

void NodePickerDialog::rebuild() {
  const DesktopI18nContext i18n(parentWidget());
  const QString language = i18n.language();
  const AppTheme theme = AppTheme::dark();
  m_clear->setVisible(!m_query.isEmpty());
  m_entries = nodePickerEntries(m_nodes, m_subscriptions, m_query, language);
  while (QLayoutItem *item = m_listLayout->takeAt(0)) {
    if (QWidget *widget = item->widget()) {
      widget->deleteLater();
    }
    delete item;
  }
  for (const NodePickerEntry &entry : m_entries) {
    if (entry.header) {
      auto *header = new QWidget(m_list);
      header->setObjectName(entry.key);
      header->setMinimumHeight(34);
      auto *row = new QHBoxLayout(header);
      row->setContentsMargins(10, 8, 12, 4);
      row->setSpacing(8);
      auto *icon = new QLabel(header);
      const bool own = entry.key.endsWith(QLatin1String("mine"));
      icon->setPixmap(LucideIcon::pixmap(own ? QStringLiteral("f33a") : QStringLiteral("rss"), theme.textSecondary,
                                         14, 2));
      row->addWidget(icon);
      row->addWidget(line(entry.title, 12, QFont::Bold, theme.text, header), 1);
      auto *count = new QLabel(QString::number(entry.count), header);
      count->setObjectName(QStringLiteral("node-picker-section-count"));
      count->setStyleSheet(QStringLiteral("color:%1").arg(theme.textDim.name()));
      row->addWidget(count);
      m_listLayout->addWidget(header);
      continue;
    }
    const Node node = *entry.node;
    QPushButton *button = checkRow(entry.key, m_list);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    auto *flag = new CountryFlag(node.country, 28, button);
    flag->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(flag);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *name = line(entry.title, 13, QFont::DemiBold, theme.text, button);
    auto *detail = line(entry.subtitle, 11, QFont::Normal, theme.textSecondary, button);
    texts->addWidget(name);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    row->addWidget(checkMark(m_selectedId == node.id, button));
    connect(button, &QPushButton::clicked, this, [this, node] { choose(node); });
    m_listLayout->addWidget(button);
  }
  m_listLayout->addStretch(1);
  m_scroll->setVisible(!m_entries.isEmpty());
  m_empty->setVisible(m_entries.isEmpty());
}

void NodePickerDialog::choose(NodePickerResult result) {
  m_result = std::move(result);
  accept();
}

QCoro::Task<NodePickerResult> NodePickerDialog::ask(NodePickerDialog *dialog) {
  dialog->open();
  co_await qCoro(dialog, &QDialog::finished);
  NodePickerResult result = dialog->m_result;
  dialog->deleteLater();
  co_return result;
}

void NodePickerDialog::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), AppTheme::dark().surface);
  painter.setPen(AppTheme::dark().hairline);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace zarv
