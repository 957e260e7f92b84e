#pragma once

// Pages change in sequence, never blended: the old page fades out during the
// first half of the change, the new one fades in during the second half.

#include <QtGlobal>

class QWidget;

namespace zarv {

// A page's opacity for its entrance progress and the progress of a page
// covering it (both 0..1): invisible for the first half of its entrance, then
// easing in (cubic); gone by the middle of being covered (cubic ease-in).
qreal desktopSequentialPageOpacity(qreal animation, qreal coveringAnimation);

// Applies that opacity to the page; a fully opaque page is drawn without an
// effect.
void desktopSequentialPageTransition(qreal animation, qreal coveringAnimation, QWidget *page);

} // namespace zarv
