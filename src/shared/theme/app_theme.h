#pragma once

// The application's one theme: always dark. Colours are given once here and
// read by every custom-painted view; the palette and style sheet carry them to
// the toolkit's own controls (scroll bars, tooltips, dialogs, text fields).

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QPalette;
class QSize;
class QWidget;

namespace zarv {

class AppTheme {
public:
  QColor background;     // window and page background
  QColor surface;        // tooltips, raised panels, menus
  QColor accent;         // primary: links, focused fields, filled buttons
  QColor active;         // active and selected elements
  QColor danger;         // danger and errors
  QColor text;           // primary text
  QColor textSecondary;  // secondary text
  QColor textDim;        // dim text, disabled controls, hints
  QColor hairline;       // hair-lines, borders, dividers
  QColor cardFill;       // card and input fill
  QColor switchTrackOff; // track of a switch that is off

  static AppTheme dark();

  QPalette palette() const;
  QString styleSheet() const;

  // Makes the theme the application's: palette, fonts, style sheet, the
  // tooltip delay. Safe to call more than once.
  void applyToApplication(QApplication &app) const;

  // The interface font in logical pixels, with the family fallbacks.
  static QFont uiFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
  // The monospaced font used for durations and counters.
  static QFont monoFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
  // Opens the fonts (sizes and weights) that the window's first page and
  // sidebar draw with. Each is matched and opened on its first use, a
  // fraction of a millisecond each: done in a turn of its own at start, not
  // in the middle of building the first page. In parts, one per turn: false
  // once there is no such part.
  static bool loadFontsEarly(int part);
  // Opens the faces of the fallback fonts (Chinese, colour emoji, Arabic):
  // Qt opens one on the first character only it has, or when it looks for a
  // character Inter lacks, and the Chinese face alone takes about 20 ms.
  // Done after the first page shows, one face per turn, rather than in the
  // middle of the first page or menu that needs one. False once there is no
  // such part.
  static bool openFallbackFacesEarly(int part);

  // The same colour with another alpha (0..1).
  static QColor withAlpha(const QColor &color, qreal alpha);
  // The colour as a style-sheet value, alpha included: "rgba(r,g,b,a)".
  static QString css(const QColor &color);

  // The desktop's text scaling for a view: its screen's logical text DPI
  // against 96, at least 1 (a smaller setting keeps the designed sizes).
  static qreal textScaleFactor(const QWidget *widget);
  // A dialog's designed size times the text scale, kept within the
  // available area of the screen of `anchor` less a margin.
  static QSize scaledDialogSize(const QWidget *anchor, int width, int height);

  static constexpr int kTooltipDelayMs = 400;
};

} // namespace zarv
