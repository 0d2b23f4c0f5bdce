// Remote screen pictures. While a remote view is open the phone asks for
// pictures of one display (away_picture_ask) and gets each answer as
// away_picture: a JPEG of the display or of a region of it, sealed with the
// view key; or word that the picture equals one the phone holds; or a
// refusal.
//
// The request side (queue_picture_ask, on the core loop's task) checks the
// ask and hands it to one worker thread through a one-slot mailbox: a newer
// ask replaces a waiting one, which is answered "failed". The worker
// ("away-picture", started on demand, ending when no ask waits) lets the
// screen settle after remote input, captures, crops, looks for an unchanged
// picture, scales and encodes within the byte budget, seals and answers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "picture/picture.hpp"
#include "protocol/records_picture.hpp"
#include "remote_access/app_host/app_host.hpp"
#include "util/clock.hpp"

namespace zuli {

class MessageSink;
class ScreenGrabber;
class InputClock;
class ViewTimingMap;

// The ask waiting for the worker, and whether a worker runs. One lock for both.
struct PictureMailbox {
  struct Waiting {
    protocol::AwayPictureAsk ask;
    std::shared_ptr<MessageSink> sink;
  };
  std::mutex lock;
  std::optional<Waiting> slot;
  bool running = false;
};

// Starts a worker body on its own thread; false when it could not.
using PictureSpawn = std::function<bool(std::function<void()> body)>;
// The detached thread "away-picture".
PictureSpawn named_picture_thread();

// Everything the request side and the worker share; made once, read only.
struct PictureService {
  std::shared_ptr<ScreenGrabber> grabber;
  std::shared_ptr<AppHost> host;
  std::shared_ptr<InputClock> input_clock;
  std::shared_ptr<PictureMailbox> mailbox = std::make_shared<PictureMailbox>();
  // Keys the unchanged-picture memory together with the view id.
  std::uint64_t service_number = 0;
  // Capture and encode times; the view's idle age in the checks.
  std::shared_ptr<const Clock> clock = system_clock();
  PictureSpawn spawn = named_picture_thread();
  // Where the answered pictures' timings go; the process-wide map when null.
  ViewTimingMap* timings = nullptr;
};

// A service with the next service number of the process. Also installs the
// forgetting of remembered pictures when a view's timing is forgotten.
std::shared_ptr<PictureService> make_picture_service(std::shared_ptr<ScreenGrabber> grabber,
                                                     std::shared_ptr<AppHost> host,
                                                     std::shared_ptr<InputClock> input_clock);

// The display an accepted ask pictures and how many displays the phone is told of.
struct PictureTarget {
  DisplayRect display;
  std::uint32_t displays = 0;
};

inline constexpr std::uint32_t kPictureMaxDisplays = 16;

// The checks of an ask, in order: remote access active, the view open (then,
// with `touch`, its activity moved to `now`), the desktop not locked, screen
// permission, the display, and unless `full` a usable region.
std::expected<PictureTarget, protocol::PictureReason> check_picture_ask(
    const AppHost& host, const protocol::AwayPictureAsk& ask, bool touch, Clock::Mono now);

// A region that passes: every member finite, x, y >= 0, w, h > 0, not beyond
// the display by more than a millionth, and something of it on the display.
bool usable_region(const protocol::AwayRegion& region);

// The part of the picture the region covers (at least one pixel each way);
// none when the region or the picture's buffer is unusable.
std::optional<ScreenPicture> crop_picture(const ScreenPicture& picture,
                                          const protocol::AwayRegion& region);

// Where the pointer is on the pictured display, as fractions: none without a
// point, when the point or the display is not finite, the display is empty,
// or the point lies outside it (the right and bottom edges are outside).
std::optional<protocol::AwayPointerAt> pointer_on_display(std::optional<DesktopPoint> point,
                                                          const DisplayRect& display);

// Logs the refusal and answers it: seq, view id, ok false, the reason.
void send_picture_failure(MessageSink& sink, const protocol::AwayPictureAsk& ask,
                          protocol::PictureReason reason);

// The request side, on the core loop's task: every outcome is an answer on
// `sink` or a handover to the worker.
void queue_picture_ask(const std::shared_ptr<PictureService>& service,
                       std::shared_ptr<MessageSink> sink, const protocol::AwayPictureAsk& ask);

// One ask's whole work, as the worker does it: settle, check, capture, crop,
// the unchanged test, scale and encode, seal, answer, record the timing.
void serve_picture_ask(const PictureService& service, MessageSink& sink,
                       const protocol::AwayPictureAsk& ask);

// SipHash-1-3 with the zero key over the width and height (4 bytes each,
// little-endian) and the RGB bytes of a scaled picture; none when the
// library fails.
std::optional<std::uint64_t> picture_signature(const ScaledPicture& picture);

// What an ask's picture is remembered under: the region as asked (compared bit
// for bit), the fit box when both sides are non-zero, the display, live.
struct PictureKey {
  std::optional<protocol::AwayRegion> region;
  std::optional<FitBox> fit;
  std::uint32_t display = 0;
  bool live = false;
  bool operator==(const PictureKey& other) const;
};
PictureKey picture_key(const protocol::AwayPictureAsk& ask);

inline constexpr std::size_t kRememberedPictures = 8;

// Remembers the picture sent (or found unchanged) for `seq`: an older entry
// of the same seq goes, and only the latest eight stay.
void remember_picture(std::uint64_t service_number, std::string_view view_id, std::uint64_t seq,
                      const PictureKey& key, std::uint64_t signature);
// Whether the picture remembered for `have` under the same key has this signature.
bool picture_unchanged(std::uint64_t service_number, std::string_view view_id, std::uint64_t have,
                       const PictureKey& key, std::uint64_t signature);
// Forgets every remembered picture of the view, under every service.
void forget_remembered_pictures(std::string_view view_id);
// The memory is process-wide. Tests: forgets every remembered picture.
void reset_remembered_pictures_for_tests();

// The full-detail steps: (side, quality) tried in order until one fits.
inline constexpr std::array<PictureStep, 5> kFullDetailSteps{
    {{2560, 85}, {2560, 70}, {1920, 70}, {1600, 60}, {1280, 55}}};

}  // namespace zuli
