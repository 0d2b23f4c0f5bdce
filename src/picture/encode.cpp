// JPEG encoding through TurboJPEG: RGB, 8 bits a channel, the library's own
// growing buffer, 4:2:0 chroma (what libjpeg picks by default for colour).
#include "picture/picture.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <new>

namespace zuli {
namespace {

constexpr std::uint32_t kMaxJpegSide = 65'535;

struct HandleFree {
  void operator()(void* h) const { tjDestroy(h); }
};
struct BufferFree {
  void operator()(unsigned char* p) const { tjFree(p); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, PictureError> encode_jpeg(const ScaledPicture& picture,
                                                                   std::uint8_t quality) {
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  if (w == 0 || h == 0 || w > kMaxJpegSide || h > kMaxJpegSide)
    return std::unexpected(PictureError::BadSize);
  // Both sides are at most 65,535, so the product cannot overflow 64 bits.
  if (picture.pixels.size() != std::uint64_t{w} * 3 * h)
    return std::unexpected(PictureError::ShortBuffer);
  const int q = std::clamp<int>(quality, 1, 100);

  std::unique_ptr<void, HandleFree> handle(tjInitCompress());
  if (!handle) return std::unexpected(PictureError::Encoder);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const int rc =
      tjCompress2(handle.get(), picture.pixels.data(), static_cast<int>(w), static_cast<int>(w) * 3,
                  static_cast<int>(h), TJPF_RGB, &out, &out_size, TJSAMP_420, q, 0);
  std::unique_ptr<unsigned char, BufferFree> owned(out);
  if (rc != 0 || !out) return std::unexpected(PictureError::Encoder);
  try {
    return std::vector<std::uint8_t>(out, out + out_size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(PictureError::TooLarge);
  }
}

}  // namespace zuli
