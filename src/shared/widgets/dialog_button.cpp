/*
 * Gives dialog buttons, icon buttons and tabs their look through style sheets built from the dark
 * theme. A role passes through styleDialogButton, which stores its name as a property on the
 * button and sets the matching sheet; dialogButton creates a button and sends it the same way, and
 * dialogButtonRoleName reads the property back. The row, icon button and tab helpers stand apart
 * from roles.
 */
#include "shared/widgets/dialog_button.h"

#include "shared/theme/app_theme.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVariant>

namespace zarv {

namespace {

// Written by styleDialogButton and read by dialogButtonRoleName, so both must use the same key.
constexpr const char *kRoleProperty = "dialogRole";

QString roleName(DialogButtonRole role) {
  switch (role) {
  case DialogButtonRole::primary:
    return QStringLiteral("primary");
  case DialogButtonRole::secondary:
    return QStringLiteral("secondary");
  case DialogButtonRole::destructive:
    return QStringLiteral("destructive");
  }
  return {};
}

// Where two rules match with equal weight the later one wins, so the order of the states matters:
// a checked secondary button keeps its checked fill while hovered or pressed.
QString styleSheetFor(DialogButtonRole role) {
  const AppTheme theme = AppTheme::dark();
  if (role == DialogButtonRole::secondary) {
    // The numbers follow the argument order, not the order of use: %5 serves both focus and
    // checked, and %7 appears before %6. In the literals the top byte is the alpha, so 0x2E is 46
    // of 255, about 18 percent white.
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 6px; "
                          "padding: 6px 16px; } "
                          "QPushButton:hover { background: %3; } "
                          "QPushButton:pressed { background: %4; } "
                          "QPushButton:focus { border-color: %5; } "
                          "QPushButton:checked { background: %7; border-color: %5; } "
                          "QPushButton:disabled { color: %6; }")
        .arg(theme.text.name(), AppTheme::css(QColor::fromRgba(0x2EFFFFFF)), AppTheme::css(QColor::fromRgba(0x0FFFFFFF)),
             AppTheme::css(QColor::fromRgba(0x1AFFFFFF)), AppTheme::css(AppTheme::withAlpha(theme.accent, 0.7)),
             theme.textDim.name(), AppTheme::css(AppTheme::withAlpha(theme.accent, 0.22)));
  }
  // Every role but secondary and destructive ends up with the accent fill.
  const QColor fill = role == DialogButtonRole::destructive ? theme.danger : theme.accent;
  // The border has the colour of the fill, so focus can turn it white without changing the
  // button's size.
  return QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1; border-radius: 6px; "
                        "padding: 6px 18px; font-weight: 600; } "
                        "QPushButton:hover { background: %2; border-color: %2; } "
                        "QPushButton:pressed { background: %3; border-color: %3; } "
                        "QPushButton:focus { border-color: white; } "
                        "QPushButton:disabled { background: %4; border-color: transparent; color: %5; }")
      .arg(fill.name(), fill.lighter(112).name(), fill.darker(112).name(), AppTheme::css(AppTheme::withAlpha(fill, 0.35)),
           theme.textSecondary.name());
}

} // namespace

// Replaces the button's earlier role and style sheet, so it can be called again to change the
// role. The button must not be null.
void styleDialogButton(QPushButton *button, DialogButtonRole role) {
  button->setProperty(kRoleProperty, roleName(role));
  button->setFlat(false);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(32);
  button->setStyleSheet(styleSheetFor(role));
}

QPushButton *dialogButton(DialogButtonRole role, const QString &text, const QString &objectName, QWidget *parent) {
  auto *button = new QPushButton(text, parent);
  if (!objectName.isEmpty()) {
    button->setObjectName(objectName);
  }
  styleDialogButton(button, role);
  return button;
}

QString dialogButtonRoleName(const QPushButton *button) {
  // A button without the property yields an invalid variant, whose text is empty.
  return button != nullptr ? button->property(kRoleProperty).toString() : QString();
}

// The row has no parent yet: the caller must add it to a layout or set it on a widget, which then
// also adopts the buttons.
QHBoxLayout *dialogButtonRow(std::initializer_list<QPushButton *> buttons) {
  auto *row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // The leading stretch pushes the buttons to the trailing end, which Qt mirrors in a
  // right-to-left interface.
  row->addStretch(1);
  for (QPushButton *button : buttons) {
    row->addWidget(button);
  }
  return row;
}

// Sets no role, so dialogButtonRoleName stays empty for a button styled only here.
void styleDialogIconButton(QPushButton *button) {
  button->setFlat(true);
  button->setFixedSize(28, 28);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; border-radius: 6px; } "
                                       "QPushButton:hover { background: rgba(255,255,255,0.06); } "
                                       "QPushButton:pressed { background: rgba(255,255,255,0.10); }"));
}

void styleDialogTabs(QTabWidget *tabs) {
  const AppTheme theme = AppTheme::dark();
  tabs->tabBar()->setCursor(Qt::PointingHandCursor);
  tabs->tabBar()->setDrawBase(false);
  tabs->tabBar()->setExpanding(false);
  // Each tab carries a transparent 2px bottom border, so selecting one only colours it and the
  // text does not move up.
  tabs->setStyleSheet(QStringLiteral("QTabWidget::pane { border: none; border-top: 1px solid %1; } "
                                     "QTabBar::tab { background: transparent; color: %2; border: none; "
                                     "border-bottom: 2px solid transparent; padding: 8px 14px; margin: 0 2px; } "
                                     "QTabBar::tab:hover { color: %3; } "
                                     "QTabBar::tab:selected { color: %3; border-bottom-color: %4; font-weight: 600; }")
                          .arg(AppTheme::css(theme.hairline), theme.textSecondary.name(), theme.text.name(),
                               theme.accent.name()));
}

} // namespace zarv
