#pragma once

// Pieces the node dialogs share: the dark panel, the title-row icon buttons,
// the small grey labels, the filled and outlined buttons and the chips.

#include <QColor>
#include <QPushButton>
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
// The secondary button that opens a menu: its icon, its text and a chevron
// drawn as one centred block, mirrored as a whole right to left (the
// toolkit's own button puts the text of a right-to-left button with an icon
// against the far border).
class MenuButton : public QPushButton {
public:
  explicit MenuButton(QWidget *parent = nullptr);

  // Where the parts are drawn, in the button's coordinates.
  QRect iconRect() const;
  QRect textRect() const;
  QRect chevronRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  int contentWidth() const;
  int contentLeft() const;
};

// A checkable chip: white on the accent when selected, accent text otherwise,
// grey when disabled.
QPushButton *chip(QWidget *parent);
// A scroll area that shows the panel behind it.
void clearBackground(QScrollArea *area);
// The style of text fields on the dark panel.
QString fieldStyle();

} // namespace node_dialog
} // namespace zarv
