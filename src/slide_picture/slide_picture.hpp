// Slide pictures. While the phone shows the slide screen it asks for pictures
// of it (slide_picture_ask); each ask gets one slide_picture: a JPEG of the
// slide screen, at most 1280 pixels on its longer side and 460,800 bytes, or
// a refusal word.
//
// start_slide_picture (on the core loop's task) checks that there is a slide
// screen to picture and that the user agreed ("screen_view"), asking through
// the screen-view consent while the user never decided. Allowed asks go to the
// "slide-picture" thread, one at a time; while it works one further ask waits
// in its slot, and a newer ask replaces it, the replaced one answered
// "failed" at once, so that every seq gets one answer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "presenter/presenter_state.hpp"
#include "protocol/records_slide.hpp"
#include "screen_grant/screen_consent.hpp"
#include "util/clock.hpp"

namespace zuli {

class MessageSink;
class ScreenGrabber;
struct Core;

// One ask for the worker: where to answer, its seq, and whether the user
// allowed it through a consent request (rather than the saved setting).
struct SlidePictureJob {
  std::shared_ptr<MessageSink> sink;
  std::uint32_t seq = 0;
  bool asked = false;
};

// Whether a "slide-picture" thread works, and the one job waiting for it.
struct SlidePictureWorker {
  std::mutex lock;
  bool running = false;
  std::optional<SlidePictureJob> pending;
};

// The slide screen's rectangle, or the reason there is none to picture.
using SlideAreaSource = std::function<std::expected<ScreenRect, protocol::SlidePictureReason>()>;

// Starts the detached thread "slide-picture".
ThreadStart slide_picture_thread_start();

// Everything the asks and the worker share; made once by set-up.
struct SlidePictureContext {
  std::shared_ptr<const ScreenGrabber> grabber;
  std::shared_ptr<ScreenConsent> consent;
  SlideAreaSource capture_area;
  std::shared_ptr<SlidePictureWorker> worker = std::make_shared<SlidePictureWorker>();
  // Capture and encode times.
  std::shared_ptr<const Clock> clock = system_clock();
  ThreadStart start_worker = slide_picture_thread_start();
};

inline constexpr std::uint32_t kSlidePictureSide = 1280;
inline constexpr std::uint8_t kSlidePictureLevel = 2;

// Whether the slide screen may be pictured now: the last presenter message
// shows the layer (on, at most 6 s old, not blank), mouse control or a remote
// view allows the phone, the pointer is on the layer, slide drawing is on and
// the slide screen is known. Called under the presenter lock.
std::expected<ScreenRect, protocol::SlidePictureReason> slide_capture_area(
    bool control_on, const PresenterState& state, Clock::Mono now);

// slide_capture_area over Core's flags and presenter state, at `clock`'s now.
SlideAreaSource core_slide_area(std::weak_ptr<Core> core, std::shared_ptr<const Clock> clock);

// The core loop's slide_picture_ask: answers at once, or later through `sink`.
void start_slide_picture(const std::shared_ptr<SlidePictureContext>& context,
                         std::shared_ptr<MessageSink> sink, std::uint32_t seq);

// Hands a job to the "slide-picture" thread, starting it when none runs.
void spawn_slide_picture_thread(const std::shared_ptr<SlidePictureContext>& context,
                                SlidePictureJob job);

// One job's whole work, as the worker does it: the slide screen and the
// permission checked again, capture, scale, fit, base64, answer.
void serve_slide_picture(const SlidePictureContext& context, const SlidePictureJob& job);

// Logs "event=slide_picture outcome={reason}" and answers {seq, ok false, reason}.
void refuse_slide_picture(MessageSink& sink, std::uint32_t seq,
                          protocol::SlidePictureReason reason);

}  // namespace zuli
