/*
 * Turns a GetImage answer into an RGBA picture. X11ScreenGrabber checks the rectangle, asks the
 * port for exactly that area and checks the size of the answer. It then hands the answer to
 * x11_image_to_rgba, which builds each pixel from its bytes in the server's order and scales every
 * colour mask to 8 bits.
 */
#include "screen_capture/x11_grabber.hpp"

#include <bit>
#include <limits>

namespace zuli {
namespace {

// One colour under its mask, scaled to 0..255.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t value = (pixel & mask) >> shift;
  // With eight or more mask bits the top eight are kept, e.g. a 10-bit value shifts right by 2.
  // Fewer bits are rescaled with rounding: under mask 0xf800 (5 bits), value 16 gives
  // (16*255+15)/31 = 132.
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  const std::uint32_t max = (1u << bits) - 1;
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

bool fits_i16(std::int32_t v) {
  return v >= std::numeric_limits<std::int16_t>::min() &&
         v <= std::numeric_limits<std::int16_t>::max();
}

}  // namespace

std::optional<ScreenPicture> x11_image_to_rgba(const X11Image& image) {
  const std::uint32_t bytes = image.bits_per_pixel / 8u;
  // Only 2, 3 or 4 bytes a pixel are read; the next two checks keep every row and pixel read
  // inside data.
  if (image.bits_per_pixel % 8 != 0 || bytes < 2 || bytes > 4) return std::nullopt;
  if (std::uint64_t(image.width) * bytes > image.stride) return std::nullopt;
  if (std::uint64_t(image.stride) * image.height > image.data.size()) return std::nullopt;
  ScreenPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.pixels.resize(std::size_t(image.width) * image.height * 4);
  std::uint8_t* out = picture.pixels.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.data.data() + std::size_t(y) * image.stride;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = row + std::size_t(x) * bytes;
      std::uint32_t pixel = 0;
      for (std::uint32_t b = 0; b < bytes; ++b) {
        // E.g. 16-bit pixel bytes {0x1f, 0xf8} assemble to 0xf81f LSB-first and to 0x1ff8
        // MSB-first.
        const std::uint32_t byte = image.msb_first ? p[b] : p[bytes - 1 - b];
        pixel = (pixel << 8) | byte;
      }
      *out++ = channel(pixel, image.red_mask);
      *out++ = channel(pixel, image.green_mask);
      *out++ = channel(pixel, image.blue_mask);
      *out++ = 255;
    }
  }
  return picture;
}

CaptureResult X11ScreenGrabber::capture_region(const DisplayRect& rect) const {
  const std::optional<CaptureArea> area = capture_area(rect);
  if (!area) return std::unexpected(CaptureFailure{});
  // The protocol carries 16-bit coordinates.
  if (!fits_i16(area->left) || !fits_i16(area->top)) return std::unexpected(CaptureFailure{});
  std::optional<X11Image> image = port_->get_image(
      static_cast<std::int16_t>(area->left), static_cast<std::int16_t>(area->top),
      static_cast<std::uint16_t>(area->width), static_cast<std::uint16_t>(area->height));
  // A reply of another size would be read with the wrong layout, so it fails.
  if (!image || image->width != std::uint32_t(area->width) ||
      image->height != std::uint32_t(area->height))
    return std::unexpected(CaptureFailure{});
  std::optional<ScreenPicture> picture = x11_image_to_rgba(*image);
  if (!picture) return std::unexpected(CaptureFailure{});
  return std::move(*picture);
}

}  // namespace zuli
