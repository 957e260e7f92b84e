#include "shared/theme/app_theme.h"

#include <QFontMetricsF>

#include <QApplication>
#include <QCoreApplication>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QToolTip>

#include <algorithm>
#include <iterator>
#include <vector>

namespace zarv {

namespace {

// Fusion draws the toolkit's own controls flat enough to sit in a dark custom
// interface; the proxy only changes the timing of tooltips.
class ThemeStyle : public QProxyStyle {
public:
  ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("zarv-theme"));
  }

  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                QStyleHintReturn *returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) {
      return AppTheme::kTooltipDelayMs;
    }
    if (hint == SH_ToolTip_FallAsleepDelay) {
      return 1500;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

} // namespace

AppTheme AppTheme::dark() {
  AppTheme theme;
  theme.background = QColor::fromRgba(0xFF05070D);
  theme.surface = QColor::fromRgba(0xFF0A1020);
  theme.accent = QColor::fromRgba(0xFF3B82F6);
  theme.active = QColor::fromRgba(0xFF60A5FA);
  theme.danger = QColor::fromRgba(0xFFEF4444);
  theme.text = QColor::fromRgba(0xFFE8EDF5);
  theme.textSecondary = QColor::fromRgba(0xFF8A94A8);
  theme.textDim = QColor::fromRgba(0xFF5A6478);
  theme.hairline = QColor::fromRgba(0x14FFFFFF);
  theme.cardFill = QColor::fromRgba(0x0AFFFFFF);
  theme.switchTrackOff = QColor::fromRgba(0xFF0F1525);
  return theme;
}

QColor AppTheme::withAlpha(const QColor &color, qreal alpha) {
  QColor c = color;
  c.setAlphaF(alpha);
  return c;
}

QFont AppTheme::uiFont(qreal pixelSize, QFont::Weight weight) {
  QFont font;
  // The colour emoji font comes right after the Latin one: ahead of the CJK
  // and symbol fonts, which draw "⚡" or "☁" in one colour, and so that a
  // sequence ("🏳️‍🌈", "👨‍👩‍👧") keeps its joiners and variation selectors
  // in the same font as its emoji and is shaped as one picture. Inter has
  // none of these, so letters and figures stay Inter's.
  font.setFamilies({QStringLiteral("Inter"), QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI"),
                    QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
  font.setPixelSize(qRound(pixelSize));
  font.setWeight(weight);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

QFont AppTheme::monoFont(qreal pixelSize, QFont::Weight weight) {
  QFont font;
  font.setFamilies({QStringLiteral("JetBrainsMono"), QStringLiteral("JetBrains Mono"),
                    QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(qRound(pixelSize));
  font.setWeight(weight);
  return font;
}

namespace {

// The fonts opened early stay referenced: Qt's font cache closes fonts no
// font in use refers to a while after their last use (after a minute of
// Test all on one page, every other page opened its fonts again, each face
// read from disk once more). Released before the application ends.
void keepOpen(const QFont &font) {
  static std::vector<QFont> *kept = nullptr;
  if (kept == nullptr) {
    kept = new std::vector<QFont>;
    qAddPostRoutine([] {
      delete kept;
      kept = nullptr;
    });
  }
  if (std::find(kept->cbegin(), kept->cend(), font) == kept->cend()) {
    kept->push_back(font);
  }
}

} // namespace

bool AppTheme::loadFontsEarly(int part) {
  const QString sample = QStringLiteral("Ag0");
  const auto load = [&sample](const QFont &font) {
    QFontMetricsF(font).horizontalAdvance(sample);
    keepOpen(font);
  };
  constexpr QFont::Weight kWeights[] = {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold};
  switch (part) {
  case 0:
  case 1: {
    static constexpr int kSizes[2][3] = {{10, 11, 12}, {13, 14, 16}};
    for (const int size : kSizes[part]) {
      for (const QFont::Weight weight : kWeights) {
        load(uiFont(size, weight));
      }
    }
    return true;
  }
  case 2:
    for (const int size : {9, 17, 19, 22}) {
      load(uiFont(size));
      load(uiFont(size, QFont::Bold));
    }
    for (const int size : {11, 12, 13, 18}) {
      for (const QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::Bold}) {
        load(monoFont(size, weight));
      }
    }
    return true;
  default:
    return false;
  }
}

bool AppTheme::openFallbackFacesEarly(int part) {
  // A character of each face, in the order the fallbacks are looked through.
  static constexpr const char16_t *kSamples[] = {u"\u4E2D", u"\U0001F1EF\U0001F1F5", u"\u0639"};
  if (part < 0 || part >= int(std::size(kSamples))) {
    return false;
  }
  const QFont font = uiFont(13);
  QFontMetricsF(font).horizontalAdvance(QString::fromUtf16(kSamples[part]));
  keepOpen(font);
  return true;
}

QPalette AppTheme::palette() const {
  QPalette p;
  // Pages lie on an opaque background; raised panels use the surface colour.
  const QColor opaqueCard = QColor(0x0F, 0x12, 0x19);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, background);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, opaqueCard);
    p.setColor(group, QPalette::AlternateBase, surface);
    p.setColor(group, QPalette::ToolTipBase, surface);
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::PlaceholderText, textDim);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::Button, opaqueCard);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::BrightText, Qt::white);
    p.setColor(group, QPalette::Highlight, accent);
    p.setColor(group, QPalette::HighlightedText, Qt::white);
    p.setColor(group, QPalette::Link, accent);
    p.setColor(group, QPalette::LinkVisited, active);
    p.setColor(group, QPalette::Light, QColor(0x2A, 0x30, 0x3C));
    p.setColor(group, QPalette::Midlight, QColor(0x1C, 0x21, 0x2B));
    p.setColor(group, QPalette::Mid, QColor(0x14, 0x18, 0x21));
    p.setColor(group, QPalette::Dark, QColor(0x03, 0x04, 0x08));
    p.setColor(group, QPalette::Shadow, Qt::black);
  }
  p.setColor(QPalette::Disabled, QPalette::Window, background);
  p.setColor(QPalette::Disabled, QPalette::Base, opaqueCard);
  p.setColor(QPalette::Disabled, QPalette::Button, opaqueCard);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
    p.setColor(QPalette::Disabled, role, textDim);
  }
  p.setColor(QPalette::Disabled, QPalette::Highlight, textDim);
  return p;
}

