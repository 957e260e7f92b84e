#include "app/sidebar_free_import_item.h"

#include "app/sidebar_pulse.h"

#include "shared/widgets/text_line_ranges.h"
#include "shared/theme/app_theme.h"
#include "base/i18n/desktop_i18n_context.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace zarv {

namespace {
constexpr int kPaddingX = 12;
constexpr int kPaddingY = 9;
constexpr int kMaxLines = 2;

QFont promptFont() { return AppTheme::uiFont(12.5, QFont::Bold); }

// The text laid out in at most two lines, the second cut with an ellipsis.
QStringList promptLines(const QString &text, qreal width) {
  QStringList lines;
  if (width <= 0) {
    return lines;
  }
  const QFont font = promptFont();
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const QList<QPair<int, int>> ranges = layoutLineRanges(layout, width);
  const QFontMetricsF metrics(font);
  for (int i = 0; i < ranges.size() && i < kMaxLines; ++i) {
    if (i == kMaxLines - 1 && ranges.size() > kMaxLines) {
      lines << metrics.elidedText(text.mid(ranges[i].first), Qt::ElideRight, width);
    } else {
      lines << text.mid(ranges[i].first, ranges[i].second).trimmed();
    }
  }
  return lines;
}

} // namespace

SidebarFreeImportItem::SidebarFreeImportItem(std::function<void()> onClick, QWidget *parent)
    : QWidget(parent), m_onClick(std::move(onClick)) {
  setObjectName(QStringLiteral("sidebar-free-import-prompt"));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_pulse = new SidebarPulse(this);
  retranslate();
}

QVariantAnimation *SidebarFreeImportItem::pulse() const { return m_pulse->animation(); }

qreal SidebarFreeImportItem::currentOpacity() const { return 0.72 + 0.28 * m_pulse->value(); }

void SidebarFreeImportItem::retranslate() {
  m_text = DesktopI18nContext(this).tr(QStringLiteral("Import free subscription"), QStringLiteral("导入免费订阅地址"));
  setAccessibleName(m_text);
  updateGeometry();
  update();
}

void SidebarFreeImportItem::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    retranslate();
  }
  QWidget::changeEvent(event);
}

QRectF SidebarFreeImportItem::textRect(int width) const {
  return QRectF(kPaddingX, kPaddingY, width - 2 * kPaddingX, 0);
}

int SidebarFreeImportItem::heightForWidth(int width) const {
  const int lines = qMax<int>(1, promptLines(m_text, textRect(width).width()).size());
  return static_cast<int>(std::ceil(QFontMetricsF(promptFont()).height() * lines)) + 2 * kPaddingY;
}

QSize SidebarFreeImportItem::sizeHint() const { return QSize(180, heightForWidth(180)); }

void SidebarFreeImportItem::mousePressEvent(QMouseEvent *event) { event->accept(); }

void SidebarFreeImportItem::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) {
    auto onClick = m_onClick;
    onClick();
  }
}

void SidebarFreeImportItem::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(currentOpacity());
  painter.setPen(QPen(AppTheme::withAlpha(theme.accent, 0.45), 1));
  painter.setBrush(AppTheme::withAlpha(theme.accent, 0.12));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.setFont(promptFont());
  painter.setPen(theme.accent.lighter(118));
  const QRectF area = textRect(width());
  const qreal lineHeight = QFontMetricsF(promptFont()).height();
  const QStringList lines = promptLines(m_text, area.width());
  const qreal top = (height() - lineHeight * lines.size()) / 2;
  const Qt::Alignment align = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
  for (int i = 0; i < lines.size(); ++i) {
    painter.drawText(QRectF(area.left(), top + i * lineHeight, area.width(), lineHeight), align | Qt::AlignVCenter,
                     lines[i]);
  }
}

} // namespace zarv
