#include "remote_access/picture/away_picture.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <utility>

#include "input_clock/input_clock.hpp"
#include "message_sink/message_sink.hpp"
#include "protocol/message.hpp"
#include "remote_access/crypto/away_keys.hpp"
#include "remote_access/view_timing/view_timing.hpp"
#include "screen_capture/screen_grabber.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using protocol::AwayPicture;
using protocol::AwayPictureAsk;
using protocol::PictureReason;

constexpr std::string_view kTarget = "zuli_desktop_lib::remote_access::picture";
constexpr auto kMaxInputWait = 3s;
constexpr auto kInputWaitStep = 10ms;
constexpr auto kInputQuiet = 40ms;
constexpr double kRegionSlack = 1.000001;
constexpr std::uint32_t kLiveSide = 960;
constexpr std::uint32_t kStillSide = 1280;

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A fraction times a side, floored or ceiled, kept within 0..2^32-1.
std::uint64_t clamped_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  return value >= kMax ? std::numeric_limits<std::uint32_t>::max()
                       : static_cast<std::uint64_t>(value);
}

// The unchanged-picture memory of the process.
struct PictureEntry {
  PictureKey key;
  std::uint64_t seq = 0;
  std::uint64_t signature = 0;
};
struct SamePictureMemory {
  std::mutex lock;
  std::map<std::pair<std::uint64_t, std::string>, std::deque<PictureEntry>, std::less<>> lists;
};
SamePictureMemory& same_picture_memory() {
  static SamePictureMemory* memory = new SamePictureMemory();  // lives until exit
  return *memory;
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

std::optional<protocol::AwayPointerAt> pointer_on_display(std::optional<DesktopPoint> point,
                                                          const DisplayRect& display) {
  if (!point) return std::nullopt;
  const DisplayRect& d = display;
  if (!std::isfinite(point->x) || !std::isfinite(point->y) || !std::isfinite(d.left) ||
      !std::isfinite(d.top) || !std::isfinite(d.width) || !std::isfinite(d.height) ||
      !(d.width > 0) || !(d.height > 0))
    return std::nullopt;
  if (point->x < d.left || point->x >= d.left + d.width || point->y < d.top ||
      point->y >= d.top + d.height)
    return std::nullopt;
  return protocol::AwayPointerAt{.x = std::clamp((point->x - d.left) / d.width, 0.0, 1.0),
                                 .y = std::clamp((point->y - d.top) / d.height, 0.0, 1.0)};
}

namespace {

void answer_failed(MessageSink& sink, const AwayPictureAsk& ask) {
  send_picture_failure(sink, ask, PictureReason::Failed);
}

ViewTimingMap& timing_map(const PictureService& service) {
  return service.timings ? *service.timings : view_timings();
}

void away_picture_thread(std::shared_ptr<PictureService> service, AwayPictureAsk ask,
                         std::shared_ptr<MessageSink> sink) {
  for (;;) {
    serve_picture_ask(*service, *sink, ask);
    std::lock_guard guard(service->mailbox->lock);
    if (!service->mailbox->slot) {
      service->mailbox->running = false;
      return;
    }
    ask = std::move(service->mailbox->slot->ask);
    sink = std::move(service->mailbox->slot->sink);
    service->mailbox->slot.reset();
  }
}

// The scaled and encoded picture of one ask, and its signature when one was made.
struct Encoded {
  std::optional<FittedJpeg> jpeg;
  std::optional<std::uint64_t> signature;
  bool same = false;
};

std::optional<FittedJpeg> full_detail(const ScreenPicture& picture) {
  for (const PictureStep& step : kFullDetailSteps) {
    auto scaled = scale_to_side(picture, step.side);
    if (!scaled) return std::nullopt;
    auto jpeg = encode_jpeg(*scaled, step.quality);
    if (!jpeg) return std::nullopt;
    if (jpeg->size() <= kRemotePictureBudget)
      return FittedJpeg{scaled->width, scaled->height, std::move(*jpeg)};
  }
  return std::nullopt;
}

}  // namespace

bool PictureKey::operator==(const PictureKey& other) const {
  if (region.has_value() != other.region.has_value()) return false;
  if (region && !(same_bits(region->x, other.region->x) && same_bits(region->y, other.region->y) &&
                  same_bits(region->w, other.region->w) && same_bits(region->h, other.region->h)))
    return false;
  if (fit.has_value() != other.fit.has_value()) return false;
  if (fit && (fit->width != other.fit->width || fit->height != other.fit->height)) return false;
  return display == other.display && live == other.live;
}

PictureKey picture_key(const AwayPictureAsk& ask) {
  PictureKey key;
  key.region = ask.region;
  if (ask.fit && ask.fit->w != 0 && ask.fit->h != 0) key.fit = FitBox{ask.fit->w, ask.fit->h};
  key.display = ask.display;
  key.live = ask.live.value_or(false);
  return key;
}

void remember_picture(std::uint64_t service_number, std::string_view view_id, std::uint64_t seq,
                      const PictureKey& key, std::uint64_t signature) {
  auto& memory = same_picture_memory();
  std::lock_guard guard(memory.lock);
  auto& list = memory.lists[{service_number, std::string(view_id)}];
  std::erase_if(list, [&](const PictureEntry& e) { return e.seq == seq; });
  list.push_back(PictureEntry{.key = key, .seq = seq, .signature = signature});
  while (list.size() > kRememberedPictures) list.pop_front();
}

bool picture_unchanged(std::uint64_t service_number, std::string_view view_id, std::uint64_t have,
                       const PictureKey& key, std::uint64_t signature) {
  auto& memory = same_picture_memory();
  std::lock_guard guard(memory.lock);
  auto found = memory.lists.find(std::pair<std::uint64_t, std::string>{service_number, view_id});
  if (found == memory.lists.end()) return false;
  for (const PictureEntry& entry : found->second)
    if (entry.seq == have && entry.key == key && entry.signature == signature) return true;
  return false;
}

void forget_remembered_pictures(std::string_view view_id) {
  auto& memory = same_picture_memory();
  std::lock_guard guard(memory.lock);
  std::erase_if(memory.lists, [&](const auto& entry) { return entry.first.second == view_id; });
}

void reset_remembered_pictures_for_tests() {
  auto& memory = same_picture_memory();
  std::lock_guard guard(memory.lock);
  memory.lists.clear();
}

PictureSpawn named_picture_thread() {
  return [](std::function<void()> body) {
    auto started =
        spawn_thread(ThreadOptions{.name = "away-picture", .stack_bytes = 0}, std::move(body));
    if (!started) return false;
    started->detach();
    return true;
  };
}

std::shared_ptr<PictureService> make_picture_service(std::shared_ptr<ScreenGrabber> grabber,
                                                     std::shared_ptr<AppHost> host,
                                                     std::shared_ptr<InputClock> input_clock) {
  static std::atomic<std::uint64_t> numbers{0};
  auto service = std::make_shared<PictureService>();
  service->grabber = std::move(grabber);
  service->host = std::move(host);
  service->input_clock = std::move(input_clock);
  service->service_number = numbers.fetch_add(1);
  set_view_memory_forgetter(forget_remembered_pictures);
  return service;
}

bool usable_region(const protocol::AwayRegion& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h) &&
         r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= kRegionSlack &&
         r.y + r.h <= kRegionSlack && std::min(r.w, 1 - r.x) > 0 && std::min(r.h, 1 - r.y) > 0;
}

