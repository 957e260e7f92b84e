/*
 * Lays out a title, an optional help button and a list of actions in one row, and adapts them to
 * the bar's width. The fit method runs on each resize, on each layout request and after
 * setOptional; it asks neededWidth what a given state would take and then shows, hides or compacts
 * the actions. Measuring works from size hints rather than current sizes, so the answer does not
 * depend on the state the bar is in now.
 */
#include "shared/widgets/desktop_toolbar.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/toolbar_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace zarv {

DesktopToolbar::DesktopToolbar(const QString &title, QWidget *helpButton, const QList<QWidget *> &actions,
                               QWidget *parent)
    : QWidget(parent), m_helpButton(helpButton), m_actions(actions) {
  setObjectName(QStringLiteral("desktop-toolbar"));
  setFixedHeight(56);
  const AppTheme theme = AppTheme::dark();
  auto *row = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the row off the pixel line that paintEvent fills.
  row->setContentsMargins(24, 0, 20, 1);
  row->setSpacing(8);

  // The left part takes all free width; the title may shrink into it.
  auto *left = new QHBoxLayout;
  left->setSpacing(6);
  m_title = new OverflowTooltipText(title, this);
  m_title->setObjectName(QStringLiteral("desktop-toolbar-title"));
  m_title->setFont(AppTheme::uiFont(17, QFont::Bold));
  m_title->setTextColor(theme.text);
  // Never wider than its text, so the help button stays right beside it and the stretch takes the
  // rest.
  m_title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  left->addWidget(m_title, 0);
  if (m_helpButton != nullptr) {
    m_helpButton->setParent(this);
    left->addWidget(m_helpButton, 0, Qt::AlignVCenter);
  }
  left->addStretch(1);
  row->addLayout(left, 1);
  for (QWidget *action : m_actions) {
    action->setParent(this);
    row->addWidget(action, 0, Qt::AlignVCenter);
    if (auto *button = qobject_cast<ToolbarButton *>(action)) {
      // The bar shows it as an icon when it must; it never squeezes a label.
      button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
  }
}

// Expects one of the actions given to the constructor, since only those are measured. A repeated
// call just fits the bar again.
void DesktopToolbar::setOptional(QWidget *action) {
  if (!m_optional.contains(action)) {
    m_optional.append(action);
    // Its width does not hold the window wider: the bar leaves it out instead.
    action->setSizePolicy(QSizePolicy::Maximum, action->sizePolicy().verticalPolicy());
    // Qt reads a minimum of 0 as unset and would use the widget's own minimum hint; 1 overrides
    // it.
    action->setMinimumWidth(1);
  }
  fit();
}

// With a title of 100, a help button of 28 and one action of 80 this gives 24 + 20 + 100 + 6 + 28
// + 8 + 80 = 266.
int DesktopToolbar::neededWidth(bool optionals, bool labels) const {
  const auto *row = static_cast<const QHBoxLayout *>(layout());
  const QMargins margins = row->contentsMargins();
  int width = margins.left() + margins.right() + m_title->sizeHint().width();
  if (m_helpButton != nullptr) {
    width += 6 + m_helpButton->sizeHint().width();
  }
  for (QWidget *action : m_actions) {
    // A hidden optional action still counts, because fit may have hidden it itself and must know
    // when it has room again.
    if (action->isHidden() && !m_optional.contains(action)) {
      continue;
    }
    if (m_optional.contains(action) && !optionals) {
      continue;
    }
    const auto *button = qobject_cast<const ToolbarButton *>(action);
    const int actionWidth = button == nullptr ? action->sizeHint().width()
                            : labels          ? button->fullWidth()
                                              : button->minimumSizeHint().width();
    width += row->spacing() + actionWidth;
  }
  return width;
}

void DesktopToolbar::fit() {
  // Showing or compacting actions can lead back here; the flag stops such a nested pass.
  if (m_fitting || width() <= 0) {
    return;
  }
  m_fitting = true;
  const bool optionals = neededWidth(true, true) <= width();
  const bool labels = neededWidth(false, true) <= width() || optionals;
  for (QWidget *action : m_optional) {
    // Set on every pass, so a caller's own hiding of an optional action does not last.
    action->setVisible(optionals);
  }
  for (QWidget *action : m_actions) {
    if (auto *button = qobject_cast<ToolbarButton *>(action)) {
      button->setCompact(!labels);
    }
  }
  m_fitting = false;
}

void DesktopToolbar::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  fit();
}

bool DesktopToolbar::event(QEvent *event) {
  // A label changed (another language, another state): fit it again.
  if (event->type() == QEvent::LayoutRequest) {
    fit();
  }
  return QWidget::event(event);
}

void DesktopToolbar::setTitle(const QString &title) { m_title->setText(title); }

QString DesktopToolbar::title() const { return m_title->text(); }

void DesktopToolbar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(QRect(0, height() - 1, width(), 1), AppTheme::dark().hairline);
}

} // namespace zarv
