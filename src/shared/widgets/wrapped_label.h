#pragma once

// A label that remembers its height for the last few widths. A layout asks a
// wrapped label its height several times in one pass (minimum, preferred and
// maximum size, and again for every stack and box around it), and a plain
// label lays its whole text out anew for each question: on a page with many
// wrapped titles and descriptions that was most of the time the page took to
// open and to retranslate.

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>

#include <array>
#include <cstddef>

namespace zarv {

class WrappedLabel : public QLabel {
public:
  explicit WrappedLabel(QWidget *parent = nullptr) : QLabel(parent) {}
  explicit WrappedLabel(const QString &text, QWidget *parent = nullptr) : QLabel(text, parent) {}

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
  void forgetHeights() {
    for (Height &known : m_heights) {
      known.valid = false;
    }
  }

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

  mutable std::array<Height, 4> m_heights{};
  mutable std::size_t m_nextHeight = 0;
};

} // namespace zarv
