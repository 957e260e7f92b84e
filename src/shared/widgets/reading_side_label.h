#pragma once

// A label that starts at the reading side of the interface even when its text
// is in another script: a Latin name in an Arabic interface stays on the
// right, where the Arabic texts around it start.
//
// A wrapped label also remembers its height for the last few widths: a
// layout asks it several times in one pass (minimum, preferred and maximum
// size), and the label lays its whole text out again for each question, which
// made a page with many wrapped descriptions slow to open and to retranslate.

#include <QEvent>
#include <QLabel>

#include <array>

namespace zarv {

class ReadingSideLabel : public QLabel {
public:
  explicit ReadingSideLabel(const QString &text = QString(), QWidget *parent = nullptr) : QLabel(text, parent) {
    align();
  }

  int heightForWidth(int width) const override {
    const Key key = currentKey(width);
    for (const Height &known : m_heights) {
      if (known.valid && known.key == key) {
        return known.height;
      }
    }
    const int height = QLabel::heightForWidth(width);
    m_heights[m_nextHeight] = Height{key, height, true};
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    return height;
  }

protected:
  void changeEvent(QEvent *event) override {
    QLabel::changeEvent(event);
    switch (event->type()) {
    case QEvent::LayoutDirectionChange:
      align();
      forgetHeights();
      break;
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
      forgetHeights();
      break;
    default:
      break;
    }
  }

private:
  // Everything of the label's own that its height for a width depends on.
  struct Key {
    int width = -1;
    QString text;
    QFont font;
    Qt::Alignment alignment;
    Qt::TextFormat format = Qt::AutoText;
    bool wordWrap = false;
    int margin = 0;
    int indent = 0;
    QMargins contents;
    bool operator==(const Key &other) const {
      return width == other.width && wordWrap == other.wordWrap && margin == other.margin &&
             indent == other.indent && alignment == other.alignment && format == other.format &&
             contents == other.contents && text == other.text && font == other.font;
    }
  };
  struct Height {
    Key key;
    int height = 0;
    bool valid = false;
  };

  Key currentKey(int width) const {
    return Key{width, text(), font(), alignment(), textFormat(), wordWrap(), margin(), indent(), contentsMargins()};
  }
  void forgetHeights() {
    for (Height &known : m_heights) {
      known.valid = false;
    }
  }
  void align() {
    setAlignment((isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter);
  }

  mutable std::array<Height, 4> m_heights{};
  mutable std::size_t m_nextHeight = 0;
};

} // namespace zarv
