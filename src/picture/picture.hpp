// Screen pictures for the phone: shrink a captured picture to a longest side,
// encode it as JPEG, and fit the JPEG into a byte budget by trying the three
// (side, quality) steps of one level in turn. Nothing here keeps state; any
// thread may call these at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace zuli {

// A captured picture: 4 bytes a pixel (red, green, blue, unused), rows top to
// bottom with no gap. A valid one holds at least width * 4 * height bytes.
struct ScreenPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A picture made by scale_to_side: 3 bytes a pixel (red, green, blue), exactly
// width * 3 * height bytes; `side` is the side that was asked for.
struct ScaledPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint32_t side = 0;
};

struct FittedJpeg {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> jpeg;
};

// A box the fitted picture must fit into.
struct FitBox {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class PictureError : std::uint8_t {
  ShortBuffer,  // fewer pixel bytes than the size needs (for JPEG: any other count)
  TooLarge,     // the size does not fit the arithmetic or the memory
  BadSize,      // a side of 0 (or, for JPEG, above 65,535)
  Encoder,      // the JPEG encoder failed
};

struct PictureStep {
  std::uint32_t side = 0;
  std::uint8_t quality = 0;
};

// Level 0: remote pictures that are not live; 1: live remote pictures;
// 2: slide pictures. Each level's steps are tried from the first.
inline constexpr std::array<std::array<PictureStep, 3>, 3> kPictureLevels{{
    {{{1280, 55}, {1280, 45}, {960, 45}}},
    {{{960, 45}, {800, 40}, {640, 35}}},
    {{{1280, 70}, {1280, 55}, {960, 55}}},
}};

inline constexpr std::uint64_t kSlidePictureBudget = 460'800;
// The remote picture is sealed with a 16-byte tag; the sealed bytes stay
// within the slide budget.
inline constexpr std::uint64_t kRemotePictureBudget = 460'800 - 16;

// The size a picture of width x height takes when its longer side is limited
// to `side` (unchanged when it is already within it).
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};
PictureSize size_for_side(std::uint32_t width, std::uint32_t height, std::uint32_t side);

// Shrinks with a triangle filter whose support widens with the shrink factor
// (every target pixel averages the source pixels it covers), or copies when
// the size stays; drops the unused fourth byte.
std::expected<ScaledPicture, PictureError> scale_to_side(const ScreenPicture& picture,
                                                         std::uint32_t side);

// For tests: while set, scale_to_side uses its plain form even on a machine
// with AVX2, so that both forms meet the same checks. Returns the former value.
bool force_plain_resampler(bool plain);

// JPEG of an RGB picture at `quality` (0 counts as 1, above 100 as 100).
// A pixel buffer of any length but width * 3 * height is refused.
std::expected<std::vector<std::uint8_t>, PictureError> encode_jpeg(const ScaledPicture& picture,
                                                                   std::uint8_t quality);

// The largest side whose scaled picture fits the box (no limit without one).
std::uint32_t fit_cap(std::uint32_t width, std::uint32_t height, std::optional<FitBox> box);

// Tries the steps of `level` (0..2) until a JPEG of at most `budget_bytes`
// comes out. `pre_scaled`, made by the caller from the same picture, serves
// the first step when its side matches; it is released in every case. None on
// any failure, on an unknown level, or when every step is too large.
std::optional<FittedJpeg> fit_picture(const ScreenPicture& picture,
                                      std::optional<ScaledPicture> pre_scaled,
                                      std::uint64_t budget_bytes, std::optional<FitBox> box,
                                      std::uint8_t level);

}  // namespace zuli
