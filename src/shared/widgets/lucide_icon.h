#pragma once

// Line icons drawn in one colour. The navigation and status icons are named by
// their code point in the Lucide icon set; the drawings themselves are the
// application's own SVG files, so the colour can follow a view's state.

#include <QColor>
#include <QString>

class QPainter;
class QPixmap;
class QRectF;

namespace zarv {

namespace lucide {
inline constexpr char32_t house = 0xF468;
inline constexpr char32_t server = 0xF33A;
inline constexpr char32_t split = 0xF5A3;
inline constexpr char32_t layers = 0xF1C3;
inline constexpr char32_t cpu = 0xF4BA;
inline constexpr char32_t activity = 0xF4BD;
inline constexpr char32_t chart = 0xF187;
inline constexpr char32_t cloudUpload = 0xF4B5;
inline constexpr char32_t gift = 0xF3C6;
inline constexpr char32_t settings = 0xF4B9;
inline constexpr char32_t clock = 0xF221;
} // namespace lucide

class LucideIcon {
public:
  LucideIcon() = delete;

  // The drawing's name for a code point ("f468").
  static QString nameOf(char32_t codePoint);
  // Whether a drawing of that name exists.
  static bool has(const QString &name);
  // Draws the icon into the rectangle (kept square and centred).
  static void paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color);
  static void paint(QPainter &painter, const QRectF &rect, char32_t codePoint, const QColor &color);
  // A pixmap of `size` logical pixels for the given device pixel ratio.
  static QPixmap pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0);
};

} // namespace zarv
