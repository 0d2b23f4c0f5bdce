// The screen grabbers' own logic: the capture rectangle's checks, the X11
// pixel formats over a synthetic screen, and the GDI steps over a fake GDI
// with every object released on every path.
#include "screen_capture/gdi_grabber.hpp"
#include "screen_capture/x11_grabber.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace zuli {
namespace {

// Feeds NaN coordinates and sides into the rectangle checks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CaptureArea, TruncatesSaturatesAndBoundsTheSides) {
  struct Case {
    DisplayRect rect;
    std::optional<CaptureArea> area;
  };
  const Case cases[] = {
      {{1.9, -2.7, 16384, 1}, CaptureArea{1, -2, 16384, 1}},
      {{0, 0, 1, 16384.9}, CaptureArea{0, 0, 1, 16384}},
      {{-1e12, 1e12, 5, 5},
       CaptureArea{std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max(), 5, 5}},
      {{kNaN, kNaN, 2, 2}, CaptureArea{0, 0, 2, 2}},
      {{0, 0, 0, 10}, std::nullopt},
      {{0, 0, 0.99, 10}, std::nullopt},
      {{0, 0, 10, 16385}, std::nullopt},
      {{0, 0, kNaN, 10}, std::nullopt},
      {{0, 0, -3, 10}, std::nullopt},
      {{0, 0, 1e30, 10}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(capture_area(c.rect), c.area) << c.rect.left << " " << c.rect.width;
}

// A root window of 0xRRGGBB pixels served in one of the server's formats;
// like a real server it refuses a rectangle that leaves the root window.
class SyntheticX11Screen final : public X11ScreenPort {
 public:
  // The formats are 32-bit little-endian, 16-bit 5-6-5 most-significant-byte first, and 24-bit
  // little-endian.
  enum class Format { bgrx32_lsb, rgb565_msb, rgb24_lsb };
  SyntheticX11Screen(std::uint32_t width, std::uint32_t height, Format format)
      : width_(width), height_(height), format_(format), pixels_(std::size_t(width) * height) {}

  void paint(std::uint32_t x, std::uint32_t y, std::uint32_t rgb) { pixels_[y * width_ + x] = rgb; }
  std::uint32_t short_by = 0;  // bytes left off the end of an answer

  std::optional<X11Image> get_image(std::int16_t x, std::int16_t y, std::uint16_t width,
                                    std::uint16_t height) override {
    // Like an X server, refuses any rectangle that starts before or ends past the root window.
    if (x < 0 || y < 0 || std::uint32_t(x) + width > width_ || std::uint32_t(y) + height > height_)
      return std::nullopt;
    X11Image image;
    image.width = width;
    image.height = height;
    const std::uint32_t bytes = format_ == Format::bgrx32_lsb   ? 4
                                : format_ == Format::rgb565_msb ? 2
                                                                : 3;
    image.bits_per_pixel = static_cast<std::uint8_t>(bytes * 8);
    image.msb_first = format_ == Format::rgb565_msb;
    // Each row is padded to a multiple of 4 bytes. For example, 2 pixels at 3 bytes make 6 bytes,
    // padded to 8.
    image.stride = (width * bytes + 3) / 4 * 4;
    if (format_ == Format::rgb565_msb) {
      image.red_mask = 0xf800;
      image.green_mask = 0x07e0;
      image.blue_mask = 0x001f;
    }
    // The padding bytes are 0xEE, so a grabber that reads padding as pixels produces wrong
    // colours.
    image.data.assign(std::size_t(image.stride) * height, 0xEE);
    for (std::uint32_t row = 0; row < height; ++row)
      for (std::uint32_t col = 0; col < width; ++col) {
        const std::uint32_t rgb = pixels_[(y + row) * width_ + x + col];
        std::uint32_t value = rgb;
        if (format_ == Format::rgb565_msb)
          value = ((rgb >> 19) & 0x1f) << 11 | ((rgb >> 10) & 0x3f) << 5 | ((rgb >> 3) & 0x1f);
        std::uint8_t* p = image.data.data() + row * image.stride + col * bytes;
        for (std::uint32_t b = 0; b < bytes; ++b) {
          // With msb_first the highest byte of the value goes first; otherwise the lowest does.
          const std::uint32_t shift = image.msb_first ? 8 * (bytes - 1 - b) : 8 * b;
          p[b] = static_cast<std::uint8_t>(value >> shift);
        }
      }
    // Cuts short_by bytes off the end, clamped to the data size, to imitate a truncated answer.
    image.data.resize(image.data.size() - std::min<std::size_t>(short_by, image.data.size()));
    return image;
  }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  Format format_;
  std::vector<std::uint32_t> pixels_;
};

using Format = SyntheticX11Screen::Format;

TEST(X11Grabber, EveryServerFormatComesOutAsRgbaRowsTopDown) {
  for (Format format : {Format::bgrx32_lsb, Format::rgb565_msb, Format::rgb24_lsb}) {
    auto screen = std::make_shared<SyntheticX11Screen>(8, 4, format);
    screen->paint(2, 1, 0xff0000);
    screen->paint(3, 1, 0x00ff00);
    screen->paint(2, 2, 0x0000ff);
    screen->paint(3, 2, 0xffffff);
    X11ScreenGrabber grabber(screen);
    // Fractions are cut off: (2, 1) to (4, 3).
    auto picture = grabber.capture_region({2.9, 1.2, 2.5, 2.99});
    ASSERT_TRUE(picture.has_value()) << int(format);
    EXPECT_EQ(picture->width, 2u);
    EXPECT_EQ(picture->height, 2u);
    EXPECT_EQ(picture->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255,  //
                                                          0, 0, 255, 255, 255, 255, 255, 255}))
        << int(format);
  }
}

