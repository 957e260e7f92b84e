#pragma once

#include <QList>

class QWidget;

namespace zarv {

// The parts of `root` to draw unseen one by one, each small enough for a
// turn of its own: the widgets below the first level at which `root`
// splits into more than one shown widget, a part larger than a third of
// `root` split again the same way.
QList<QWidget *> unseenDrawingParts(QWidget *root);

// Draws `widget` and everything shown in it into a picture no one sees.
// The first drawing of a window loads what later drawings find ready (the
// glyphs of its texts and the fonts they come from, its icons' pictures,
// its texts' line breaks): drawn unseen a part at a time, in turns of
// their own, the window's first real drawing is a copy of ready pieces.
void drawUnseen(QWidget *widget);

} // namespace zarv
