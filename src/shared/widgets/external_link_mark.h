#pragma once

// The trailing arrow of a row that opens something outside the application.
// It points up and away from the reading direction: "↗" left to right, "↖"
// right to left, so it mirrors with the row.

#include <QEvent>
#include <QLabel>

namespace zarv {

class ExternalLinkMark : public QLabel {
public:
  explicit ExternalLinkMark(QWidget *parent = nullptr) : QLabel(parent) {
    setObjectName(QStringLiteral("external-link-mark"));
    point();
  }

protected:
  void changeEvent(QEvent *event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
      point();
    }
  }

private:
  void point() { setText(isRightToLeft() ? QStringLiteral("\u2196") : QStringLiteral("\u2197")); }
};

} // namespace zarv
