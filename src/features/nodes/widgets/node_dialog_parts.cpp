#include "features/nodes/widgets/node_dialog_parts.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

namespace zarv::node_dialog {

void setIcon(QPushButton *button, const QString &icon, const QColor &color) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    LucideIcon::paint(painter, QRectF(4, 4, 24, 24), icon, color);
  }
  button->setIcon(QIcon(pixmap));
  button->setIconSize(QSize(16, 16));
}

QPushButton *iconButton(const QString &icon, QWidget *parent) {
  auto *button = new QPushButton(parent);
  styleDialogIconButton(button);
  setIcon(button, icon, AppTheme::dark().textSecondary);
  return button;
}

OverflowTooltipText *smallLabel(QWidget *parent) {
  auto *label = new OverflowTooltipText(parent);
  QFont font = AppTheme::uiFont(11.5, QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
  label->setFont(font);
  label->setTextColor(AppTheme::dark().textSecondary);
  return label;
}

QLabel *title(QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setFont(AppTheme::uiFont(16, QFont::Bold));
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().text.name()));
  return label;
}

QLabel *errorText(QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setWordWrap(true);
  label->setFont(AppTheme::uiFont(11.5));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().danger.name()));
  label->hide();
  return label;
}

QPushButton *primaryButton(QWidget *parent) {
  return dialogButton(DialogButtonRole::primary, QString(), QString(), parent);
}

QPushButton *secondaryButton(QWidget *parent) {
  return dialogButton(DialogButtonRole::secondary, QString(), QString(), parent);
}

QPushButton *chip(QWidget *parent) {
  auto *button = new QPushButton(parent);
  button->setCheckable(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(30);
  button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                       "border-radius: 15px; padding: 4px 14px; } "
                                       "QPushButton:checked { background: %1; color: white; border-color: %1; } "
                                       "QPushButton:disabled { color: %3; border-color: %4; } "
                                       "QPushButton:checked:disabled { background: %4; color: %3; }")
                            .arg(kAccent.name(), AppTheme::withAlpha(kAccent, 0.5).name(QColor::HexArgb),
                                 AppTheme::dark().textDim.name(), AppTheme::dark().hairline.name(QColor::HexArgb)));
  return button;
}

void clearBackground(QScrollArea *area) {
  area->setFrameShape(QFrame::NoFrame);
  area->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  if (area->widget() != nullptr) {
    area->widget()->setAutoFillBackground(false);
  }
}

QString fieldStyle() {
  const AppTheme theme = AppTheme::dark();
  return QStringLiteral("QLineEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                        "border-radius: 6px; padding: 5px 8px; } "
                        "QLineEdit:focus, QPlainTextEdit:focus { border-color: %4; } "
                        "QLineEdit:disabled, QPlainTextEdit:disabled { color: %5; }")
      .arg(theme.cardFill.name(QColor::HexArgb), theme.text.name(), theme.hairline.name(QColor::HexArgb),
           kAccent.name(), theme.textDim.name());
}

} // namespace zarv::node_dialog
