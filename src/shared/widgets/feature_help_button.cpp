/*
 * Paints a round help icon and opens a new help dialog for its topic on each press. A click runs
 * openHelp, which looks up the language at that moment and keeps the dialog in a guarded pointer
 * that openDialog reads. The tooltip is translated separately, at construction and again on later
 * changes.
 */
#include "shared/widgets/feature_help_button.h"

#include "shared/theme/app_theme.h"
#include "shared/help/feature_help_dialog.h"
#include "base/i18n/desktop_i18n_context.h"
#include "shared/widgets/lucide_icon.h"

#include <QEvent>
#include <QPainter>

namespace zarv {

FeatureHelpButton::FeatureHelpButton(FeatureHelpTopic topic, QWidget *parent) : QAbstractButton(parent), m_topic(topic) {
  setObjectName(QStringLiteral("feature-help-") + featureHelpTopicName(topic));
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint as the pointer enters and leaves, which the underMouse check in paintEvent
  // relies on.
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(28, 28);
  retranslate();
  connect(this, &QAbstractButton::clicked, this, [this] { openHelp(); });
}

FeatureHelpDialog *FeatureHelpButton::openDialog() const { return m_dialog.data(); }

FeatureHelpDialog *FeatureHelpButton::openHelp() {
  // The language of this moment, from the nearest scope above the button.
  const QString language = DesktopI18nContext(this).language();
  auto *dialog = new FeatureHelpDialog(m_topic, language, window());
  m_dialog = dialog;
  dialog->open();
  return dialog;
}

void FeatureHelpButton::retranslate() {
  setToolTip(DesktopI18nContext(this).tr(QStringLiteral("Help"), QStringLiteral("使用帮助")));
}

void FeatureHelpButton::changeEvent(QEvent *event) {
  // The language comes from a scope above the button, so a new parent can change it too.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    retranslate();
  }
  QAbstractButton::changeEvent(event);
}

void FeatureHelpButton::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (underMouse()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppTheme::withAlpha(theme.accent, 0.14));
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  const qreal side = 19;
  // At 28 pixels the offset is (28 - 19) / 2 = 4.5, kept exact by the floating-point rectangle.
  LucideIcon::paint(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), QStringLiteral("circle-help"),
                    theme.accent);
}

} // namespace zarv
