// The shrinking resampler: a separable triangle filter in 16-bit fixed point.
// Each target row is made in one go: the source rows under it are averaged
// into one row (vertical pass, straight over the bytes, which the compiler
// turns into vector code), then that row is averaged along x into the target
// row (horizontal pass). An axis whose length stays is not filtered.
#include "picture/picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace zuli {
namespace {

constexpr int kWeightBits = 16;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;
constexpr std::int32_t kHalf = 1 << (kWeightBits - 1);

// For every target position along one axis: the first source position and
// the weights of the `count` source positions from there, in fixed point,
// summing to exactly kWeightOne (so a flat area stays flat). Weights are never
// negative, so every weighted sum stays within 0..255 * kWeightOne.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // `stride` per target position
  std::size_t stride = 0;
};

Taps make_taps(std::uint32_t in_size, std::uint32_t out_size) {
  Taps t;
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = filter_scale;  // the triangle reaches one target pixel each way
  t.stride = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
  t.first.resize(out_size);
  t.count.resize(out_size);
  t.weights.assign(static_cast<std::size_t>(out_size) * t.stride, 0);
  std::vector<double> w(t.stride);
  for (std::uint32_t x = 0; x < out_size; ++x) {
    const double center = (x + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support + 0.5)));
    const auto hi =
        std::min<std::int64_t>(in_size, static_cast<std::int64_t>(center + support + 0.5));
    std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(hi - lo, 1));
    n = std::min(n, t.stride);
    std::int64_t start = std::min<std::int64_t>(lo, static_cast<std::int64_t>(in_size) - 1);
    double total = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double d =
          (static_cast<double>(start) + static_cast<double>(k) + 0.5 - center) / filter_scale;
      w[k] = std::max(0.0, 1.0 - std::abs(d));
      total += w[k];
    }
    std::int32_t* q = &t.weights[x * t.stride];
    if (total <= 0) {
      q[0] = kWeightOne;
      n = 1;
    } else {
      std::int64_t sum = 0;
      std::size_t largest = 0;
      for (std::size_t k = 0; k < n; ++k) {
        q[k] = static_cast<std::int32_t>(std::lround(w[k] / total * kWeightOne));
        sum += q[k];
        if (q[k] > q[largest]) largest = k;
      }
      // Rounding leaves at most n/2 units off; the largest weight absorbs it.
      q[largest] += static_cast<std::int32_t>(kWeightOne - sum);
      if (q[largest] < 0) q[largest] = 0;
    }
    t.first[x] = static_cast<std::uint32_t>(start);
    t.count[x] = static_cast<std::uint32_t>(n);
  }
  return t;
}

