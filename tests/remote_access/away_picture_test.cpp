// Remote screen pictures: the checks, cropping, the unchanged-picture memory,
// sealed answers and the one-slot mailbox, over a synthetic grabber.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "away_fixture.hpp"
#include "fake_app_host.hpp"
#include "input_clock/input_clock.hpp"
#include "remote_access/crypto/away_keys.hpp"
#include "remote_access/picture/away_picture.hpp"
#include "remote_access/view_timing/view_timing.hpp"
#include "screen_capture/screen_grabber.hpp"
#include "support/hang_bound.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using protocol::AwayPictureAsk;
using protocol::AwayRegion;
using protocol::PictureReason;
using test_support::FakeAppHost;
using test_support::RecordingSink;

// A desktop whose pixels follow the capture rectangle and a frame number;
// `on_capture` runs inside each capture.
class SyntheticGrabber final : public ScreenGrabber {
 public:
  // Runs the hook before the failure checks, so a test can change the host mid-capture. It fails
  // when `fail` is set or when `capture_area` yields no area. Otherwise it fills a
  // 4-byte-per-pixel picture and counts the capture; `captures` is mutable because the override is
  // const.
  CaptureResult capture_region(const DisplayRect& rect) const override {
    if (on_capture) on_capture();
    if (fail) return std::unexpected(CaptureFailure{});
    auto area = capture_area(rect);
    if (!area) return std::unexpected(CaptureFailure{});
    ScreenPicture p{std::uint32_t(area->width), std::uint32_t(area->height), {}};
    // Rows are tightly packed: width * 4 bytes per row, `height` rows, with no padding.
    p.pixels.resize(std::size_t(p.width) * 4 * p.height);
    for (std::uint32_t y = 0; y < p.height; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x) {
        std::uint8_t* px = &p.pixels[(std::size_t(y) * p.width + x) * 4];
        // The uint8 cast wraps `frame * 40`, so moving from frame 0 to 1 shifts every
        // first-channel byte by 40 and any picture signature changes.
        px[0] = std::uint8_t(x / 8 + frame * 40);
        px[1] = std::uint8_t(y / 8);
        px[2] = std::uint8_t((x + y) / 16);
        // The fourth byte is always 255, so it carries no position or frame information.
        px[3] = 255;
      }
    ++captures;
    return p;
  }
  std::function<void()> on_capture;
  bool fail = false;
  int frame = 0;
  mutable int captures = 0;
};

// The reference SipHash-1-3 of a byte string with the zero key.
std::uint64_t reference_siphash13(const std::vector<std::uint8_t>& m) {
  // `b` is 13, 16, 17, 21 or 32 here, never 0 or 64, so neither shift reaches the full word width.
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  // One SipRound over the shared four-word state, captured by reference so each call advances it.
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  const std::size_t n = m.size();
  // Each full 8-byte block is read little-endian, folded into v3, compressed with a single round
  // (the "1" of 1-3), then folded into v0.
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    for (int k = 0; k < 8; ++k) word |= std::uint64_t{m[i + k]} << (8 * k);
    v3 ^= word, round(), v0 ^= word;
  }
  // The final word puts the length mod 256 in its top byte and the 0 to 7 leftover bytes below it.
  // For the 53-byte signature input, that is six full blocks, five leftover bytes and a top byte
  // of 53.
  std::uint64_t last = std::uint64_t(n & 0xff) << 56;
  for (std::size_t k = 0; k < n % 8; ++k) last |= std::uint64_t{m[n - n % 8 + k]} << (8 * k);
  v3 ^= last, round(), v0 ^= last;
  // Finalisation flips the low byte of v2, then runs three rounds (the "3" of 1-3) before folding
  // all four words together.
  v2 ^= 0xff;
  round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Defaults to "view-1", the only view the fixture opens, so an ask passes the view check unless a
// test names another.
AwayPictureAsk ask(std::uint32_t seq, std::string view = "view-1") {
  AwayPictureAsk a;
  a.seq = seq;
  a.view_id = std::move(view);
  return a;
}