QString AppTheme::styleSheet() const {
  // Only the toolkit's own controls are styled here; the application's views
  // paint themselves from the colours above.
  return QStringLiteral(R"(
QToolTip { color: %1; background-color: %2; border: 1px solid %3; border-radius: 6px; padding: 5px 8px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::groove:vertical { background: rgba(255,255,255,8); border-radius: 3px; }
QScrollBar::handle:vertical { background: %4; border-radius: 3px; min-height: 32px; }
QScrollBar::handle:vertical:hover { background: %5; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:horizontal { background: %4; border-radius: 3px; min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QScrollArea { background: transparent; border: none; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox { background: %6; color: %1; border: 1px solid %3; border-radius: 6px;
  padding: 4px 8px; selection-background-color: %7; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus { border-color: %7; }
QMenu { background: %2; color: %1; border: 1px solid %3; padding: 4px; }
QMenu::item { padding: 6px 18px; border-radius: 4px; }
QMenu::item:selected { background: %8; }
)")
      .arg(text.name(), surface.name(), css(QColor::fromRgba(0x1FFFFFFF)), css(QColor::fromRgba(0x33FFFFFF)),
           css(QColor::fromRgba(0x4DFFFFFF)), css(cardFill), accent.name(), css(withAlpha(accent, 0.18)));
}

void AppTheme::applyToApplication(QApplication &app) const {
  if (app.style() == nullptr || app.style()->objectName() != QLatin1String("zarv-theme")) {
    app.setStyle(new ThemeStyle);
  }
  app.setPalette(palette());
  QToolTip::setPalette(palette());
  app.setFont(uiFont(13));
  QToolTip::setFont(uiFont(12));
  // The same sheet again would only polish every widget again.
  const QString sheet = styleSheet();
  if (app.styleSheet() != sheet) {
    app.setStyleSheet(sheet);
  }
}

qreal AppTheme::textScaleFactor(const QWidget *widget) {
  const QScreen *screen = widget != nullptr ? widget->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return 1.0;
  }
  return std::clamp(screen->logicalDotsPerInchY() / 96.0, 1.0, 3.0);
}

QSize AppTheme::scaledDialogSize(const QWidget *anchor, int width, int height) {
  const qreal scale = textScaleFactor(anchor);
  QSize size(qRound(width * scale), qRound(height * scale));
  const QScreen *screen = anchor != nullptr ? anchor->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    constexpr int kScreenMargin = 40;
    const QSize room = screen->availableGeometry().size() - QSize(kScreenMargin, kScreenMargin);
    size = size.boundedTo(room.expandedTo(QSize(320, 240)));
  }
  return size;
}

QString AppTheme::css(const QColor &color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

} // namespace zarv
