// The shrinking resampler: a separable triangle filter in 14-bit fixed point.
// Each target row is made in one go: the source rows under it are averaged
// into one row (vertical pass, straight over the bytes), then that row is
// averaged along x into the target row (horizontal pass). An axis whose length
// stays is not filtered. Both passes have an AVX2 form, chosen at run time,
// and a plain form for other machines.
#include "picture/picture.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace zuli {
namespace {

// 14 bits keep every weight within a signed 16-bit lane.
constexpr int kWeightBits = 14;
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
  // Every position has `stride` taps (a multiple of 4, zero weights where the
  // triangle ends early), all within the source: the vector form applies.
  bool uniform = false;
};

// `group`: the stride is rounded up to a multiple of it, and windows near the
// end are moved back so that every window of `stride` taps stays inside.
Taps make_taps(std::uint32_t in_size, std::uint32_t out_size, std::size_t group) {
  Taps t;
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = filter_scale;  // the triangle reaches one target pixel each way
  const std::size_t reach = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
  // The widest window actually met (often below `reach`) sets the stride.
  std::size_t widest = 1;
  for (std::uint32_t x = 0; x < out_size; ++x) {
    const double center = (x + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support + 0.5)));
    const auto hi =
        std::min<std::int64_t>(in_size, static_cast<std::int64_t>(center + support + 0.5));
    widest = std::max(widest, static_cast<std::size_t>(std::clamp<std::int64_t>(
                                  hi - lo, 1, static_cast<std::int64_t>(reach))));
  }
  t.stride = (widest + group - 1) / group * group;
  t.uniform = group > 1 && in_size >= t.stride;
  t.first.resize(out_size);
  t.count.resize(out_size);
  t.weights.assign(static_cast<std::size_t>(out_size) * t.stride, 0);
  std::vector<double> w(t.stride);
  std::vector<std::int32_t> q(t.stride);
  for (std::uint32_t x = 0; x < out_size; ++x) {
    const double center = (x + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support + 0.5)));
    const auto hi =
        std::min<std::int64_t>(in_size, static_cast<std::int64_t>(center + support + 0.5));
    std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(hi - lo, 1));
    n = std::min(n, widest);
    const std::int64_t start = std::min<std::int64_t>(lo, static_cast<std::int64_t>(in_size) - 1);
    double total = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double d =
          (static_cast<double>(start) + static_cast<double>(k) + 0.5 - center) / filter_scale;
      w[k] = std::max(0.0, 1.0 - std::abs(d));
      total += w[k];
    }
    std::fill(q.begin(), q.end(), 0);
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
    std::size_t first = static_cast<std::size_t>(start);
    std::size_t offset = 0;
    if (t.uniform && first + t.stride > in_size) {
      offset = first + t.stride - in_size;
      first -= offset;
    }
    std::int32_t* out = &t.weights[x * t.stride];
    for (std::size_t k = 0; k < n; ++k) out[offset + k] = q[k];
    t.first[x] = static_cast<std::uint32_t>(first);
    t.count[x] = static_cast<std::uint32_t>(t.uniform ? t.stride : n);
  }
  return t;
}

