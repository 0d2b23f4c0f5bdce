// The ScreenGrabber of an X11 desktop: the root window's pixels through one
// GetImage request. X11ScreenPort is that request; the real port talks to the
// X server (x11/), tests give a synthetic screen.
#pragma once

#include "screen_capture/screen_grabber.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zuli {

// A ZPixmap image as the server sends it: rows of `stride` bytes, pixels of
// `bits_per_pixel` bits in the server's byte order, colours under the root
// visual's masks.
struct X11Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bits_per_pixel = 32;
  bool msb_first = false;
  std::uint32_t stride = 0;
  std::uint32_t red_mask = 0xff0000;
  std::uint32_t green_mask = 0x00ff00;
  std::uint32_t blue_mask = 0x0000ff;
  std::vector<std::uint8_t> data;
};

class X11ScreenPort {
 public:
  virtual ~X11ScreenPort() = default;
  // GetImage of the root window in ZPixmap format; none on any error (no
  // server, a rectangle outside the root window).
  virtual std::optional<X11Image> get_image(std::int16_t x, std::int16_t y, std::uint16_t width,
                                            std::uint16_t height) = 0;
};

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  explicit X11ScreenGrabber(std::shared_ptr<X11ScreenPort> port) : port_(std::move(port)) {}
  CaptureResult capture_region(const DisplayRect& rect) const override;

 private:
  std::shared_ptr<X11ScreenPort> port_;
};

// The image's pixels as RGBA with alpha 255; none when its format is not one
// of 16, 24 or 32 bits a pixel or its data is shorter than its rows.
std::optional<ScreenPicture> x11_image_to_rgba(const X11Image& image);

}  // namespace zuli
