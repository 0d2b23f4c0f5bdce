// The whole slide picture road (shrink to 1280, fit into the slide budget at
// the slide level, base64, write the "slide_picture" frame) against
// TurboJPEG's bare encode of the same picture at the same output size and
// quality (a reused handle and buffer: the encoder alone). Likewise the whole
// remote picture road (capture from a grabber that copies the desktop,
// pre-scale, signature, fit at the still-picture level, seal with the view
// key, base64, write the "away_picture" frame) against the bare encode of the
// picture it ends with. Sources: a 1920x1080 and a 3840x2160 synthetic
// desktop, one photo-like, one text-like and one grainy photo that needs the
// slide road's second step. Prints the time ratios pipeline / bare encode at
// the end.
#include "../ratio_reporter.hpp"
#include "input_clock/input_clock.hpp"
#include "message_sink/message_sink.hpp"
#include "picture/picture.hpp"
#include "protocol/message.hpp"
#include "remote_access/picture/away_picture.hpp"
#include "remote_access/view_timing/view_timing.hpp"
#include "screen_capture/screen_grabber.hpp"
#include "util/base64.hpp"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zuli;

struct Lcg {
  std::uint32_t state = 2024;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

// Soft gradients, a few large shaded discs and a little sensor noise.
ScreenPicture photo_desktop(std::uint32_t w, std::uint32_t h) {
  ScreenPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * 4 * h)};
  Lcg rng;
  struct Disc {
    double x, y, r;
    int tint[3];
  };
  std::vector<Disc> discs;
  for (int i = 0; i < 12; ++i) {
    discs.push_back(
        {rng.next() % w * 1.0,
         rng.next() % h * 1.0,
         (rng.next() % (h / 4)) + h / 10.0,
         {int(rng.next() % 120) - 60, int(rng.next() % 120) - 60, int(rng.next() % 120) - 60}});
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      double c[3] = {40 + 150.0 * x / w, 60 + 120.0 * y / h, 180 - 100.0 * (x + y) / (w + h)};
      for (const Disc& d : discs) {
        const double dist = std::hypot(x - d.x, y - d.y);
        if (dist < d.r) {
          const double shade = 1.0 - dist / d.r;
          for (int k = 0; k < 3; ++k) c[k] += d.tint[k] * shade;
        }
      }
      std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 4];
      for (int k = 0; k < 3; ++k) {
        const int noise = static_cast<int>(rng.next() >> 28) - 8;
        px[k] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(c[k]) + noise, 0, 255));
      }
      px[3] = 255;
    }
  }
  return p;
}

// The photo-like desktop under heavy film grain, as a high-ISO photo of
// gravel or foliage: clumps the size of a pixel at 1280 px wide carry strong
// light and colour noise that shrinking does not average away, so that the
// slide road's first quality step does not fit and it ends on a later one.
ScreenPicture grain_desktop(std::uint32_t w, std::uint32_t h) {
  ScreenPicture p = photo_desktop(w, h);
  auto mix = [](std::uint32_t v) {
    v = (v ^ (v >> 16)) * 0x45d9f3bu;
    v = (v ^ (v >> 16)) * 0x45d9f3bu;
    return v ^ (v >> 16);
  };
  constexpr int kLight = 200;
  constexpr int kColour = 160;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t clump = mix((x * 1280 / w) * 73856093u ^ (y * 1280 / w) * 19349663u);
      const int light = static_cast<int>(clump >> 24) * kLight / 128 - kLight;
      std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 4];
      for (std::uint32_t k = 0; k < 3; ++k) {
        const int colour = static_cast<int>(mix(clump + k + 1) >> 24) * kColour / 128 - kColour;
        px[k] = static_cast<std::uint8_t>(std::clamp(px[k] + light + colour, 0, 255));
      }
    }
  }
  return p;
}