std::expected<PictureTarget, PictureReason> check_picture_ask(const AppHost& host,
                                                              const AwayPictureAsk& ask, bool touch,
                                                              Clock::Mono now) {
  if (!host.remote_access_active()) return std::unexpected(PictureReason::NotOpen);
  if (!host.view_open(ask.view_id)) return std::unexpected(PictureReason::NotOpen);
  if (touch) (void)host.touch_open_view(ask.view_id, now);
  if (host.desktop_locked()) return std::unexpected(PictureReason::Locked);
  // The screen may always be read on this desktop.
  if (!host.answers_true()) return std::unexpected(PictureReason::NoPermission);
  const auto rects = host.current_display_rects();
  if (ask.display >= rects.size()) return std::unexpected(PictureReason::NoDisplay);
  if (!ask.full.value_or(false) && ask.region && !usable_region(*ask.region))
    return std::unexpected(PictureReason::Failed);
  return PictureTarget{.display = rects[ask.display],
                       .displays = static_cast<std::uint32_t>(
                           std::min<std::size_t>(rects.size(), kPictureMaxDisplays))};
}

std::optional<ScreenPicture> crop_picture(const ScreenPicture& picture,
                                          const protocol::AwayRegion& region) {
  if (!usable_region(region)) return std::nullopt;
  const std::uint64_t width = picture.width;
  const std::uint64_t height = picture.height;
  if (width == 0 || height == 0 || picture.pixels.size() != width * 4 * height) return std::nullopt;
  auto span = [](double start, double length, std::uint64_t side) {
    const double shown = std::min(length, 1 - start);
    const std::uint64_t first = std::min(clamped_u32(std::floor(start * double(side))), side - 1);
    const std::uint64_t end = clamped_u32(std::ceil((start + shown) * double(side)));
    return std::pair{first, end > first ? std::min(end, side) : first + 1};
  };
  const auto [x0, x1] = span(region.x, region.w, width);
  const auto [y0, y1] = span(region.y, region.h, height);
  ScreenPicture cropped{
      static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0), {}};
  cropped.pixels.resize(std::size_t(x1 - x0) * 4 * (y1 - y0));
  const std::size_t row_bytes = std::size_t(x1 - x0) * 4;
  for (std::uint64_t y = y0; y < y1; ++y)
    std::copy_n(picture.pixels.begin() + std::ptrdiff_t((y * width + x0) * 4), row_bytes,
                cropped.pixels.begin() + std::ptrdiff_t((y - y0) * row_bytes));
  return cropped;
}