inline std::uint8_t to_byte(std::int32_t acc) {
  const std::int32_t v = (acc + kHalf) >> kWeightBits;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// out[i] = sum over k of weights[k] * rows[k][i], for i < len.
__attribute__((target_clones("avx2", "default"))) void blend_rows(const std::uint8_t* const* rows,
                                                                  const std::int32_t* weights,
                                                                  std::size_t taps, std::size_t len,
                                                                  std::uint8_t* out) {
  constexpr std::size_t kChunk = 512;
  alignas(64) std::int32_t acc[kChunk];
  for (std::size_t at = 0; at < len; at += kChunk) {
    const std::size_t n = std::min(kChunk, len - at);
    const std::uint8_t* r0 = rows[0] + at;
    const std::int32_t w0 = weights[0];
    for (std::size_t i = 0; i < n; ++i) acc[i] = w0 * r0[i];
    for (std::size_t k = 1; k < taps; ++k) {
      const std::uint8_t* r = rows[k] + at;
      const std::int32_t w = weights[k];
      for (std::size_t i = 0; i < n; ++i) acc[i] += w * r[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t v = (acc[i] + kHalf) >> kWeightBits;
      out[at + i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

// One RGBX row of the source width to one RGB row of the target width.
void blend_columns(const std::uint8_t* row, const Taps& taps, std::uint32_t out_width,
                   std::uint8_t* out) {
  for (std::uint32_t x = 0; x < out_width; ++x) {
    const std::uint8_t* p = row + static_cast<std::size_t>(taps.first[x]) * 4;
    const std::int32_t* w = &taps.weights[x * taps.stride];
    const std::uint32_t n = taps.count[x];
    std::int32_t r = 0, g = 0, b = 0;
    for (std::uint32_t k = 0; k < n; ++k, p += 4) {
      r += w[k] * p[0];
      g += w[k] * p[1];
      b += w[k] * p[2];
    }
    out[0] = to_byte(r);
    out[1] = to_byte(g);
    out[2] = to_byte(b);
    out += 3;
  }
}

void drop_fourth(const std::uint8_t* row, std::uint32_t width, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x, row += 4, out += 3) {
    out[0] = row[0];
    out[1] = row[1];
    out[2] = row[2];
  }
}

// a * b * c in 64 bits, or nothing on overflow.
std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t ab = 0, abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return {};
  if (abc > std::numeric_limits<std::size_t>::max()) return {};
  return abc;
}

}  // namespace

PictureSize size_for_side(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  const std::uint64_t longer = std::max(width, height);
  if (side >= longer) return {width, height};
  const std::uint64_t w = std::max<std::uint64_t>(1, std::uint64_t{side} * width / longer);
  const std::uint64_t h = std::max<std::uint64_t>(1, std::uint64_t{side} * height / longer);
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::expected<ScaledPicture, PictureError> scale_to_side(const ScreenPicture& picture,
                                                         std::uint32_t side) {
  const auto in_bytes = product(picture.width, 4, picture.height);
  if (!in_bytes) return std::unexpected(PictureError::TooLarge);
  if (picture.pixels.size() < *in_bytes) return std::unexpected(PictureError::ShortBuffer);

  const PictureSize size = size_for_side(picture.width, picture.height, side);
  const auto out_bytes = product(size.width, 3, size.height);
  if (!out_bytes) return std::unexpected(PictureError::TooLarge);

  try {
    ScaledPicture scaled;
    scaled.width = size.width;
    scaled.height = size.height;
    scaled.side = side;
    scaled.pixels.resize(*out_bytes);
    if (*out_bytes == 0) return scaled;

    const std::size_t in_stride = static_cast<std::size_t>(picture.width) * 4;
    const std::size_t out_stride = static_cast<std::size_t>(size.width) * 3;
    const std::uint8_t* src = picture.pixels.data();
    std::uint8_t* dst = scaled.pixels.data();
    const bool wide_same = size.width == picture.width;
    const bool high_same = size.height == picture.height;

    Taps columns;
    if (!wide_same) columns = make_taps(picture.width, size.width);
    Taps rows;
    std::vector<std::uint8_t> blended;
    std::vector<const std::uint8_t*> row_ptrs;
    if (!high_same) {
      rows = make_taps(picture.height, size.height);
      blended.resize(in_stride);
      row_ptrs.resize(rows.stride);
    }
    for (std::uint32_t y = 0; y < size.height; ++y) {
      const std::uint8_t* row = src + static_cast<std::size_t>(y) * in_stride;
      if (!high_same) {
        const std::uint32_t n = rows.count[y];
        for (std::uint32_t k = 0; k < n; ++k)
          row_ptrs[k] = src + static_cast<std::size_t>(rows.first[y] + k) * in_stride;
        blend_rows(row_ptrs.data(), &rows.weights[y * rows.stride], n, in_stride, blended.data());
        row = blended.data();
      }
      std::uint8_t* out = dst + static_cast<std::size_t>(y) * out_stride;
      if (wide_same)
        drop_fourth(row, size.width, out);
      else
        blend_columns(row, columns, size.width, out);
    }
    return scaled;
  } catch (const std::bad_alloc&) {
    return std::unexpected(PictureError::TooLarge);
  } catch (const std::length_error&) {
    return std::unexpected(PictureError::TooLarge);
  }
}

}  // namespace zuli
