/*
 * Builds a modal list dialog whose outcome is the index of the clicked row, or no value when it is
 * dismissed. The constructor lays out the heading, the scroll area and the Cancel button, then
 * hands the rows to setRows, which can be called again later to swap them. Clicking a row stores
 * its index and accepts the dialog; Cancel rejects it and leaves the stored index untouched. The
 * static ask function ties this together for coroutine callers: it opens the dialog, waits for it
 * to finish, reads the index and schedules the dialog for deletion.
 */
#include "features/home/widgets/choice_dialog.h"

#include "base/i18n/desktop_i18n_context.h"
#include "base/text/bounded_text.h"
#include "shared/widgets/dialog_button.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/dialog_finished.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <QVBoxLayout>

namespace zarv {

namespace {

// Builds one row as a push button with labels laid out inside it. The row's key becomes the
// button's object name, and the caller connects the click, so nothing here knows the row's index.
QPushButton *makeRow(const ChoiceRow &row, QWidget *parent) {
  const AppTheme theme = AppTheme::dark();
  // A stored name or description may be of any length: only its shown
  // prefix is measured, cut and offered as the tooltip.
  const QString titleText = shownName(row.title);
  const QString subtitleText = shownName(row.subtitle);
  auto *button = new QPushButton(parent);
  button->setObjectName(row.key);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(56);
  // The full title, which the row may cut; on the row itself, since its
  // labels let the mouse through and so never see a hover.
  button->setToolTip(titleText);
  // The tinted background marks a selected row only when it has no check mark; with one, the
  // trailing icon shows the selection instead.
  button->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:none;border-bottom:1px solid %2;"
                                       "text-align:left}QPushButton:hover{background:%3}")
                            .arg(row.selected && !row.checkMark ? AppTheme::withAlpha(theme.accent, 0.12).name(QColor::HexArgb)
                                                                : QStringLiteral("transparent"),
                                 theme.hairline.name(QColor::HexArgb),
                                 AppTheme::withAlpha(theme.accent, 0.08).name(QColor::HexArgb)));
  auto *layout = new QHBoxLayout(button);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(12);
  auto *leading = new QLabel(button);
  // The labels cover much of the button, so they must let the mouse through for clicks and hover
  // to reach it.
  leading->setAttribute(Qt::WA_TransparentForMouseEvents);
  leading->setFixedWidth(28);
  leading->setAlignment(Qt::AlignCenter);
  // An emoji wins over an icon when a row has both.
  if (!row.emoji.isEmpty()) {
    leading->setText(shownName(row.emoji));
    leading->setFont(AppTheme::uiFont(22));
  } else if (!row.icon.isEmpty()) {
    leading->setPixmap(LucideIcon::pixmap(row.icon, theme.accent, 20, 2));
  }
  // With neither picture the label stays out of the layout, so the texts begin at the row's left
  // margin instead of after an empty 28-pixel column.
  if (!row.emoji.isEmpty() || !row.icon.isEmpty()) {
    layout->addWidget(leading);
  }
  auto *texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto *title = new QLabel(button);
  title->setObjectName(QStringLiteral("choice-title"));
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  title->setFont(AppTheme::uiFont(13, QFont::DemiBold));
  title->setStyleSheet(QStringLiteral("color:%1").arg(theme.text.name()));
  // The cut is made once, at 320 pixels whatever the dialog's width, and measured with the label's
  // own font, so the font has to be set before this.
  title->setText(QFontMetrics(title->font()).elidedText(titleText, Qt::ElideRight, 320));
  auto *subtitle = new QLabel(button);
  subtitle->setObjectName(QStringLiteral("choice-subtitle"));
  subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
  subtitle->setFont(AppTheme::uiFont(11));
  subtitle->setStyleSheet(QStringLiteral("color:%1").arg(theme.textSecondary.name()));
  subtitle->setText(QFontMetrics(subtitle->font()).elidedText(subtitleText, Qt::ElideRight, 320));
  texts->addWidget(title);
  texts->addWidget(subtitle);
  layout->addLayout(texts, 1);
  auto *trailing = new QLabel(button);
  trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (row.checkMark) {
    trailing->setObjectName(row.selected ? QStringLiteral("choice-selected") : QStringLiteral("choice-unselected"));
    trailing->setPixmap(LucideIcon::pixmap(row.selected ? QStringLiteral("circle-check-big") : QStringLiteral("circle"),
                                           row.selected ? theme.accent : theme.textDim, 18, 2));
  } else {
    trailing->setPixmap(LucideIcon::pixmap(QStringLiteral("chevron-right"), theme.textDim, 16, 2));
  }
  layout->addWidget(trailing);
  return button;
}

} // namespace