// A light desktop with a dark taskbar, two windows with title bars and lines
// of small dark glyphs (7x9 cells from a random bitmap per letter) on white.
ScreenPicture text_desktop(std::uint32_t w, std::uint32_t h) {
  ScreenPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * 4 * h)};
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 4];
    px[0] = r;
    px[1] = g;
    px[2] = b;
    px[3] = 255;
  };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) put(x, y, 58, 110, 165);  // wallpaper
  const std::uint32_t scale = h / 1080;                             // 1 or 2
  const std::uint32_t bar = 40 * scale;
  for (std::uint32_t y = h - bar; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) put(x, y, 32, 32, 36);
  Lcg rng;
  std::uint64_t glyphs[64];
  for (auto& g : glyphs) g = (std::uint64_t{rng.next()} << 32) | rng.next();
  struct Window {
    std::uint32_t x0, y0, x1, y1;
  };
  const Window windows[] = {{w / 20, h / 20, w * 11 / 20, h * 17 / 20},
                            {w / 2, h / 8, w * 19 / 20, h * 7 / 8}};
  for (const Window& win : windows) {
    for (std::uint32_t y = win.y0; y < win.y1; ++y)
      for (std::uint32_t x = win.x0; x < win.x1; ++x) put(x, y, 255, 255, 255);
    for (std::uint32_t y = win.y0; y < win.y0 + 30 * scale; ++y)
      for (std::uint32_t x = win.x0; x < win.x1; ++x) put(x, y, 225, 228, 235);
    const std::uint32_t cell_w = 8 * scale, cell_h = 18 * scale;
    for (std::uint32_t ty = win.y0 + 40 * scale; ty + cell_h < win.y1; ty += cell_h) {
      std::uint32_t line_end = win.x1 - 10 * scale - (rng.next() % ((win.x1 - win.x0) / 3));
      for (std::uint32_t tx = win.x0 + 10 * scale; tx + cell_w < line_end; tx += cell_w) {
        const std::uint32_t letter = rng.next() % 70;
        if (letter >= 64) continue;  // a space
        const std::uint64_t bits = glyphs[letter];
        for (std::uint32_t gy = 0; gy < 9; ++gy)
          for (std::uint32_t gx = 0; gx < 6; ++gx)
            if (bits >> (gy * 6 + gx) & 1)
              for (std::uint32_t sy = 0; sy < scale; ++sy)
                for (std::uint32_t sx = 0; sx < scale; ++sx)
                  put(tx + gx * scale + sx, ty + gy * scale + sy, 20, 20, 24);
      }
    }
  }
  return p;
}

struct Case {
  ScreenPicture source;
  ScaledPicture scaled;  // at 1280, the slide level's first side
  PictureStep step{};    // the step the pipeline ends on
  std::size_t jpeg_bytes = 0;
  PictureStep remote_step{};  // the step the remote pipeline ends on
  std::size_t remote_jpeg_bytes = 0;
};

const Case& the_case(std::int64_t size, std::int64_t kind) {
  static std::map<std::int64_t, Case> cases;
  const std::int64_t key = size * 3 + kind;
  auto it = cases.find(key);
  if (it != cases.end()) return it->second;
  const std::uint32_t w = size == 0 ? 1920 : 3840, h = size == 0 ? 1080 : 2160;
  Case c;
  c.source = kind == 0 ? photo_desktop(w, h) : kind == 1 ? text_desktop(w, h) : grain_desktop(w, h);
  c.scaled = scale_to_side(c.source, 1280).value();
  for (const PictureStep& step : kPictureLevels[2]) {
    auto jpeg = encode_jpeg(scale_to_side(c.source, step.side).value(), step.quality).value();
    c.step = step;
    c.jpeg_bytes = jpeg.size();
    if (jpeg.size() <= kSlidePictureBudget) break;
  }
  for (const PictureStep& step : kPictureLevels[0]) {
    auto jpeg = encode_jpeg(scale_to_side(c.source, step.side).value(), step.quality).value();
    c.remote_step = step;
    c.remote_jpeg_bytes = jpeg.size();
    if (jpeg.size() <= kRemotePictureBudget) break;
  }
  return cases.emplace(key, std::move(c)).first->second;
}