TEST(X11Grabber, RefusedRectanglesAndBrokenAnswersFail) {
  auto screen = std::make_shared<SyntheticX11Screen>(16384, 2, Format::bgrx32_lsb);
  X11ScreenGrabber grabber(screen);
  auto widest = grabber.capture_region({0, 0, 16384, 1});
  ASSERT_TRUE(widest.has_value());
  EXPECT_EQ(widest->pixels.size(), 16384u * 4);
  // The alpha byte is 255 although the server's fourth byte is 0, so the grabber sets alpha
  // itself.
  EXPECT_EQ(widest->pixels[3], 255);

  // The zero width, the height of 16385 and the NaN width fail the rectangle checks. Rows 1 to 3
  // on a screen 2 rows high and the left edge of -1 leave the root window. The left edge of 40000
  // also fails.
  for (DisplayRect rect :
       {DisplayRect{0, 0, 0, 1}, DisplayRect{0, 0, 1, 16385}, DisplayRect{0, 0, kNaN, 1},
        DisplayRect{0, 1, 1, 2}, DisplayRect{-1, 0, 1, 1}, DisplayRect{40000, 0, 1, 1}})
    EXPECT_FALSE(grabber.capture_region(rect).has_value()) << rect.left << " " << rect.width;

  // An answer one byte shorter than stride × height is rejected.
  screen->short_by = 1;
  EXPECT_FALSE(grabber.capture_region({0, 0, 4, 1}).has_value());
}

// GDI as a table of live objects: every handle made must be gone after a
// capture, and the bitmap selected first must be selected back.
class FakeGdi final : public GdiPort {
 public:
  // fail names the one step whose call answers 0 or a null bits pointer.
  enum class Step { none, screen_dc, memory_dc, bitmap, bits, blt };
  Step fail = Step::none;
  std::vector<std::uint8_t> screen_bgrx;  // what BitBlt copies into the bitmap
  DibDescription described;
  std::int32_t blt_left = 0, blt_top = 0;
  std::set<GdiHandle> live;
  // Tracks which object each DC holds, so delete_dc can check that the stock bitmap was selected
  // back.
  std::map<GdiHandle, GdiHandle> selected;  // dc -> object
  static constexpr GdiHandle kStockBitmap = 0x5000;

