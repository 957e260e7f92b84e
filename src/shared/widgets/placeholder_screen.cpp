/*
 * Keeps a function that makes the text rather than the text alone, and paints the last string it
 * gave. The constructor, each show and each language change run refresh(), which stores the
 * string, gives it to accessibility and asks for a repaint; painting never calls the function.
 */
#include "shared/widgets/placeholder_screen.h"

#include "shared/theme/app_theme.h"
#include "base/i18n/desktop_i18n_context.h"

#include <QEvent>
#include <QPainter>

namespace zarv {

PlaceholderScreen::PlaceholderScreen(TextSource text, QWidget *parent) : QWidget(parent), m_source(std::move(text)) {
  setObjectName(QStringLiteral("placeholder-screen"));
  refresh();
}

// The lambda holds its own copy of the text and ignores the language, so refreshing gives the same
// string.
PlaceholderScreen::PlaceholderScreen(const QString &text, QWidget *parent)
    : PlaceholderScreen([text](const DesktopI18nContext &) { return text; }, parent) {}

void PlaceholderScreen::refresh() {
  // An empty function gives an empty text instead of throwing when called.
  m_shown = m_source ? m_source(DesktopI18nContext(this)) : QString();
  setAccessibleName(m_shown);
  update();
}

void PlaceholderScreen::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange) {
    refresh();
  }
  QWidget::changeEvent(event);
}

void PlaceholderScreen::showEvent(QShowEvent *event) {
  // The language scope is only known once the page sits in the shell.
  refresh();
  QWidget::showEvent(event);
}

void PlaceholderScreen::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.fillRect(rect(), theme.background);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(AppTheme::uiFont(15, QFont::Medium));
  painter.setPen(theme.textSecondary);
  painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, m_shown);
}

} // namespace zarv
