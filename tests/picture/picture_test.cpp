/*
 * Tests the picture code. size_for_side and fit_cap compute target sizes, and scale_to_side
 * resamples four-byte-per-pixel input into three-byte RGB with a triangle filter. encode_jpeg
 * clamps quality and checks sizes and buffer lengths, and fit_picture walks the three steps of a
 * level in kPictureLevels until a JPEG fits the byte budget. busy_picture and flat_picture build
 * inputs deterministically, and reference_scale computes an unrounded result in doubles to compare
 * the resampler against. ScaleToSideForms runs that comparison with force_plain_resampler off and
 * on.
 */
#include "picture/picture.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace zuli {
namespace {

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// A busy picture (noise over gradients) whose JPEGs shrink with every step.
ScreenPicture busy_picture(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel. The length is computed in size_t, so width * 4 * height does not wrap at
  // 32 bits.
  ScreenPicture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * 4 * height)};
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // A fixed seed and update make every call of the same size return identical pixels, which
      // the tests need when they compare JPEG bytes made in separate calls.
      state = state * 1664525u + 1013904223u;
      std::uint8_t* px = &p.pixels[(std::size_t{y} * width + x) * 4];
      px[0] = static_cast<std::uint8_t>((x / 3 + (state >> 24) / 2) & 0xff);
      px[1] = static_cast<std::uint8_t>((y / 2 + ((state >> 16) & 0x7f)) & 0xff);
      px[2] = static_cast<std::uint8_t>((state >> 8) & 0xff);
      // The fourth byte is dropped by the scaler, so any value works here.
      px[3] = 0xab;
    }
  }
  return p;
}

ScreenPicture flat_picture(std::uint32_t width, std::uint32_t height,
                           std::vector<std::uint8_t> rgbx) {
  ScreenPicture p{width, height, {}};
  // Appends rgbx once per pixel, so a four-byte rgbx gives width * 4 * height bytes.
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    p.pixels.insert(p.pixels.end(), rgbx.begin(), rgbx.end());
  return p;
}

// Scales to side and then encodes at quality, as a fit step does. A failure is recorded as a test
// failure and yields an empty vector.
std::vector<std::uint8_t> jpeg_of(const ScreenPicture& p, std::uint32_t side,
                                  std::uint8_t quality) {
  auto scaled = scale_to_side(p, side);
  EXPECT_TRUE(scaled.has_value());
  auto jpeg = encode_jpeg(*scaled, quality);
  EXPECT_TRUE(jpeg.has_value());
  return jpeg.value_or(std::vector<std::uint8_t>{});
}

// The longer side is limited to side and the shorter one shrinks in proportion. For example,
// 1920x1080 at 1280 gives 1080 * 1280 / 1920 = 720. For kMax32x3, the product kMax32 * 1280 needs
// 64 bits, and the short side is raised to 1.
TEST(PictureSize, LongerSideIsLimitedInSixtyFourBits) {
  struct Case {
    std::uint32_t width, height, side;
    PictureSize expected;
  };
  const Case cases[] = {
      {1920, 1080, 1280, {1280, 720}},
      {2560, 1600, 960, {960, 600}},
      {1000, 700, 1280, {1000, 700}},   // already within the side
      {1080, 1920, 1280, {720, 1280}},  // portrait
      {1280, 720, 1280, {1280, 720}},   // exactly the side
      {1920, 1080, 1, {1, 1}},          // never below one pixel
      {1920, 1080, 0, {1, 1}},
      {kMax32, 3, 1280, {1280, 1}},  // side * width needs more than 32 bits
      {0, 0, 640, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(size_for_side(c.width, c.height, c.side), c.expected)
        << c.width << "x" << c.height << " side " << c.side;
  }
}

// The cap is the largest side whose scaled picture fits the box. For 1920x1080 in 1920x540, the
// height limit gives 540 * 1920 / 1080 = 960, which is below 1920. Without a box the cap is
// kMax32.
TEST(FitCap, LimitsTheSideSoTheResultFitsTheBox) {
  struct Case {
    std::uint32_t width, height;
    std::optional<FitBox> box;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {1920, 1080, std::nullopt, kMax32},
      {1920, 1080, FitBox{400, 400}, 400},  // min(400, 711)
      {1920, 1080, FitBox{1, 1000}, 1},
      {1920, 1080, FitBox{0, 500}, 1},  // a zero member gives the smallest cap
      {1080, 1920, FitBox{400, 400}, 400},
      {1920, 1080, FitBox{1920, 540}, 960},
      {0, 0, FitBox{300, 200}, 200},
      {1, kMax32, FitBox{kMax32, kMax32}, kMax32},  // products near 2^64 stay exact
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_cap(c.width, c.height, c.box), c.expected) << c.width << "x" << c.height;
  }
}