inline std::uint8_t to_byte(std::int32_t acc) {
  const std::int32_t v = (acc + kHalf) >> kWeightBits;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Read during static initialisation, so the CPU model is set up first.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

std::atomic<bool> plain_forced{false};

// out[i] = sum over k of weights[k] * rows[k][i], for i in [from, len).
void blend_rows_plain(const std::uint8_t* const* rows, const std::int32_t* weights,
                      std::size_t taps, std::size_t from, std::size_t len, std::uint8_t* out) {
  constexpr std::size_t kChunk = 512;
  std::int32_t acc[kChunk];
  for (std::size_t at = from; at < len; at += kChunk) {
    const std::size_t n = std::min(kChunk, len - at);
    for (std::size_t i = 0; i < n; ++i) acc[i] = kHalf;
    for (std::size_t k = 0; k < taps; ++k) {
      const std::uint8_t* r = rows[k] + at;
      const std::int32_t w = weights[k];
      for (std::size_t i = 0; i < n; ++i) acc[i] += w * r[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t v = acc[i] >> kWeightBits;
      out[at + i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

// The same in 16-bit lanes, 32 bytes a step with the sums in registers over
// all taps: each byte moved to the high half of its lane times a 16-bit
// weight (the 14-bit weight times 4), high half kept, is its share in units
// of 1/256; the shares of one byte add up to at most 255 * 256, within the
// lane. Dropping the low halves costs less than one unit a tap. Returns how
// far it got (a multiple of 32); the plain form does the rest.
__attribute__((target("avx2"))) std::size_t blend_rows_avx2(const std::uint8_t* const* rows,
                                                            const std::int32_t* weights,
                                                            std::size_t taps, std::size_t len,
                                                            std::uint8_t* out) {
  constexpr std::size_t kMaxTaps = 64;
  if (taps > kMaxTaps) return 0;
  __m256i w[kMaxTaps];
  for (std::size_t k = 0; k < taps; ++k)
    w[k] = _mm256_set1_epi16(static_cast<short>(std::min(weights[k] * 4, 65535)));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi16(128);
  const std::size_t whole = len / 32 * 32;
  for (std::size_t i = 0; i < whole; i += 32) {
    __m256i lo_sum = round;
    __m256i hi_sum = round;
    for (std::size_t k = 0; k < taps; ++k) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
      lo_sum = _mm256_add_epi16(lo_sum, _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, a), w[k]));
      hi_sum = _mm256_add_epi16(hi_sum, _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, a), w[k]));
    }
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_srli_epi16(lo_sum, 8), _mm256_srli_epi16(hi_sum, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  return whole;
}

void blend_rows(const std::uint8_t* const* rows, const std::int32_t* weights, std::size_t taps,
                std::size_t len, std::uint8_t* out, bool avx2) {
  std::size_t done = 0;
  if (avx2) done = blend_rows_avx2(rows, weights, taps, len, out);
  if (done < len) blend_rows_plain(rows, weights, taps, done, len, out);
}

// One RGBX row of the source width to one RGB row of the target width.
void blend_columns_plain(const std::uint8_t* row, const Taps& taps, std::uint32_t out_width,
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

// Weights of uniform taps laid out for blend_columns_avx2: per group of four
// taps w0 w1 w0 w1 w0 w1 w0 w1 | w2 w3 w2 w3 w2 w3 w2 w3 (16-bit), matching
// the pixel bytes after the shuffle below.
std::vector<std::int16_t> pair_weights(const Taps& taps) {
  std::vector<std::int16_t> pairs(taps.weights.size() * 4);
  for (std::size_t g = 0; g < taps.weights.size() / 4; ++g) {
    const std::int32_t* w = &taps.weights[g * 4];
    std::int16_t* o = &pairs[g * 16];
    for (int j = 0; j < 4; ++j) {
      o[j * 2] = static_cast<std::int16_t>(w[0]);
      o[j * 2 + 1] = static_cast<std::int16_t>(w[1]);
      o[8 + j * 2] = static_cast<std::int16_t>(w[2]);
      o[8 + j * 2 + 1] = static_cast<std::int16_t>(w[3]);
    }
  }
  return pairs;
}

// Four source pixels a step: their bytes regrouped as r0 r1 g0 g1 b0 b1 x0 x1
// r2 r3 ..., widened to 16 bits and multiplied-added with the pair weights.
// Four target pixels share the final sums, packing and one store.
__attribute__((target("avx2"))) inline __m256i column_sums(const std::uint8_t* row,
                                                           const Taps& taps,
                                                           const std::int16_t* pairs,
                                                           std::uint32_t x) {
  const __m128i regroup = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const std::uint8_t* p = row + static_cast<std::size_t>(taps.first[x]) * 4;
  const __m256i* w = reinterpret_cast<const __m256i*>(pairs + x * taps.stride * 4);
  __m256i acc = _mm256_setzero_si256();
  for (std::size_t g = 0; g < taps.stride / 4; ++g) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g * 16));
    const __m256i wide = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(px, regroup));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(wide, _mm256_loadu_si256(w + g)));
  }
  return acc;  // two halves of r g b x sums
}