void send_picture_failure(MessageSink& sink, const AwayPictureAsk& ask, PictureReason reason) {
  log::info(kTarget, "event=away_picture outcome={}", protocol::enum_word(reason));
  AwayPicture answer;
  answer.seq = ask.seq;
  answer.view_id = ask.view_id;
  answer.ok = false;
  answer.reason = reason;
  sink.queue_message(std::move(answer));
}

void queue_picture_ask(const std::shared_ptr<PictureService>& service,
                       std::shared_ptr<MessageSink> sink, const AwayPictureAsk& ask) {
  auto checked = check_picture_ask(*service->host, ask, true, service->clock->now());
  if (!checked) return send_picture_failure(*sink, ask, checked.error());

  PictureMailbox& mailbox = *service->mailbox;
  std::unique_lock guard(mailbox.lock);
  if (mailbox.running) {
    // A newer ask replaces the one waiting, which is answered at once.
    auto displaced = std::exchange(mailbox.slot, PictureMailbox::Waiting{ask, std::move(sink)});
    guard.unlock();
    if (displaced) answer_failed(*displaced->sink, displaced->ask);
    return;
  }
  mailbox.running = true;
  guard.unlock();
  const bool started =
      service->spawn([service, ask, sink] { away_picture_thread(service, ask, sink); });
  if (started) return;
  guard.lock();
  mailbox.running = false;
  // An ask that came in meanwhile has no worker either: it is answered too.
  auto stranded = std::exchange(mailbox.slot, std::nullopt);
  guard.unlock();
  answer_failed(*sink, ask);
  if (stranded) answer_failed(*stranded->sink, stranded->ask);
}