TEST(ScaleToSide, AveragesWithATriangleThatWidensWithTheShrink) {
  // Halving a row 0,0,140,140: each target pixel weighs three source pixels
  // 1:3:3 and 3:3:1 (the triangle reaches one target pixel each way).
  ScreenPicture row{4, 1, {0, 0, 0, 9, 0, 0, 0, 9, 140, 140, 140, 9, 140, 140, 140, 9}};
  // The first target pixel weighs 0,0,140 as 3:3:1, giving 140 / 7 = 20. The second weighs
  // 0,140,140 as 1:3:3, giving 840 / 7 = 120. The fourth byte (9) is dropped, so each output pixel
  // has three bytes.
  auto wide = scale_to_side(row, 2);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->width, 2u);
  EXPECT_EQ(wide->height, 1u);
  // side records the requested side, not the resulting longer dimension.
  EXPECT_EQ(wide->side, 2u);
  EXPECT_EQ(wide->pixels, (std::vector<std::uint8_t>{20, 20, 20, 120, 120, 120}));

  // The same bytes read as one column must give the same result, so both axes are filtered alike.
  ScreenPicture column{1, 4, row.pixels};
  auto high = scale_to_side(column, 2);
  ASSERT_TRUE(high.has_value());
  EXPECT_EQ(high->width, 1u);
  EXPECT_EQ(high->height, 2u);
  EXPECT_EQ(high->pixels, wide->pixels);
}

// Picking single samples would leave only 0s and 255s. A 4x shrink over the triangle averages
// neighbours to near the middle, and 126 to 129 leaves room for rounding.
TEST(ScaleToSide, ShrinkingAFineCheckerboardGivesGreyNotSamples) {
  ScreenPicture board{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c) board.pixels[(y * 64 + x) * 4 + c] = (x + y) % 2 ? 255 : 0;
  auto scaled = scale_to_side(board, 16);
  ASSERT_TRUE(scaled.has_value());
  ASSERT_EQ(scaled->pixels.size(), 16u * 16 * 3);
  for (std::uint8_t v : scaled->pixels) {
    EXPECT_GE(v, 126);
    EXPECT_LE(v, 129);
  }
}

// The triangle filter in doubles, without any rounding between the passes.
std::vector<double> reference_scale(const ScreenPicture& p, PictureSize size) {
  auto weights = [](std::uint32_t in, std::uint32_t out, std::uint32_t o) {
    // When shrinking, the triangle's half-width equals the shrink factor; when not shrinking, it
    // stays one source pixel.
    const double scale = static_cast<double>(in) / out;
    const double support = std::max(scale, 1.0);
    // Centre of target pixel o in source coordinates; for example, in 4, out 2, o 0 gives 1.0.
    const double center = (o + 0.5) * scale;
    std::vector<std::pair<std::uint32_t, double>> w;
    double total = 0;
    for (std::uint32_t i = 0; i < in; ++i) {
      const double t = std::max(0.0, 1.0 - std::abs((i + 0.5 - center) / support));
      if (t > 0) w.emplace_back(i, t), total += t;
    }
    for (auto& e : w) e.second /= total;
    return w;
  };
  std::vector<double> out(std::size_t{size.width} * size.height * 3);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const auto wy = weights(p.height, size.height, y);
    for (std::uint32_t x = 0; x < size.width; ++x) {
      const auto wx = weights(p.width, size.width, x);
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (auto [sy, fy] : wy)
          for (auto [sx, fx] : wx)
            v += fy * fx * p.pixels[(std::size_t{sy} * p.width + sx) * 4 + c];
        out[(std::size_t{y} * size.width + x) * 3 + c] = v;
      }
    }
  }
  return out;
}