void label(benchmark::State& state, const Case& c) {
  state.SetLabel(std::to_string(c.step.side) + " px q" + std::to_string(c.step.quality) + ", " +
                 std::to_string(c.jpeg_bytes) + " B jpeg");
}

void pipeline(benchmark::State& state) {
  const Case& c = the_case(state.range(0), state.range(1));
  std::uint32_t seq = 0;
  for (auto _ : state) {
    auto scaled = scale_to_side(c.source, 1280);
    if (!scaled) return state.SkipWithError("scale failed");
    auto fitted = fit_picture(c.source, std::move(*scaled), kSlidePictureBudget, std::nullopt, 2);
    if (!fitted) return state.SkipWithError("nothing fits");
    protocol::SlidePicture picture;
    picture.seq = ++seq;
    picture.ok = true;
    picture.width = fitted->width;
    picture.height = fitted->height;
    picture.jpeg = base64_encode(std::as_bytes(std::span(fitted->jpeg)));
    auto frame = protocol::write_message(protocol::Message(std::move(picture)));
    if (!frame) return state.SkipWithError("frame not written");
    benchmark::DoNotOptimize(frame->data());
  }
  label(state, c);
}

// A grabber that copies the desktop, as a capture does.
class CopyGrabber final : public ScreenGrabber {
 public:
  explicit CopyGrabber(const ScreenPicture& desktop) : desktop_(desktop) {}
  CaptureResult capture_region(const DisplayRect&) const override { return desktop_; }

 private:
  const ScreenPicture& desktop_;
};

// One display, one open view with a fixed key.
class BenchHost final : public AppHost {
 public:
  BenchHost(std::uint32_t w, std::uint32_t h) : rect_{0, 0, double(w), double(h)} {
    for (std::size_t i = 0; i < view_.view_key.size(); ++i)
      view_.view_key.span()[i] = std::uint8_t(i);
    view_.view_id = "4f1b2a6e-8c3d-4e5f-9a7b-1c2d3e4f5a6b";
  }
  bool remote_access_active() const override { return true; }
  std::optional<OpenViewCopy> open_view_copy(std::string_view) const override { return view_; }
  bool view_open(std::string_view) const override { return true; }
  bool touch_open_view(std::string_view, Clock::Mono) const override { return true; }
  bool desktop_locked() const override { return false; }
  bool answers_true() const override { return true; }
  std::optional<DesktopPoint> cursor_position() const override { return std::nullopt; }
  std::vector<DisplayRect> current_display_rects() const override { return {rect_}; }
  std::vector<DisplayRect> all_display_rects() const override { return {rect_}; }
  const std::string& view_id() const { return view_.view_id; }

 private:
  DisplayRect rect_;
  OpenViewCopy view_;
};

// Writes each answer as the frame the relay link would send.
class FrameSink final : public MessageSink {
 public:
  void queue_message(protocol::Message message) override {
    auto frame = protocol::write_message(message);
    ok = frame.has_value() && message.get_if<protocol::AwayPicture>()->ok;
    if (frame) benchmark::DoNotOptimize(frame->data());
  }
  void forward_to_ui(const protocol::Message&) override {}
  bool ok = false;
};

void remote_pipeline(benchmark::State& state) {
  const Case& c = the_case(state.range(0), state.range(1));
  auto host = std::make_shared<BenchHost>(c.source.width, c.source.height);
  ViewTimingMap timings;
  PictureService service;
  service.grabber = std::make_shared<CopyGrabber>(c.source);
  service.host = host;
  service.input_clock =
      std::make_shared<InputClock>(std::make_shared<InputClockState>(system_clock()));
  service.timings = &timings;
  FrameSink sink;
  protocol::AwayPictureAsk ask;
  ask.view_id = host->view_id();
  for (auto _ : state) {
    ++ask.seq;
    serve_picture_ask(service, sink, ask);
    if (!sink.ok) return state.SkipWithError("no picture");
  }
  state.SetLabel(std::to_string(c.remote_step.side) + " px q" +
                 std::to_string(c.remote_step.quality) + ", " +
                 std::to_string(c.remote_jpeg_bytes) + " B jpeg");
}

