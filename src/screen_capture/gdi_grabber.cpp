/*
 * Copies a screen rectangle with GDI. capture_area checks and truncates the rectangle. Then come
 * the screen DC, a memory DC and a top-down 32-bit DIB section; the DIB is selected into the
 * memory DC and BitBlt copies the screen into it. Each blue-green-red pixel then becomes RGBA.
 * GdiCapture owns every handle of one call, so each early return releases what was made so far.
 */
#include "screen_capture/gdi_grabber.hpp"

namespace zuli {
namespace {

// Releases what a capture made, in reverse order, on every path.
struct GdiCapture {
  GdiPort& port;
  GdiHandle screen = 0;
  GdiHandle memory = 0;
  DibSection dib;
  GdiHandle previous = 0;
  // Set right after select_object, so the destructor puts the previous object back before it
  // deletes the bitmap that was selected.
  bool selected = false;

  explicit GdiCapture(GdiPort& p) : port(p) {}
  GdiCapture(const GdiCapture&) = delete;
  GdiCapture& operator=(const GdiCapture&) = delete;
  ~GdiCapture() {
    if (selected) port.select_object(memory, previous);
    if (dib.bitmap != 0) port.delete_object(dib.bitmap);
    if (memory != 0) port.delete_dc(memory);
    if (screen != 0) port.release_dc(screen);
  }
};

}  // namespace

CaptureResult GdiScreenGrabber::capture_region(const DisplayRect& rect) const {
  const std::optional<CaptureArea> area = capture_area(rect);
  if (!area) return std::unexpected(CaptureFailure{});
  // The negative height asks for top-down rows, so the first row of the bits is the top of the
  // area.
  const DibDescription description{.width = area->width, .height = -area->height};

  GdiCapture capture{*port_};
  capture.screen = port_->get_screen_dc();
  if (capture.screen == 0) return std::unexpected(CaptureFailure{});
  capture.memory = port_->create_compatible_dc(capture.screen);
  capture.dib = port_->create_dib_section(capture.screen, description);
  if (capture.dib.bitmap == 0 || capture.memory == 0 || capture.dib.bits == nullptr)
    return std::unexpected(CaptureFailure{});
  capture.previous = port_->select_object(capture.memory, capture.dib.bitmap);
  capture.selected = true;
  if (!port_->bit_blt(capture.memory, area->width, area->height, capture.screen, area->left,
                      area->top))
    return std::unexpected(CaptureFailure{});

  ScreenPicture picture;
  picture.width = static_cast<std::uint32_t>(area->width);
  picture.height = static_cast<std::uint32_t>(area->height);
  const std::size_t count = std::size_t(picture.width) * picture.height;
  picture.pixels.resize(count * 4);
  const std::uint8_t* in = capture.dib.bits;
  std::uint8_t* out = picture.pixels.data();
  for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
    // DIB bytes are blue, green, red, unused: e.g. in {10, 20, 30, x} gives out {30, 20, 10, 255}.
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = 255;
  }
  return picture;
}

}  // namespace zuli
