#pragma once

// A label's text starts at the leading edge of the layout, whatever script
// the text is written in. QLabel places plain text by the text's own
// direction, so a Latin label ("Reality SNI", a process path) would stay at
// the left of a right-to-left dialog while its Arabic neighbours sit at the
// right; this follows the label's layout direction instead, also when the
// direction changes later.

class QLabel;

namespace zarv {

void alignLeadingByLayout(QLabel *label);

} // namespace zarv
