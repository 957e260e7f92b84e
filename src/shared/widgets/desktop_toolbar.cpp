#include "shared/widgets/desktop_toolbar.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/overflow_tooltip_text.h"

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
  row->setContentsMargins(24, 0, 20, 1);
  row->setSpacing(8);

  // The left part takes all free width; the title may shrink into it.
  auto *left = new QHBoxLayout;
  left->setSpacing(6);
  m_title = new OverflowTooltipText(title, this);
  m_title->setObjectName(QStringLiteral("desktop-toolbar-title"));
  m_title->setFont(AppTheme::uiFont(17, QFont::Bold));
  m_title->setTextColor(theme.text);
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
  }
}

void DesktopToolbar::setTitle(const QString &title) { m_title->setText(title); }

QString DesktopToolbar::title() const { return m_title->text(); }

void DesktopToolbar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(QRect(0, height() - 1, width(), 1), AppTheme::dark().hairline);
}

} // namespace zarv
