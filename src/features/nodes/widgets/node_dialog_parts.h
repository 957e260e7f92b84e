#pragma once

// Pieces the node dialogs share: the dark panel, the title-row icon buttons,
// the small grey labels, the filled and outlined buttons and the chips.

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace zarv {

class OverflowTooltipText;

namespace node_dialog {

inline const QColor kPanel = QColor(0xFF0A1020);
inline const QColor kAccent = QColor(0xFF3B82F6);

// A flat 28 × 28 button with a Lucide icon.
QPushButton *iconButton(const QString &icon, QWidget *parent);
void setIcon(QPushButton *button, const QString &icon, const QColor &color);
// One line of small, spaced, grey text; the whole text as a tooltip when cut.
OverflowTooltipText *smallLabel(QWidget *parent);
QLabel *title(QWidget *parent);
QLabel *errorText(QWidget *parent);
// The filled main button and the plain secondary one.
QPushButton *primaryButton(QWidget *parent);
QPushButton *secondaryButton(QWidget *parent);
// A checkable chip: white on the accent when selected, accent text otherwise,
// grey when disabled.
QPushButton *chip(QWidget *parent);
// A scroll area that shows the panel behind it.
void clearBackground(QScrollArea *area);
// The style of text fields on the dark panel.
QString fieldStyle();

} // namespace node_dialog
} // namespace zarv
