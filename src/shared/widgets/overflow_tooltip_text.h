#pragma once

// A text of at most a few lines (one by default) that is cut with an ellipsis
// when it does not fit, and then offers its whole text as a tooltip. A text
// that fits has no tooltip unless told to always show one.

#include <QColor>
#include <QWidget>

#include <optional>

namespace zarv {

class OverflowTooltipText : public QWidget {
  Q_OBJECT
public:
  explicit OverflowTooltipText(QWidget *parent = nullptr);
  OverflowTooltipText(const QString &text, QWidget *parent = nullptr);

  QString text() const { return m_text; }
  void setText(const QString &text);
  // The tooltip's message; absent means the text itself.
  void setTooltipText(std::optional<QString> tooltip);
  void setAlwaysShowTooltip(bool always);
  bool alwaysShowTooltip() const { return m_alwaysShowTooltip; }
  void setMaxLines(int lines);
  int maxLines() const { return m_maxLines; }
  void setTextColor(const QColor &color);
  QColor textColor() const { return m_color; }
  // Qt::AlignLeading by default, so right-to-left texts start at the right.
  void setAlignment(Qt::Alignment alignment);
  // The direction of the text itself (the order of its characters); without
  // one the text's own reading order, so a cut Latin name in a right-to-left
  // window still ends with its ellipsis where it was cut. Where the text sits
  // follows the layout direction either way.
  void setTextDirection(std::optional<Qt::LayoutDirection> direction);

  // Whether the text does not fit the current width in its lines.
  bool isOverflowing() const;
  // The tooltip this view offers now: empty when it offers none.
  QString effectiveTooltip() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return m_maxLines > 1; }
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  bool event(QEvent *event) override;

private:
  struct Layout;
  Layout layoutFor(int width) const;
  Qt::LayoutDirection direction() const;

  QString m_text;
  std::optional<QString> m_tooltip;
  bool m_alwaysShowTooltip = false;
  int m_maxLines = 1;
  QColor m_color;
  Qt::Alignment m_alignment = Qt::AlignLeading | Qt::AlignVCenter;
  std::optional<Qt::LayoutDirection> m_textDirection;
};

} // namespace zarv
