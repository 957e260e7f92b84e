#pragma once

// The question "discard unsaved policy changes?", asked by the view that
// wants to leave the draft. The view shows the dialog; the editor actions
// decide when to ask and what the answer does.

#include <QCoroFwd>

#include <optional>

namespace zarv {

class PolicyDiscardPrompt {
public:
  virtual ~PolicyDiscardPrompt() = default;
  // True for "Yes, discard changes", false for "No, keep editing", none when
  // the dialog was closed another way.
  virtual QCoro::Task<std::optional<bool>> ask() = 0;
  // Whether the asking view is still on screen.
  virtual bool isShown() const = 0;
};

} // namespace zarv
