/*
 * Lays out an icon and four labels in a centred column and fills the labels from a single method.
 * That method runs at construction, at each show and at each language change, so the texts follow
 * the language scope the page sits in. The page's name comes from a callback asked anew each time,
 * while the reason is a fixed text shown as given.
 */
#include "app/route_error_page.h"

#include "base/i18n/desktop_i18n_context.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/wrapped_label.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zarv {

RouteErrorPage::RouteErrorPage(NameSource name, QString reason, QWidget *parent)
    : QWidget(parent), m_name(std::move(name)), m_reason(std::move(reason)) {
  setObjectName(QStringLiteral("route-error-page"));
  const AppTheme theme = AppTheme::dark();
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(10);
  column->addStretch(1);
  auto *icon = new QLabel(this);
  icon->setPixmap(LucideIcon::pixmap(QStringLiteral("circle-alert"), theme.danger, 48, devicePixelRatioF()));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  // Each call also appends its label to the column, so the order of the calls is the order on the
  // page.
  const auto centred = [this, column](const QString &name, int size, QFont::Weight weight, const QColor &color) {
    auto *label = new WrappedLabel(this);
    label->setObjectName(name);
    label->setFont(AppTheme::uiFont(size, weight));
    label->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(color)));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    return label;
  };
  m_title = centred(QStringLiteral("route-error-title"), 18, QFont::DemiBold, theme.text);
  m_headline = centred(QStringLiteral("route-error-headline"), 14, QFont::Normal, theme.textSecondary);
  m_reasonLabel = centred(QStringLiteral("route-error-reason"), 13, QFont::Normal, theme.danger);
  m_reasonLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // An empty reason hides its label, so it takes no space in the column.
  m_reasonLabel->setVisible(!m_reason.isEmpty());
  m_logHint = centred(QStringLiteral("route-error-log-hint"), 12, QFont::Normal, theme.textDim);
  // With the stretch of 1 at the top, spare height splits 1 to 2: of 300 pixels, about 100 go
  // above and 200 below.
  column->addStretch(2);
  // Writes to all four labels, so it must come after they are created.
  retranslate();
}

void RouteErrorPage::retranslate() {
  const DesktopI18nContext i18n(this);
  // Calling an empty std::function would throw, so a page without a name source gets an empty
  // title.
  m_title->setText(m_name ? m_name(i18n) : QString());
  m_headline->setText(i18n.tr(QStringLiteral("This page could not be opened."), QStringLiteral("此页面无法打开。")));
  m_reasonLabel->setText(m_reason);
  m_logHint->setText(i18n.tr(QStringLiteral("The details were written to the connection log."),
                             QStringLiteral("详细信息已写入连接日志。")));
}

void RouteErrorPage::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
  }
  QWidget::changeEvent(event);
}

void RouteErrorPage::showEvent(QShowEvent *event) {
  // The language scope is only known once the page sits in the shell.
  retranslate();
  QWidget::showEvent(event);
}

void RouteErrorPage::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), AppTheme::dark().background);
}

} // namespace zarv