class AwayPictureTest : public ::testing::Test {
 protected:
  // Sets up one open view with a non-zero key and two displays, then builds the service over the
  // synthetic grabber and the manual clock, so no test waits on real time.
  AwayPictureTest() {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(i * 7 + 1);
    host->open_view("view-1", key);
    // Display 0 is 640 x 360 at the origin; display 1 is 320 x 200 just to its right at (640, 0).
    host->set_displays({{0, 0, 640, 360}, {640, 0, 320, 200}});
    auto input = std::make_shared<InputClock>(std::make_shared<InputClockState>(clock));
    service = make_picture_service(grabber, host, input);
    service->clock = clock;
    service->timings = &timings;
    // Replaces thread creation. The `while_spawning` hook runs at most once, because `exchange`
    // clears it first, so a nested queue call inside the hook does not rerun it. The spawn then
    // either refuses or stores the body unrun, for a test to call by hand.
    service->spawn = [this](std::function<void()> body) {
      if (auto hook = std::exchange(while_spawning, nullptr)) hook();
      if (!spawn_ok) return false;
      bodies.push_back(std::move(body));
      return true;
    };
    // Begins a timing record for the view so served pictures are counted, and `timings.take` can
    // read them back.
    timings.begin("view-1");
  }

  // The answers, each parsed.
  std::vector<json::Value> answers() {
    std::vector<json::Value> out;
    for (const auto& text : sink->sent()) out.push_back(json::parse(text).value());
    return out;
  }
  // Rebuilds the view key from the fixture bytes, and the associated data from the answer's own
  // view id and seq. It returns an empty vector when opening fails, so the size assertions catch a
  // bad seal.
  std::vector<std::uint8_t> open_picture(const json::Value& answer) {
    const SecretKey view_key{std::span<const std::uint8_t, 32>(key)};
    const auto plain = open_seal(
        view_key,
        picture_associated_data(answer.find("view_id")->as_string(), answer.find("seq")->as_u64()),
        answer.find("nonce")->as_string(), answer.find("sealed")->as_string());
    if (!plain) return {};
    return {plain->span().begin(), plain->span().end()};
  }
  // Serves on the calling thread, bypassing the mailbox and the spawn hook.
  void serve(const AwayPictureAsk& a) { serve_picture_ask(*service, *sink, a); }

  log::Capture logs;
  std::array<std::uint8_t, 32> key{};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeAppHost> host = std::make_shared<FakeAppHost>();
  std::shared_ptr<SyntheticGrabber> grabber = std::make_shared<SyntheticGrabber>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  ViewTimingMap timings{clock};
  std::shared_ptr<PictureService> service;
  bool spawn_ok = true;
  std::function<void()> while_spawning;
  std::vector<std::function<void()>> bodies;
};

TEST_F(AwayPictureTest, ChecksRefuseInTheirOrder) {
  auto check = [&](const AwayPictureAsk& a) {
    // Each call checks against the current host state at the manual clock's time, so the host
    // setters below change the outcome.
    return check_picture_ask(*host, a, true, clock->now());
  };
  AwayPictureAsk second = ask(1);
  second.display = 1;
  // Index 1 selects the second rectangle, and the reported count covers both displays.
  EXPECT_EQ(check(second)->display, (DisplayRect{640, 0, 320, 200}));
  EXPECT_EQ(check(second)->displays, 2u);
  AwayPictureAsk third = ask(1);
  third.display = 2;
  // With two displays, index 2 is past the end.
  EXPECT_EQ(check(third).error(), PictureReason::NoDisplay);
  EXPECT_EQ(check(ask(1, "view-2")).error(), PictureReason::NotOpen);

  auto with_region = [](AwayRegion r, bool full = false) {
    AwayPictureAsk a = ask(1);
    a.region = r;
    if (full) a.full = true;
    return a;
  };
  // 0.5 + 0.5000005 overshoots 1 by 5e-7 and is accepted, while the y case below overshoots by
  // 2e-6 and is refused. The edge tolerance lies between those two values.
  EXPECT_TRUE(check(with_region({0.5, 0, 0.5000005, 1})).has_value());
  // A region starting at x = 1.0 covers nothing; zero width and NaN fail the same way.
  EXPECT_EQ(check(with_region({1.0, 0, 0.1, 1})).error(), PictureReason::Failed);
  EXPECT_EQ(check(with_region({0, 0, 0, 1})).error(), PictureReason::Failed);
  EXPECT_EQ(check(with_region({0, NAN, 0.1, 0.1})).error(), PictureReason::Failed);
  EXPECT_EQ(check(with_region({0, 0.5, 0.1, 0.500002})).error(), PictureReason::Failed);
  // With `full` set, the region is not checked at all, so even an empty one passes.
  EXPECT_TRUE(check(with_region({1.0, 0, 0.1, 1}, true)).has_value());  // full ignores it

  // Earlier checks win over later ones.
  host->set_screen_permission(false);
  EXPECT_EQ(check(third).error(), PictureReason::NoPermission);
  host->set_locked(true);
  EXPECT_EQ(check(third).error(), PictureReason::Locked);
  host->set_active(false);
  EXPECT_EQ(check(third).error(), PictureReason::NotOpen);

  host->set_active(true);
  host->set_locked(false);
  host->set_screen_permission(true);
  // Twenty displays are reported as 16, so the count is capped there.
  host->set_displays(std::vector<DisplayRect>(20, DisplayRect{0, 0, 100, 100}));
  EXPECT_EQ(check(ask(1))->displays, 16u);
}

