#pragma once

// A label that starts at the reading side of the interface even when its text
// is in another script: a Latin name in an Arabic interface stays on the
// right, where the Arabic texts around it start.

#include <QEvent>
#include <QLabel>

namespace zarv {

class ReadingSideLabel : public QLabel {
public:
  explicit ReadingSideLabel(const QString &text = QString(), QWidget *parent = nullptr) : QLabel(text, parent) {
    align();
  }

protected:
  void changeEvent(QEvent *event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
      align();
    }
  }

private:
  void align() {
    setAlignment((isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter);
  }
};

} // namespace zarv