void serve_picture_ask(const PictureService& service, MessageSink& sink,
                       const AwayPictureAsk& ask) {
  const Clock& clock = *service.clock;
  // 1. Let the screen settle after remote input.
  std::chrono::nanoseconds waited{0};
  while (service.input_clock->input_clock_flag() && waited < kMaxInputWait) {
    const auto step = std::min<std::chrono::nanoseconds>(kInputWaitStep, kMaxInputWait - waited);
    service.input_clock->sleep(step);
    waited += step;
  }
  const std::chrono::nanoseconds settle = service.input_clock->input_quiet_remaining(kInputQuiet);
  if (settle.count() > 0) service.input_clock->sleep(settle);

  // 2. The checks again, without touching the view.
  auto checked = check_picture_ask(*service.host, ask, false, clock.now());
  if (!checked) return send_picture_failure(sink, ask, checked.error());

  // 3. The pointer, when the host knows where it is.
  const std::optional<protocol::AwayPointerAt> pointer =
      pointer_on_display(service.host->cursor_position(), checked->display);

  // 4. Capture.
  const Clock::Mono capture_start = clock.now();
  CaptureResult captured = service.grabber ? service.grabber->capture_region(checked->display)
                                           : CaptureResult(std::unexpected(CaptureFailure{}));
  const Clock::Mono encode_start = clock.now();
  const std::uint64_t capture_ms = whole_ms(encode_start - capture_start);
  if (!captured) return answer_failed(sink, ask);

  const bool full = ask.full.value_or(false);
  const bool live = ask.live.value_or(false);
  Encoded encoded;
  std::optional<ScreenPicture> cropped;
  if (!full && ask.region) {
    cropped = crop_picture(*captured, *ask.region);
    captured->pixels.clear();
  }
  const ScreenPicture* picture = cropped ? &*cropped : &*captured;
  const PictureKey key = picture_key(ask);
  if (!full && ask.region && !cropped) {
    // 5. The region does not fit the picture: no JPEG.
  } else if (full) {
    // 6. Full detail: the whole display, never remembered.
    encoded.jpeg = full_detail(*picture);
  } else {
    // 7. The pre-scaled picture serves the signature and the first fitting step.
    const std::optional<FitBox> box = key.fit;
    const std::uint32_t cap = fit_cap(picture->width, picture->height, box);
    auto pre_scaled = scale_to_side(*picture, std::min(live ? kLiveSide : kStillSide, cap));
    if (!pre_scaled) return answer_failed(sink, ask);
    encoded.signature = picture_signature(*pre_scaled);
    if (!encoded.signature) return answer_failed(sink, ask);
    encoded.same = ask.have && picture_unchanged(service.service_number, ask.view_id, *ask.have,
                                                 key, *encoded.signature);
    if (!encoded.same)
      encoded.jpeg =
          fit_picture(*picture, std::move(*pre_scaled), kRemotePictureBudget, box, live ? 1 : 0);
  }
  cropped.reset();
  // 8.
  const std::uint64_t encode_ms = encoded.same ? 0 : whole_ms(clock.now() - encode_start);
  const std::uint64_t wait_ms = whole_ms(waited);
  const std::uint64_t settle_ms = whole_ms(settle);

  auto view_now = [&]() -> std::optional<OpenViewCopy> {
    if (!service.host->remote_access_active()) return std::nullopt;
    return service.host->open_view_copy(ask.view_id);
  };

  AwayPicture answer;
  answer.seq = ask.seq;
  answer.view_id = ask.view_id;
  answer.ok = true;
  answer.display = ask.display;
  answer.displays = checked->displays;

  answer.pointer = pointer;

  // 9. Unchanged.
  if (encoded.same) {
    if (!service.host->remote_access_active() || !service.host->view_open(ask.view_id)) {
      log::info(kTarget, "event=away_picture outcome=view_gone");
      return;
    }
    remember_picture(service.service_number, ask.view_id, ask.seq, key, *encoded.signature);
    answer.same = true;
    answer.took = protocol::AwayTook{
        .wait = wait_ms, .settle = settle_ms, .capture = capture_ms, .encode = 0};
    sink.queue_message(std::move(answer));
    (void)timing_map(service).add_picture(
        ask.view_id,
        PictureTiming{.capture_ms = capture_ms, .settle_ms = settle_ms, .input_wait_ms = wait_ms});
    log::info(kTarget,
              "event=away_picture outcome=same capture_ms={} settle_ms={} input_wait_ms={}",
              capture_ms, settle_ms, wait_ms);
    return;
  }

  // 10. A JPEG, sealed with the view key.
  if (!encoded.jpeg) return answer_failed(sink, ask);
  const auto view = view_now();
  if (!view) {
    log::info(kTarget, "event=away_picture outcome=view_gone");
    return;
  }
  if (!full)
    remember_picture(service.service_number, ask.view_id, ask.seq, key, *encoded.signature);
  auto sealed =
      seal(view->view_key, picture_associated_data(ask.view_id, ask.seq), encoded.jpeg->jpeg);
  if (!sealed) return answer_failed(sink, ask);
  const std::uint64_t bytes = sealed->sealed.size();
  answer.width = encoded.jpeg->width;
  answer.height = encoded.jpeg->height;
  answer.nonce = std::move(sealed->nonce);
  answer.sealed = std::move(sealed->sealed);
  answer.took = protocol::AwayTook{
      .wait = wait_ms, .settle = settle_ms, .capture = capture_ms, .encode = encode_ms};
  encoded.jpeg.reset();
  sink.queue_message(std::move(answer));
  // 11.
  (void)timing_map(service).add_picture(ask.view_id, PictureTiming{.capture_ms = capture_ms,
                                                                   .settle_ms = settle_ms,
                                                                   .input_wait_ms = wait_ms,
                                                                   .encode_ms = encode_ms,
                                                                   .bytes = bytes});
  log::info(kTarget,
            "event=away_picture outcome=sent bytes={} capture_ms={} encode_ms={} settle_ms={} "
            "input_wait_ms={}",
            bytes, capture_ms, encode_ms, settle_ms, wait_ms);
}

}  // namespace zuli