TEST(CropPicture, CutsTheCoveredPixels) {
  // 1920 x 1080 with 4 bytes per pixel; channel 0 holds the column mod 256 and channel 1 the row
  // mod 256, so a crop's first pixel reveals its origin.
  ScreenPicture p{1920, 1080, std::vector<std::uint8_t>(std::size_t{1920} * 4 * 1080)};
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    const std::size_t pixel = i / 4;
    p.pixels[i] = std::uint8_t(pixel % 1920);
    p.pixels[i + 1] = std::uint8_t(pixel / 1920);
  }
  // 0.1 of 1920 is 192 and 0.1 of 1080 is 108.
  auto tenth = crop_picture(p, {0, 0, 0.1, 0.1});
  ASSERT_TRUE(tenth.has_value());
  EXPECT_EQ(tenth->width, 192u);
  EXPECT_EQ(tenth->height, 108u);
  // 0.5000005 * 1920 = 960.00096 still gives 960 columns. The origin is column 960 and row 0.25 *
  // 1080 = 270, with 540 rows.
  auto half = crop_picture(p, {0.5, 0.25, 0.5000005, 0.5});
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->width, 960u);
  EXPECT_EQ(half->height, 540u);
  // The first byte is column 960 mod 256 = 192; the next byte is row 270 wrapped to 14.
  EXPECT_EQ(half->pixels[0], std::uint8_t(960 % 256));
  EXPECT_EQ(half->pixels[1], std::uint8_t(270));
  // A sliver narrower than a pixel still keeps one.
  EXPECT_EQ(crop_picture(p, {0.9999999, 0, 0.0000001, 1})->width, 1u);
  // One byte short of width * height * 4, so the buffer no longer matches its size and the crop is
  // refused.
  p.pixels.pop_back();
  EXPECT_FALSE(crop_picture(p, {0, 0, 0.1, 0.1}).has_value());
}

TEST(PictureSignature, IsSipHashOneThreeOfSizeAndPixels) {
  // 5 x 3 with 45 bytes, so three bytes per pixel.
  ScaledPicture p{5, 3, std::vector<std::uint8_t>(45), 5};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = std::uint8_t(i * 13);
  // The signature input is the width and height as 4-byte little-endian words, then the pixels: 8
  // + 45 = 53 bytes.
  std::vector<std::uint8_t> bytes{5, 0, 0, 0, 3, 0, 0, 0};
  bytes.insert(bytes.end(), p.pixels.begin(), p.pixels.end());
  EXPECT_EQ(picture_signature(p), reference_siphash13(bytes));
  // The same pixels under swapped dimensions hash differently, because the size words lead the
  // input.
  ScaledPicture turned{3, 5, p.pixels, 5};
  EXPECT_NE(picture_signature(turned), picture_signature(p));
}

