#pragma once

// A label that starts at the reading side of the interface even when its text
// is in another script: a Latin name in an Arabic interface stays on the
// right, where the Arabic texts around it start. Wrapped, it remembers its
// heights as every WrappedLabel does.

#include "shared/widgets/wrapped_label.h"

#include <QEvent>

namespace zarv {

class ReadingSideLabel : public WrappedLabel {
public:
  explicit ReadingSideLabel(const QString &text = QString(), QWidget *parent = nullptr) : WrappedLabel(text, parent) {
    align();
  }

protected:
  void changeEvent(QEvent *event) override {
    WrappedLabel::changeEvent(event);
    // The alignment is part of what the remembered heights are kept for.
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