ChoiceDialog::ChoiceDialog(const QString &title, QList<ChoiceRow> rows, const QString &emptyText, int width,
                           std::optional<int> height, QWidget *parent)
    : QDialog(parent), m_width(width), m_height(height) {
  setObjectName(QStringLiteral("home-choice-dialog"));
  setModal(true);
  if (parent != nullptr) {
    // A dialog is a window of its own and does not inherit the layout direction from its parent,
    // so it is copied here.
    setLayoutDirection(parent->layoutDirection());
  }
  const AppTheme theme = AppTheme::dark();
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(12);
  auto *heading = new QLabel(title, this);
  heading->setObjectName(QStringLiteral("choice-dialog-title"));
  heading->setFont(AppTheme::uiFont(16, QFont::DemiBold));
  heading->setStyleSheet(QStringLiteral("color:%1").arg(theme.text.name()));
  layout->addWidget(heading);
  auto *scroll = new QScrollArea(this);
  // setRows finds the scroll area by this name, so the two strings must stay the same.
  scroll->setObjectName(QStringLiteral("choice-dialog-list"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *content = new QWidget(scroll);
  m_rows = new QVBoxLayout(content);
  m_rows->setContentsMargins(0, 0, 0, 0);
  m_rows->setSpacing(0);
  m_empty = new QLabel(emptyText, content);
  m_empty->setObjectName(QStringLiteral("choice-dialog-empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setStyleSheet(QStringLiteral("color:%1").arg(theme.textDim.name()));
  m_rows->addWidget(m_empty, 1);
  m_rows->addStretch(1);
  scroll->setWidget(content);
  scroll->setFixedWidth(width);
  layout->addWidget(scroll, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_cancel = new QPushButton(DesktopI18nContext(parent).tr(QStringLiteral("Cancel"), QStringLiteral("取消")), this);
  m_cancel->setObjectName(QStringLiteral("choice-dialog-cancel"));
  styleDialogButton(m_cancel, DialogButtonRole::secondary);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(m_cancel);
  layout->addLayout(buttons);
  // Comes last because setRows uses the row layout, the empty label and the scroll area created
  // above.
  setRows(std::move(rows));
}

void ChoiceDialog::setRows(QList<ChoiceRow> rows) {
  for (QPushButton *button : m_rowButtons) {
    // Deletion waits for the event loop, while the list is cleared at once, so row() and
    // rowCount() see only the new buttons.
    button->deleteLater();
  }
  m_rowButtons.clear();
  int index = 0;
  for (const ChoiceRow &row : rows) {
    QPushButton *button = makeRow(row, m_empty->parentWidget());
    // The index is captured by value, so each button keeps its own position; it is stored before
    // accept() so that it is already there when the dialog finishes.
    connect(button, &QPushButton::clicked, this, [this, index] {
      m_chosen = index;
      accept();
    });
    // Inserting at the row's index keeps the new rows in order, ahead of the empty label and the
    // stretch.
    m_rows->insertWidget(index, button);
    m_rowButtons.append(button);
    ++index;
  }
  m_empty->setVisible(rows.isEmpty());
  auto *scroll = findChild<QScrollArea *>(QStringLiteral("choice-dialog-list"));
  // Fitted to the rows, and never taller than the window it opens over
  // leaves room for (title, buttons and margins take about 150 pixels).
  const QWidget *over = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  const int room = over != nullptr ? std::max(120, over->height() - 170) : 420;
  // Three rows ask for 171 pixels, and an empty list still gets 60 for its message.
  const int fitted = std::max(60, static_cast<int>(rows.size()) * 57);
  // The smallest value wins, even over a fixed height: ten rows want 570, but over a window 400
  // high the room is 230, so the list gets 230 and scrolls.
  scroll->setFixedHeight(std::min({m_height ? *m_height : fitted, 420, room}));
}

// An index out of range gives a null pointer.
QPushButton *ChoiceDialog::row(int index) const { return m_rowButtons.value(index); }

// Takes over the dialog's lifetime: it must be created with new, and the caller must not use it
// once the task has completed.
QCoro::Task<std::optional<int>> ChoiceDialog::ask(ChoiceDialog *dialog) {
  dialog->open();
  co_await dialogFinished(dialog);
  // Copied out before the deletion is scheduled; it is empty if no row was clicked.
  const std::optional<int> chosen = dialog->m_chosen;
  dialog->deleteLater();
  co_return chosen;
}

void ChoiceDialog::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), AppTheme::dark().surface);
  painter.setPen(AppTheme::dark().hairline);
  // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so without this
  // the right and bottom edges would fall outside the dialog.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace zarv