TEST(SamePictureMemory, KeepsTheLastEightPicturesOfAView) {
  // The picture memory is shared across services, so it is cleared before counting entries.
  test_support::reset_away_records();
  const PictureKey key{
      .region = AwayRegion{0, 0, 0.5, 0.5}, .fit = std::nullopt, .display = 0, .live = false};
  // Nine seqs go into a memory that keeps eight, so seq 1, the oldest, is dropped.
  for (std::uint64_t seq = 1; seq <= 9; ++seq) remember_picture(900, "view-m", seq, key, 77);
  EXPECT_FALSE(picture_unchanged(900, "view-m", 1, key, 77));
  for (std::uint64_t seq = 2; seq <= 9; ++seq)
    EXPECT_TRUE(picture_unchanged(900, "view-m", seq, key, 77)) << seq;
  // Another service, view, signature or key is not the same picture.
  EXPECT_FALSE(picture_unchanged(901, "view-m", 9, key, 77));
  EXPECT_FALSE(picture_unchanged(900, "view-n", 9, key, 77));
  EXPECT_FALSE(picture_unchanged(900, "view-m", 9, key, 78));
  PictureKey other = key;
  // -0.0 equals 0.0 in value, so a mismatch here shows the key is compared bit by bit.
  other.region->x = -0.0;  // equal in value, not in bits
  EXPECT_FALSE(picture_unchanged(900, "view-m", 9, other, 77));
  // A seq remembered again replaces its entry.
  remember_picture(900, "view-m", 9, key, 79);
  EXPECT_TRUE(picture_unchanged(900, "view-m", 2, key, 77));
  EXPECT_TRUE(picture_unchanged(900, "view-m", 9, key, 79));
  // Forgetting works per view id and clears every seq of it.
  forget_remembered_pictures("view-m");
  EXPECT_FALSE(picture_unchanged(900, "view-m", 9, key, 79));
  // The reset for tests forgets every view of every service.
  remember_picture(900, "view-m", 1, key, 77);
  remember_picture(901, "view-n", 1, key, 77);
  reset_remembered_pictures_for_tests();
  EXPECT_FALSE(picture_unchanged(900, "view-m", 1, key, 77));
  EXPECT_FALSE(picture_unchanged(901, "view-n", 1, key, 77));
}

TEST_F(AwayPictureTest, ASentPictureOpensWithTheViewKey) {
  AwayPictureAsk a = ask(4);
  // Display 1 is 320 x 200, so the picture comes at its native size. No cursor is set, so the
  // answer carries no pointer.
  a.display = 1;
  serve(a);
  auto sent = answers();
  ASSERT_EQ(sent.size(), 1u);
  const json::Value& answer = sent[0];
  ASSERT_TRUE(answer.find("ok")->as_bool()) << json::write(answer);
  EXPECT_EQ(answer.find("display")->as_u64(), 1u);
  EXPECT_EQ(answer.find("displays")->as_u64(), 2u);
  EXPECT_EQ(answer.find("width")->as_u64(), 320u);
  EXPECT_EQ(answer.find("height")->as_u64(), 200u);
  EXPECT_EQ(answer.find("same"), nullptr);
  EXPECT_EQ(answer.find("pointer"), nullptr);
  const auto jpeg = open_picture(answer);
  ASSERT_GE(jpeg.size(), 4u);
  // The plaintext starts with the JPEG start-of-image marker.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // The seal is bound to the view id and seq.
  const SecretKey view_key{std::span<const std::uint8_t, 32>(key)};
  // The same nonce and ciphertext fail to open under seq 5, so the seq is part of what the seal
  // authenticates.
  EXPECT_FALSE(open_seal(view_key, picture_associated_data("view-1", 5),
                         answer.find("nonce")->as_string(), answer.find("sealed")->as_string())
                   .has_value());
  const auto record = timings.take("view-1");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pictures, 1u);
  // The timing record logs the length of the sealed text as sent.
  EXPECT_EQ(record->bytes.front(), answer.find("sealed")->as_string().size());
  EXPECT_TRUE(logs.contains("event=away_picture outcome=sent bytes="));
}

