// Fitting a picture into a byte budget: the fit cap and the three steps of a
// level.
#include "picture/picture.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace zuli {

// The cap is the longest side whose scaled picture fits the box: 1920x1080 into 800x600 gives
// min(800*1920/1920, 600*1920/1080) = min(800, 1066) = 800. Zero sides count as 1, and the result
// is at least 1.
std::uint32_t fit_cap(std::uint32_t width, std::uint32_t height, std::optional<FitBox> box) {
  constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint32_t>::max();
  // With no box the cap is the largest uint32, so min(step.side, cap) keeps each step's own side.
  if (!box) return static_cast<std::uint32_t>(kNoLimit);
  const std::uint64_t w = std::max<std::uint32_t>(width, 1);
  const std::uint64_t h = std::max<std::uint32_t>(height, 1);
  const std::uint64_t longer = std::max(w, h);
  // Each factor is below 2^32, so the products stay below 2^64.
  const std::uint64_t cap = std::min(box->width * longer / w, box->height * longer / h);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(cap, 1, kNoLimit));
}

std::optional<FittedJpeg> fit_picture(const ScreenPicture& picture,
                                      std::optional<ScaledPicture> pre_scaled,
                                      std::uint64_t budget_bytes, std::optional<FitBox> box,
                                      std::uint8_t level) {
  // Held locally, it is released on every return, as the header promises.
  std::optional<ScaledPicture> scaled = std::move(pre_scaled);
  if (level >= kPictureLevels.size()) return std::nullopt;
  const std::uint32_t cap = fit_cap(picture.width, picture.height, box);
  for (const PictureStep& step : kPictureLevels[level]) {
    const std::uint32_t side = std::min(step.side, cap);
    // Steps with equal sides, such as 1280 then 1280, reuse the previous scaling and change only
    // the quality.
    if (!scaled || scaled->side != side) {
      // The old buffer is freed before scaling, so two scaled pictures never coexist.
      scaled.reset();
      auto made = scale_to_side(picture, side);
      if (!made) return std::nullopt;
      scaled = std::move(*made);
    }
    auto jpeg = encode_jpeg(*scaled, step.quality);
    if (!jpeg) return std::nullopt;
    // The first step within budget wins; a scaling or encoding failure ends the whole fit.
    if (jpeg->size() <= budget_bytes)
      return FittedJpeg{scaled->width, scaled->height, std::move(*jpeg)};
  }
  return std::nullopt;
}

}  // namespace zuli