  GdiHandle get_screen_dc() override { return make(Step::screen_dc); }
  GdiHandle create_compatible_dc(GdiHandle) override {
    GdiHandle dc = make(Step::memory_dc);
    // A new memory DC starts with the stock bitmap selected, as in GDI.
    if (dc != 0) selected[dc] = kStockBitmap;
    return dc;
  }
  DibSection create_dib_section(GdiHandle, const DibDescription& d) override {
    described = d;
    GdiHandle bitmap = make(Step::bitmap);
    if (bitmap == 0) return {};
    // A negative height asks for a top-down bitmap, so -d.height is the row count, at 4 bytes per
    // pixel.
    bits_.assign(std::size_t(d.width) * std::size_t(-d.height) * 4, 0);
    // For Step::bits the bitmap handle is live but has no bits, so the grabber must still delete
    // it.
    return {bitmap, fail == Step::bits ? nullptr : bits_.data()};
  }
  GdiHandle select_object(GdiHandle dc, GdiHandle object) override {
    // Answers the object that was selected before, which the grabber needs to select back.
    return std::exchange(selected[dc], object);
  }
  bool bit_blt(GdiHandle, std::int32_t, std::int32_t, GdiHandle, std::int32_t left,
               std::int32_t top) override {
    blt_left = left;
    blt_top = top;
    if (fail == Step::blt) return false;
    // Copies no more than either buffer holds.
    std::copy_n(screen_bgrx.begin(), std::min(screen_bgrx.size(), bits_.size()), bits_.begin());
    return true;
  }
  void delete_object(GdiHandle object) override { drop(object); }
  void delete_dc(GdiHandle dc) override {
    EXPECT_EQ(selected[dc], kStockBitmap) << "a DC deleted with our bitmap in it";
    drop(dc);
  }
  void release_dc(GdiHandle dc) override { drop(dc); }

 private:
  // Handles count up from 0x101, and 0 reports failure, so a failed step adds nothing to live.
  GdiHandle make(Step step) {
    if (fail == step) return 0;
    live.insert(++next_);
    return next_;
  }
  // Each handle must be released exactly once: a second release or an unknown handle fails the
  // test.
  void drop(GdiHandle h) { EXPECT_EQ(live.erase(h), 1u) << "released twice or never made: " << h; }
  GdiHandle next_ = 0x100;
  std::vector<std::uint8_t> bits_;
};

TEST(GdiGrabber, CopiesATopDownBitmapAndSwapsBlueAndRed) {
  auto gdi = std::make_shared<FakeGdi>();
  // Two BGRX pixels: blue 0, green 0, red 255, then blue 10, green 20, red 30 with a fourth byte
  // of 99. They come out as 255, 0, 0, 255 and 30, 20, 10, 255, so the fourth byte is replaced by
  // alpha 255.
  gdi->screen_bgrx = {0, 0, 255, 0, /**/ 10, 20, 30, 99};
  GdiScreenGrabber grabber(gdi);
  auto picture = grabber.capture_region({-1920, 5, 2, 1});
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 30, 20, 10, 255}));
  // The description asks for a bitmap 2 wide, -1 high (top-down, one row) and 32 bits per pixel.
  EXPECT_EQ(gdi->described, (DibDescription{40, 2, -1, 1, 32, 0}));
  // A negative screen offset reaches BitBlt unchanged.
  EXPECT_EQ(gdi->blt_left, -1920);
  EXPECT_EQ(gdi->blt_top, 5);
  EXPECT_TRUE(gdi->live.empty());
}

TEST(GdiGrabber, EveryFailingStepFailsAndReleasesWhatWasMade) {
  using Step = FakeGdi::Step;
  // Whichever step fails, the capture fails and every handle made before it is released.
  for (Step step : {Step::screen_dc, Step::memory_dc, Step::bitmap, Step::bits, Step::blt}) {
    auto gdi = std::make_shared<FakeGdi>();
    gdi->fail = step;
    GdiScreenGrabber grabber(gdi);
    EXPECT_FALSE(grabber.capture_region({0, 0, 4, 4}).has_value()) << int(step);
    EXPECT_TRUE(gdi->live.empty()) << int(step);
  }
  auto gdi = std::make_shared<FakeGdi>();
  GdiScreenGrabber grabber(gdi);
  // A zero-width rectangle fails and leaves no handle live.
  EXPECT_FALSE(grabber.capture_region({0, 0, 0, 4}).has_value());
  EXPECT_TRUE(gdi->live.empty());
}

}  // namespace
}  // namespace zuli