// Both forms of the resampler, whatever the machine: the AVX2 one where it is
// present, and the plain one always.
class ScaleToSideForms : public ::testing::TestWithParam<bool> {
 protected:
  // The previous setting returned by force_plain_resampler is kept and restored in TearDown, so
  // later tests see the form chosen for the machine.
  void SetUp() override { former_ = force_plain_resampler(GetParam()); }
  void TearDown() override { (void)force_plain_resampler(former_); }

 private:
  bool former_ = false;
};

// Param false runs as "Chosen", the form picked for the machine, and true runs as "Plain".
INSTANTIATE_TEST_SUITE_P(Forms, ScaleToSideForms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Plain" : "Chosen"; });

TEST_P(ScaleToSideForms, MatchesAnExactTriangleFilterWithinRounding) {
  // Odd sizes, shrink factors from 1.3 to 7 and both axes; widths that leave
  // partial vector steps at the row ends.
  const std::pair<PictureSize, std::uint32_t> cases[] = {
      {{301, 97}, 231}, {{250, 180}, 125}, {{397, 211}, 57}, {{90, 300}, 64}, {{641, 3}, 160},
  };
  for (const auto& [in, side] : cases) {
    const ScreenPicture p = busy_picture(in.width, in.height);
    auto scaled = scale_to_side(p, side);
    ASSERT_TRUE(scaled.has_value());
    // The reference uses the size the scaler chose. A worst error of 1.5 allows for the scaler's
    // rounding against unrounded doubles.
    const auto exact = reference_scale(p, {scaled->width, scaled->height});
    ASSERT_EQ(scaled->pixels.size(), exact.size());
    double worst = 0;
    for (std::size_t i = 0; i < exact.size(); ++i)
      worst = std::max(worst, std::abs(scaled->pixels[i] - exact[i]));
    EXPECT_LE(worst, 1.5) << in.width << "x" << in.height << " side " << side;
  }
}

// Normalized weights sum to one, so a uniform colour must come out exact; the fourth byte 0xff is
// not copied.
TEST(ScaleToSide, FlatColourStaysExactAndTheFourthByteIsDropped) {
  auto flat = flat_picture(1920, 1080, {17, 200, 93, 0xff});
  auto scaled = scale_to_side(flat, 1280);
  ASSERT_TRUE(scaled.has_value());
  ASSERT_EQ(scaled->pixels.size(), 1280u * 720 * 3);
  for (std::size_t i = 0; i < scaled->pixels.size(); i += 3) {
    ASSERT_EQ(scaled->pixels[i], 17);
    ASSERT_EQ(scaled->pixels[i + 1], 200);
    ASSERT_EQ(scaled->pixels[i + 2], 93);
  }
}

TEST(ScaleToSide, UnchangedSizeCopiesThePixels) {
  // A 2x2 picture with seventeen bytes: a longer buffer is accepted and the spare byte ignored.
  // Since 2x2 is within 1280, the pixels are copied minus every fourth byte.
  ScreenPicture p{2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 99}};  // one spare
  auto scaled = scale_to_side(p, 1280);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->width, 2u);
  EXPECT_EQ(scaled->side, 1280u);
  EXPECT_EQ(scaled->pixels, (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15}));
}

