// The presenter layer's side of the core loop, the phone-message dispatcher
// and sign-out: the presenter message, slide drawing and its slide screen, the
// next slide screen, the slide screen after a stopped show and the note clear.
#pragma once

#include <memory>

#include "commands/core_hooks.hpp"
#include "util/clock.hpp"

namespace zuli {

class Shell;
struct Core;
class LayerDesk;
struct SlidePictureContext;

struct PresenterHooksOptions {
  std::shared_ptr<const Clock> clock = system_clock();
  // The desk of the window `layer`; the shell's over the system's window list
  // when null.
  std::shared_ptr<LayerDesk> desk;
  // Where slide_picture_ask goes; without it the core loop answers "failed".
  std::shared_ptr<SlidePictureContext> slide_pictures;
};

// Made on the UI thread (set-up) over the shell's Core.
std::shared_ptr<PresenterHooks> make_presenter_hooks(Shell& shell,
                                                     PresenterHooksOptions options = {});
// The same over a given Core (not kept alive by the hooks) and desk.
std::shared_ptr<PresenterHooks> make_presenter_hooks(
    std::weak_ptr<Core> core, std::shared_ptr<LayerDesk> desk, std::shared_ptr<const Clock> clock,
    std::shared_ptr<SlidePictureContext> slide_pictures = nullptr);

}  // namespace zuli
