/*
 * Turns a label's layout direction into a fixed left or right alignment, once at the call and
 * again from an event filter whenever that direction changes.
 */
#include "shared/widgets/leading_alignment.h"

#include <QEvent>
#include <QLabel>

namespace zarv {

namespace {

void apply(QLabel *label) {
  if (label->alignment() & (Qt::AlignHCenter | Qt::AlignJustify)) {
    return; // centred or justified on purpose
  }
  const Qt::Alignment vertical = label->alignment() & Qt::AlignVertical_Mask;
  const Qt::Alignment horizontal = label->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
  // Without AlignAbsolute Qt swaps left and right for right-to-left text, so Arabic text given
  // AlignRight would land at the left.
  label->setAlignment(horizontal | Qt::AlignAbsolute | vertical);
}

class LeadingAlignment : public QObject {
public:
  explicit LeadingAlignment(QLabel *label) : QObject(label), m_label(label) {}

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == m_label && event->type() == QEvent::LayoutDirectionChange) {
      apply(m_label);
    }
    return false;
  }

private:
  QLabel *m_label;
};

} // namespace

void alignLeadingByLayout(QLabel *label) {
  if (label == nullptr) {
    return;
  }
  // The label owns its filter, so both go together.
  label->installEventFilter(new LeadingAlignment(label));
  apply(label);
}

} // namespace zarv