// A buffer one byte short fails whether or not scaling would change the size (side 8 or side
// 1280).
TEST(ScaleToSide, ShortOverflowingOrEmptyPicturesFail) {
  ScreenPicture short_one = busy_picture(20, 10);
  short_one.pixels.pop_back();
  EXPECT_EQ(scale_to_side(short_one, 8).error(), PictureError::ShortBuffer);
  EXPECT_EQ(scale_to_side(short_one, 1280).error(), PictureError::ShortBuffer);

  ScreenPicture empty_pixels{1920, 1080, {}};
  EXPECT_EQ(scale_to_side(empty_pixels, 1280).error(), PictureError::ShortBuffer);

  // width * 4 * height is beyond 64 bits.
  ScreenPicture huge{kMax32, kMax32, std::vector<std::uint8_t>(16)};
  EXPECT_EQ(scale_to_side(huge, 1280).error(), PictureError::TooLarge);

  // fit_picture gives nothing when scaling fails.
  EXPECT_FALSE(fit_picture(short_one, std::nullopt, kSlidePictureBudget, std::nullopt, 2));

  // A side of 0 has no pixels to make the one-pixel side of the size rule from.
  EXPECT_EQ(scale_to_side(ScreenPicture{0, 1080, {}}, 1280).error(), PictureError::BadSize);
  EXPECT_EQ(scale_to_side(ScreenPicture{1920, 0, {}}, 1280).error(), PictureError::BadSize);
  EXPECT_EQ(scale_to_side(ScreenPicture{0, 0, {}}, 1280).error(), PictureError::BadSize);
}

// 0 encodes like 1, and anything above 100 encodes like 100, while neighbouring in-range qualities
// differ.
TEST(EncodeJpeg, QualityIsClampedToOneThroughHundred) {
  auto scaled = scale_to_side(busy_picture(320, 200), 320);
  ASSERT_TRUE(scaled.has_value());
  auto at = [&](std::uint8_t q) { return encode_jpeg(*scaled, q).value(); };
  EXPECT_EQ(at(0), at(1));
  EXPECT_NE(at(1), at(2));
  EXPECT_EQ(at(101), at(100));
  EXPECT_EQ(at(255), at(100));
  EXPECT_NE(at(99), at(100));
}

TEST(EncodeJpeg, WritesAnRgbJpegOfThePictureSize) {
  auto scaled = scale_to_side(busy_picture(640, 400), 300);
  ASSERT_TRUE(scaled.has_value());
  auto jpeg = encode_jpeg(*scaled, 70);
  ASSERT_TRUE(jpeg.has_value());
  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, sub = -1, space = -1;
  ASSERT_EQ(tjDecompressHeader3(d, jpeg->data(), jpeg->size(), &w, &h, &sub, &space), 0);
  tjDestroy(d);
  EXPECT_EQ(w, 300);
  // 640x400 at side 300 gives 400 * 300 / 640 = 187.5, which becomes 187.
  EXPECT_EQ(h, 187);
  EXPECT_EQ(space, TJCS_YCbCr);
}