__attribute__((target("avx2"))) void blend_columns_avx2(const std::uint8_t* row, const Taps& taps,
                                                        const std::int16_t* pairs,
                                                        std::uint32_t out_width,
                                                        std::uint8_t* out) {
  const __m256i half = _mm256_set1_epi32(kHalf);
  const __m128i to_rgb = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  std::uint32_t x = 0;
  // A 16-byte store of four pixels writes 4 bytes past them: only while the
  // row has room for them.
  for (; x + 6 <= out_width; x += 4, out += 12) {
    const __m256i a = column_sums(row, taps, pairs, x);
    const __m256i b = column_sums(row, taps, pairs, x + 1);
    const __m256i c = column_sums(row, taps, pairs, x + 2);
    const __m256i d = column_sums(row, taps, pairs, x + 3);
    __m256i ab = _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20),
                                  _mm256_permute2x128_si256(a, b, 0x31));
    __m256i cd = _mm256_add_epi32(_mm256_permute2x128_si256(c, d, 0x20),
                                  _mm256_permute2x128_si256(c, d, 0x31));
    ab = _mm256_srai_epi32(_mm256_add_epi32(ab, half), kWeightBits);
    cd = _mm256_srai_epi32(_mm256_add_epi32(cd, half), kWeightBits);
    // Per 128-bit lane: [a c] then [b d] as words, then bytes.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(ab, cd), _mm256_setzero_si256());
    const __m128i abcd =
        _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(abcd, to_rgb));
  }
  for (; x < out_width; ++x, out += 3) {
    const __m256i acc = column_sums(row, taps, pairs, x);
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm256_castsi256_si128(half)), kWeightBits);
    const __m128i words = _mm_packs_epi32(sum, sum);
    const auto rgbx = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    std::memcpy(out, &rgbx, 3);  // little-endian: red, green, blue first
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

bool force_plain_resampler(bool plain) {
  return plain_forced.exchange(plain);
}

std::expected<ScaledPicture, PictureError> scale_to_side(const ScreenPicture& picture,
                                                         std::uint32_t side) {
  const auto in_bytes = product(picture.width, 4, picture.height);
  if (!in_bytes) return std::unexpected(PictureError::TooLarge);
  if (picture.pixels.size() < *in_bytes) return std::unexpected(PictureError::ShortBuffer);
  // The size rule keeps at least one pixel a side, which a picture without
  // pixels cannot give.
  if (picture.width == 0 || picture.height == 0) return std::unexpected(PictureError::BadSize);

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
    const bool avx2 = kHaveAvx2 && !plain_forced.load(std::memory_order_relaxed);
    const bool wide_same = size.width == picture.width;
    const bool high_same = size.height == picture.height;

    Taps columns;
    std::vector<std::int16_t> column_pairs;
    if (!wide_same) {
      columns = make_taps(picture.width, size.width, 4);
      if (columns.uniform && avx2) column_pairs = pair_weights(columns);
    }
    Taps rows;
    std::vector<std::uint8_t> blended;
    std::vector<const std::uint8_t*> row_ptrs;
    if (!high_same) {
      rows = make_taps(picture.height, size.height, 1);
      blended.resize(in_stride);
      row_ptrs.resize(rows.stride);
    }
    for (std::uint32_t y = 0; y < size.height; ++y) {
      const std::uint8_t* row = src + static_cast<std::size_t>(y) * in_stride;
      if (!high_same) {
        const std::uint32_t n = rows.count[y];
        for (std::uint32_t k = 0; k < n; ++k)
          row_ptrs[k] = src + static_cast<std::size_t>(rows.first[y] + k) * in_stride;
        blend_rows(row_ptrs.data(), &rows.weights[y * rows.stride], n, in_stride, blended.data(),
                   avx2);
        row = blended.data();
      }
      std::uint8_t* out = dst + static_cast<std::size_t>(y) * out_stride;
      if (wide_same)
        drop_fourth(row, size.width, out);
      else if (!column_pairs.empty())
        blend_columns_avx2(row, columns, column_pairs.data(), size.width, out);
      else
        blend_columns_plain(row, columns, size.width, out);
    }
    return scaled;
  } catch (const std::bad_alloc&) {
    return std::unexpected(PictureError::TooLarge);
  } catch (const std::length_error&) {
    return std::unexpected(PictureError::TooLarge);
  }
}

}  // namespace zuli