TEST_F(AwayPictureTest, AnUnchangedPictureIsAnsweredSame) {
  AwayPictureAsk first = ask(1);
  // The region spans the middle half of display 0: 0.5 * 640 = 320 pixels wide.
  first.region = AwayRegion{0.25, 0.25, 0.5, 0.5};
  first.fit = protocol::AwayFit{200, 0};  // a 0 side: no fit box
  serve(first);
  AwayPictureAsk again = first;
  again.seq = 2;
  // `have = 1` says the asker holds seq 1's picture. The first ask's zero-sided fit and this ask's
  // missing fit lead to a matching key, so the unchanged screen is answered "same".
  again.have = 1;
  again.fit = std::nullopt;
  serve(again);
  AwayPictureAsk live = again;
  live.seq = 3;
  // A live ask has a different key from the held picture, so a full picture is sealed again.
  live.live = true;
  serve(live);
  AwayPictureAsk changed = again;
  changed.seq = 4;
  changed.have = 2;
  // Frame 1 changes every pixel, so the signature differs from seq 2's and the picture is sent.
  grabber->frame = 1;
  serve(changed);

  auto sent = answers();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].find("width")->as_u64(), 320u);
  // A "same" answer carries the checks' result and timings but no picture fields. All timings read
  // 0 because the manual clock never moved.
  EXPECT_EQ(json::write(sent[1]),
            R"({"type":"away_picture","seq":2,"view_id":"view-1","ok":true,"display":0,)"
            R"("displays":2,"took":{"wait":0,"settle":0,"capture":0,"encode":0},"same":true})");
  EXPECT_NE(sent[2].find("sealed"), nullptr) << "live differs from the picture held";
  EXPECT_NE(sent[3].find("sealed"), nullptr) << "the screen changed";
  EXPECT_TRUE(logs.contains("event=away_picture outcome=same capture_ms=0"));
}

// A host that knows the pointer puts it on sent and unchanged answers, as
// fractions of the pictured display; a point off that display gives none.
TEST_F(AwayPictureTest, AKnownPointerOnThePicturedDisplayTravelsAsFractions) {
  // (720 - 640) / 320 = 0.25 and 50 / 200 = 0.25.
  host->set_cursor(DesktopPoint{720, 50});  // display 1 is 320 x 200 at (640, 0)
  AwayPictureAsk first = ask(1);
  first.display = 1;
  serve(first);
  AwayPictureAsk again = first;
  again.seq = 2;
  again.have = 1;
  serve(again);
  // The pointer moves onto display 0 while display 1 is pictured, so seq 3 is still "same" but
  // carries no pointer.
  host->set_cursor(DesktopPoint{100, 50});  // on display 0
  again.seq = 3;
  again.have = 2;
  serve(again);

  auto sent = answers();
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i : {0u, 1u}) {
    const json::Value* pointer = sent[i].find("pointer");
    ASSERT_NE(pointer, nullptr) << i;
    EXPECT_EQ(pointer->find("x")->as_number(), 0.25) << i;
    EXPECT_EQ(pointer->find("y")->as_number(), 0.25) << i;
  }
  EXPECT_NE(sent[0].find("sealed"), nullptr);
  EXPECT_NE(sent[1].find("same"), nullptr);
  EXPECT_NE(sent[2].find("same"), nullptr);
  EXPECT_EQ(sent[2].find("pointer"), nullptr);
}