// TurboJPEG alone on the picture the pipeline ends with: the handle and an
// output buffer of the largest size are made once.
void bare_encode_at(benchmark::State& state, const Case& c, PictureStep step) {
  const ScaledPicture input = scale_to_side(c.source, step.side).value();
  tjhandle handle = tjInitCompress();
  unsigned long capacity =
      tjBufSize(static_cast<int>(input.width), static_cast<int>(input.height), TJSAMP_420);
  unsigned char* buffer = tjAlloc(static_cast<int>(capacity));
  for (auto _ : state) {
    unsigned long size = capacity;
    if (tjCompress2(handle, input.pixels.data(), static_cast<int>(input.width), 0,
                    static_cast<int>(input.height), TJPF_RGB, &buffer, &size, TJSAMP_420,
                    step.quality, TJFLAG_NOREALLOC) != 0) {
      state.SkipWithError("tjCompress2 failed");
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
  tjFree(buffer);
  tjDestroy(handle);
}

void bare_encode(benchmark::State& state) {
  const Case& c = the_case(state.range(0), state.range(1));
  bare_encode_at(state, c, c.step);
  label(state, c);
}

void remote_bare_encode(benchmark::State& state) {
  const Case& c = the_case(state.range(0), state.range(1));
  bare_encode_at(state, c, c.remote_step);
}

// The pieces, to see where the time goes.
void scale_only(benchmark::State& state) {
  const Case& c = the_case(state.range(0), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(scale_to_side(c.source, 1280));
}

void base64_only(benchmark::State& state) {
  const Case& c = the_case(state.range(0), state.range(1));
  const auto jpeg =
      encode_jpeg(scale_to_side(c.source, c.step.side).value(), c.step.quality).value();
  for (auto _ : state) benchmark::DoNotOptimize(base64_encode(std::as_bytes(std::span(jpeg))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * jpeg.size()));
}

// The remote road's own pieces: the grabber's copy and the unchanged-picture
// signature of the pre-scaled picture.
void capture_only(benchmark::State& state) {
  const Case& c = the_case(state.range(0), state.range(1));
  const CopyGrabber grabber(c.source);
  for (auto _ : state) benchmark::DoNotOptimize(grabber.capture_region({}));
}

void signature_only(benchmark::State& state) {
  const Case& c = the_case(state.range(0), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(picture_signature(c.scaled));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.scaled.pixels.size()));
}

void cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"4k", "source"});  // source: 0 photo, 1 text, 2 grain
  for (int size = 0; size < 2; ++size)
    for (int kind = 0; kind < 3; ++kind) b->Args({size, kind});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(pipeline)->Apply(cases);
BENCHMARK(bare_encode)->Apply(cases);
BENCHMARK(remote_pipeline)->Apply(cases);
BENCHMARK(remote_bare_encode)->Apply(cases);
BENCHMARK(scale_only)->Apply(cases);
BENCHMARK(base64_only)->Apply(cases);
BENCHMARK(capture_only)->Apply(cases);
BENCHMARK(signature_only)->Apply(cases);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zuli::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* names[] = {"1080p photo", "1080p text", "1080p grain",
                         "4k photo",    "4k text",    "4k grain"};
  const char* args[] = {"4k:0/source:0", "4k:0/source:1", "4k:0/source:2",
                        "4k:1/source:0", "4k:1/source:1", "4k:1/source:2"};
  const char* roads[][3] = {{"slide", "pipeline/", "bare_encode/"},
                            {"remote", "remote_pipeline/", "remote_bare_encode/"}};
  for (const auto& road : roads) {
    for (int i = 0; i < 6; ++i) {
      auto a = reporter.ns_per_iteration.find(std::string(road[1]) + args[i]);
      auto b = reporter.ns_per_iteration.find(std::string(road[2]) + args[i]);
      if (a == reporter.ns_per_iteration.end() || b == reporter.ns_per_iteration.end()) continue;
      std::printf("%-6s %-12s pipeline / bare encode = %5.2fx (target 1.30x)\n", road[0], names[i],
                  a->second / b->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
