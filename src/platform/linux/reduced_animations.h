#pragma once

// Whether the desktop asks applications to leave out their animations (on
// GNOME the setting "enable-animations" of org.gnome.desktop.interface). Views
// that animate read it when an animation would start; the program asks the
// desktop once at start, on a worker, and until the answer comes it animates.

#include <QCoroFwd>

#include <functional>
#include <optional>

namespace zarv {

bool animationsReduced();
void setAnimationsReduced(bool reduced);

// The desktop's answer, asked on a worker; none when it gives none.
using ReducedAnimationsSource = std::function<std::optional<bool>()>;

// Asks the desktop portal's settings over the session bus (no program is
// started): the appearance key "reduced-motion", else GNOME's
// "enable-animations".
ReducedAnimationsSource desktopReducedAnimationsSource();

// The two portal answers as one: "reduced-motion" 1 asks for reduced
// animations and 0 for none, whatever GNOME says; without it,
// "enable-animations" false asks for reduced ones. None without either.
std::optional<bool> reducedAnimationsFrom(std::optional<unsigned> reducedMotion, std::optional<bool> enableAnimations);

// Asks `source` on a worker and keeps its answer; no answer keeps the value.
QCoro::Task<void> loadReducedAnimations(ReducedAnimationsSource source);

} // namespace zarv