TEST(PointerOnDisplay, InsideGivesFractionsAnythingElseNone) {
  // This display spans x from -100 to 100 and y from 50 to 150.
  const DisplayRect display{-100, 50, 200, 100};
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<DesktopPoint> point;
    DisplayRect display;
    std::optional<protocol::AwayPointerAt> pointer;
  };
  // Worked cases: (0, 100) gives 100/200 and 50/100, that is 0.5 and 0.5. (99.5, 149.5) gives
  // 199.5/200 = 0.9975 and 99.5/100 = 0.995. Non-finite points or rectangles, a zero-width display
  // and an unknown point all give none.
  const Case cases[] = {
      {DesktopPoint{-100, 50}, display, protocol::AwayPointerAt{0, 0}},
      {DesktopPoint{0, 100}, display, protocol::AwayPointerAt{0.5, 0.5}},
      {DesktopPoint{99.5, 149.5}, display, protocol::AwayPointerAt{0.9975, 0.995}},
      {DesktopPoint{100, 100}, display, std::nullopt},  // the right edge is outside
      {DesktopPoint{0, 150}, display, std::nullopt},    // so is the bottom edge
      {DesktopPoint{-100.5, 100}, display, std::nullopt},
      {DesktopPoint{NAN, 100}, display, std::nullopt},
      {DesktopPoint{0, inf}, display, std::nullopt},
      {DesktopPoint{0, 100}, DisplayRect{-100, 50, inf, 100}, std::nullopt},
      {DesktopPoint{0, 100}, DisplayRect{-100, NAN, 200, 100}, std::nullopt},
      {DesktopPoint{-100, 50}, DisplayRect{-100, 50, 0, 100}, std::nullopt},
      {std::nullopt, display, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto pointer = pointer_on_display(c.point, c.display);
    // Presence is compared first; values are compared only when both sides have one.
    EXPECT_EQ(pointer.has_value(), c.pointer.has_value());
    if (pointer && c.pointer) {
      EXPECT_EQ(*pointer, *c.pointer);
    }
  }
}

TEST_F(AwayPictureTest, FullDetailTakesTheWholeDisplayAndIsNeverSame) {
  AwayPictureAsk full = ask(1);
  full.full = true;
  // The small region is ignored under `full`: the answer is the whole 640-pixel display.
  full.region = AwayRegion{0, 0, 0.1, 0.1};
  serve(full);
  full.seq = 2;
  // Holding seq 1 still gets a full picture, because full detail never answers "same".
  full.have = 1;
  serve(full);
  auto sent = answers();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& answer : sent) {
    EXPECT_EQ(answer.find("width")->as_u64(), 640u);
    EXPECT_EQ(answer.find("same"), nullptr);
  }
}

TEST_F(AwayPictureTest, FailuresAndAViewThatEndsMeanwhile) {
  grabber->fail = true;
  serve(ask(1));
  grabber->fail = false;
  // The view closes during the capture, so seq 2 gets no answer at all, only the view_gone log
  // line.
  grabber->on_capture = [this] { host->close_view(); };
  serve(ask(2));
  grabber->on_capture = nullptr;
  // By now the view is closed, so the checks refuse seq 3 as not_open before any capture.
  serve(ask(3));  // the view is gone before the capture
  auto sent = answers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::write(sent[0]),
            R"({"type":"away_picture","seq":1,"view_id":"view-1","ok":false,"reason":"failed"})");
  EXPECT_EQ(json::write(sent[1]),
            R"({"type":"away_picture","seq":3,"view_id":"view-1","ok":false,"reason":"not_open"})");
  EXPECT_THAT(logs.texts(log::Level::info, "zuli_desktop_lib::remote_access::picture"),
              ::testing::Contains("event=away_picture outcome=view_gone"));
}

TEST_F(AwayPictureTest, FullDetailStaysWithinTheByteBudget) {
  // Noise that no JPEG compresses well, on a 4K display.
  class NoiseGrabber final : public ScreenGrabber {
   public:
    CaptureResult capture_region(const DisplayRect&) const override {
      // A 3840 x 2160 picture filled from the top byte of a linear congruential generator, giving
      // near-random bytes that compress poorly.
      ScreenPicture p{3840, 2160, std::vector<std::uint8_t>(std::size_t{3840} * 4 * 2160)};
      std::uint32_t state = 1;
      for (auto& byte : p.pixels)
        byte = std::uint8_t((state = state * 1664525u + 1013904223u) >> 24);
      return p;
    }
  };
  service->grabber = std::make_shared<NoiseGrabber>();
  AwayPictureAsk full = ask(1);
  full.full = true;
  serve(full);
  auto sent = answers();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].find("ok")->as_bool()) << json::write(sent[0]).substr(0, 200);
  // Both the opened JPEG and the sealed text must fit their limits.
  EXPECT_LE(open_picture(sent[0]).size(), kRemotePictureBudget);
  EXPECT_LE(sent[0].find("sealed")->as_string().size(), 614'400u);
  // A width under 2560 shows the picture was scaled down at least once, because the larger sizes
  // were over budget.
  EXPECT_LT(sent[0].find("width")->as_u64(), 2560u) << "the first steps are over the budget";
}