// Each dimension must be 1 to 65,535, and the buffer must be exactly width * height * 3 bytes. For
// 10x10, 299, 301 and 0 bytes are all refused.
TEST(EncodeJpeg, RefusesBadSizesAndBuffersOfTheWrongLength) {
  struct Case {
    std::uint32_t width, height;
    std::size_t bytes;
    PictureError expected;
  };
  const Case cases[] = {
      {0, 10, 0, PictureError::BadSize},
      {10, 0, 0, PictureError::BadSize},
      {65'536, 1, 65'536 * 3, PictureError::BadSize},
      {1, 65'536, 65'536 * 3, PictureError::BadSize},
      {10, 10, 299, PictureError::ShortBuffer},
      {10, 10, 301, PictureError::ShortBuffer},
      {10, 10, 0, PictureError::ShortBuffer},
  };
  for (const Case& c : cases) {
    ScaledPicture p{c.width, c.height, std::vector<std::uint8_t>(c.bytes), 10};
    auto r = encode_jpeg(p, 50);
    ASSERT_FALSE(r.has_value()) << c.width << "x" << c.height << " " << c.bytes;
    EXPECT_EQ(r.error(), c.expected) << c.width << "x" << c.height << " " << c.bytes;
  }
  // Up to 65,535 the encoder decides; its own limit of 65,500 is a failure too.
  ScaledPicture edge{65'500, 1, std::vector<std::uint8_t>(65'500 * 3, 128), 65'500};
  EXPECT_TRUE(encode_jpeg(edge, 50).has_value());
  ScaledPicture beyond{65'535, 1, std::vector<std::uint8_t>(65'535 * 3, 128), 65'535};
  EXPECT_EQ(encode_jpeg(beyond, 50).error(), PictureError::Encoder);
}

class FitPicture : public testing::Test {
 protected:
  // Built once, for the tests of this suite to share; the tests only read it.
  static void SetUpTestSuite() { picture_ = new ScreenPicture(busy_picture(2560, 1440)); }
  static void TearDownTestSuite() {
    delete picture_;
    picture_ = nullptr;
  }
  static ScreenPicture* picture_;
};
ScreenPicture* FitPicture::picture_ = nullptr;

// For each level the step JPEGs are made directly and must shrink from step to step. A budget
// equal to step s's size picks step s, and one byte less picks step s + 1, or nothing after the
// third step.
TEST_F(FitPicture, EachLevelFallsThroughItsStepsAtTheBudgetEdge) {
  struct Expected {
    PictureSize size[3];
  };
  const Expected levels[] = {
      {{{1280, 720}, {1280, 720}, {960, 540}}},
      {{{960, 540}, {800, 450}, {640, 360}}},
      {{{1280, 720}, {1280, 720}, {960, 540}}},
  };
  for (std::uint8_t level = 0; level < 3; ++level) {
    std::vector<std::uint8_t> step_jpeg[3];
    for (int s = 0; s < 3; ++s) {
      const PictureStep step = kPictureLevels[level][s];
      step_jpeg[s] = jpeg_of(*picture_, step.side, step.quality);
    }
    ASSERT_GT(step_jpeg[0].size(), step_jpeg[1].size());
    ASSERT_GT(step_jpeg[1].size(), step_jpeg[2].size());
    for (int s = 0; s < 3; ++s) {
      SCOPED_TRACE(testing::Message() << "level " << int{level} << " step " << s + 1);
      // A JPEG of exactly the budget fits.
      auto fitted = fit_picture(*picture_, std::nullopt, step_jpeg[s].size(), std::nullopt, level);
      ASSERT_TRUE(fitted.has_value());
      EXPECT_EQ((PictureSize{fitted->width, fitted->height}), levels[level].size[s]);
      EXPECT_EQ(fitted->jpeg, step_jpeg[s]);
      // One byte less moves on to the next step, or to none after the third.
      auto smaller =
          fit_picture(*picture_, std::nullopt, step_jpeg[s].size() - 1, std::nullopt, level);
      if (s < 2) {
        ASSERT_TRUE(smaller.has_value());
        EXPECT_EQ(smaller->jpeg, step_jpeg[s + 1]);
      } else {
        EXPECT_FALSE(smaller.has_value());
      }
    }
  }
}

TEST_F(FitPicture, AGenerousBudgetTakesTheFirstStep) {
  // A budget far above need takes the first step of level 0, which is side 1280 at quality 55.
  auto fitted = fit_picture(*picture_, std::nullopt, kRemotePictureBudget * 100, std::nullopt, 0);
  ASSERT_TRUE(fitted.has_value());
  EXPECT_EQ(fitted->width, 1280u);
  EXPECT_EQ(fitted->height, 720u);
  EXPECT_EQ(fitted->jpeg, jpeg_of(*picture_, 1280, 55));
}