TEST_F(AwayPictureTest, ANewerAskDisplacesTheWaitingOne) {
  // The first ask spawns a worker, held unrun in `bodies`.
  queue_picture_ask(service, sink, ask(1));
  ASSERT_EQ(bodies.size(), 1u);  // the worker started, not yet run
  queue_picture_ask(service, sink, ask(2));
  // Seq 3 displaces seq 2 from the single slot. Seq 2 is answered failed at once, and no second
  // worker is spawned.
  queue_picture_ask(service, sink, ask(3));
  EXPECT_EQ(bodies.size(), 1u);
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(json::write(answers()[0]),
            R"({"type":"away_picture","seq":2,"view_id":"view-1","ok":false,"reason":"failed"})");
  // The worker serves its own ask (seq 1), then takes seq 3 from the slot. It finds the slot empty
  // and clears `running`.
  bodies[0]();  // serves 1, then 3, then ends
  auto sent = answers();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].find("seq")->as_u64(), 1u);
  EXPECT_EQ(sent[2].find("seq")->as_u64(), 3u);
  EXPECT_FALSE(service->mailbox->running);

  // A refused ask starts no worker; when none can start, the ask and one
  // that came in meanwhile are answered failed.
  queue_picture_ask(service, sink, ask(4, "view-2"));
  spawn_ok = false;
  // Seq 6 is queued from inside the failed spawn for seq 5. Seq 6 waits in the slot, and when the
  // spawn fails, seq 5 and then seq 6 are answered failed, leaving the slot empty.
  while_spawning = [this] { queue_picture_ask(service, sink, ask(6)); };
  queue_picture_ask(service, sink, ask(5));
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_FALSE(service->mailbox->running);
  EXPECT_FALSE(service->mailbox->slot.has_value());
  sent = answers();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[3].find("reason")->as_string(), "not_open");
  EXPECT_EQ(json::write(sent[4]),
            R"({"type":"away_picture","seq":5,"view_id":"view-1","ok":false,"reason":"failed"})");
  EXPECT_EQ(json::write(sent[5]),
            R"({"type":"away_picture","seq":6,"view_id":"view-1","ok":false,"reason":"failed"})");
}

TEST_F(AwayPictureTest, TheWorkerWaitsForQueuedRemoteInputAndTheQuietTime) {
  // A fresh input clock on the manual clock, holding one pending remote input and a just-noted
  // input, both of which the worker must wait out.
  auto state = std::make_shared<InputClockState>(clock);
  service->input_clock = std::make_shared<InputClock>(state);
  state->add_pending_remote_input();
  state->note_input();
  std::thread worker([&] { serve(ask(1)); });
  // The clock moves only when told: each step of the worker's waiting is let
  // through once it sleeps (the deadline only bounds a hang).
  const bool answered = test_support::eventually(
      [&] {
        if (!sink->sent().empty()) return true;
        // Time moves only while the worker sleeps, in 10 ms steps. The 60 s deadline is real time
        // and only bounds a hang.
        if (clock->sleepers() > 0) clock->advance(10ms);
        return false;
      },
      60s);
  if (!answered) {
    ADD_FAILURE() << "the worker never answered";
    // Detaching lets the test end instead of blocking forever in `join`.
    worker.detach();
    return;
  }
  worker.join();
  auto sent = answers();
  ASSERT_EQ(sent.size(), 1u);
  const json::Value* took = sent[0].find("took");
  ASSERT_NE(took, nullptr);
  // The wait is counted in manual-clock time, built from the 10 ms steps, and the settle step took
  // none.
  EXPECT_EQ(took->find("wait")->as_u64(), 3000u);
  EXPECT_EQ(took->find("settle")->as_u64(), 0u);
}

}  // namespace
}  // namespace zuli