TEST_F(FitPicture, UnknownLevelAndZeroBudgetGiveNone) {
  // Only levels 0 to 2 exist, so level 3 gives nothing; a zero budget fits no JPEG.
  EXPECT_FALSE(fit_picture(*picture_, std::nullopt, 1u << 30, std::nullopt, 3));
  EXPECT_FALSE(fit_picture(*picture_, std::nullopt, 0, std::nullopt, 2));
}

TEST(FitPictureBox, BoxCapsTheSideAtEveryStep) {
  const ScreenPicture p = busy_picture(1920, 1080);
  struct Case {
    FitBox box;
    PictureSize size;
  };
  const Case cases[] = {{{400, 400}, {400, 225}}, {{1, 1000}, {1, 1}}, {{0, 300}, {1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.box.width << "x" << c.box.height);
    // The box cap limits every step's side, so for these boxes every step of level 0 scales to the
    // same size.
    const std::uint32_t cap = fit_cap(p.width, p.height, c.box);
    // Only the quality changes: the third step is the cap's picture at 45.
    const auto last = jpeg_of(p, cap, 45);
    auto fitted = fit_picture(p, std::nullopt, last.size(), c.box, 0);
    ASSERT_TRUE(fitted.has_value());
    EXPECT_EQ((PictureSize{fitted->width, fitted->height}), c.size);
    // When two qualities give JPEGs of equal size, either step could have been chosen, so the
    // bytes are only compared when the quality-55 JPEG is larger.
    if (jpeg_of(p, cap, 55).size() > last.size()) {
      EXPECT_EQ(fitted->jpeg, last);
    }
  }
}

// 800x600 is within every step side of level 2, so the first step is 800x600 at quality 70 and the
// next is 800x600 at quality 55.
TEST(FitPictureSmall, ASmallPictureKeepsItsSizeAndOnlyTheQualityFalls) {
  const ScreenPicture p = busy_picture(800, 600);
  const auto q70 = jpeg_of(p, 800, 70);
  const auto q55 = jpeg_of(p, 800, 55);
  ASSERT_GT(q70.size(), q55.size());
  auto first = fit_picture(p, std::nullopt, q70.size(), std::nullopt, 2);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->width, 800u);
  EXPECT_EQ(first->height, 600u);
  EXPECT_EQ(first->jpeg, q70);
  auto second = fit_picture(p, std::nullopt, q70.size() - 1, std::nullopt, 2);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->width, 800u);
  EXPECT_EQ(second->jpeg, q55);
}

TEST(FitPicturePreScaled, AMatchingPreScaledPictureIsUsedAndAnotherIsReplaced) {
  const ScreenPicture p = busy_picture(1920, 1080);
  // A stand-in of the right size and side but other pixels shows which one
  // was encoded.
  ScaledPicture stand_in{1280, 720, std::vector<std::uint8_t>(1280 * 720 * 3, 77), 1280};
  // A pre-scaled picture whose size and side match level 2's first step (1280 at quality 70) is
  // encoded in place of scaling p. Its flat pixels make the two results tell apart.
  const auto stand_in_jpeg = encode_jpeg(stand_in, 70).value();
  auto used = fit_picture(p, stand_in, kSlidePictureBudget, std::nullopt, 2);
  ASSERT_TRUE(used.has_value());
  EXPECT_EQ(used->jpeg, stand_in_jpeg);

  // Side 960 no longer matches, so p is scaled again and encoded as the first step.
  stand_in.side = 960;
  auto replaced = fit_picture(p, stand_in, kSlidePictureBudget * 10, std::nullopt, 2);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->jpeg, jpeg_of(p, 1280, 70));
}

}  // namespace
}  // namespace zuli
