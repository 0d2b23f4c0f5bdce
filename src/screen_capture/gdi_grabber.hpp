// The ScreenGrabber of a Windows desktop: the screen's pixels copied with GDI
// into a top-down 32-bit bitmap. GdiPort is one method per GDI call; the real
// port (windows/) is built on Windows only, tests give a fake.
#pragma once

#include "screen_capture/screen_grabber.hpp"

#include <cstdint>
#include <memory>

namespace zuli {

// A GDI handle (HDC, HBITMAP, HGDIOBJ) as a number; 0 is none.
using GdiHandle = std::uintptr_t;

// The BITMAPINFOHEADER of the bitmap: header size 40, one plane, 32 bits a
// pixel, no compression (BI_RGB); a negative height makes the rows top-down.
struct DibDescription {
  std::uint32_t header_size = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 1;
  std::uint16_t bits_per_pixel = 32;
  std::uint32_t compression = 0;
  bool operator==(const DibDescription&) const = default;
};

// A DIB section: the bitmap and its pixel memory (either may be missing).
struct DibSection {
  GdiHandle bitmap = 0;
  std::uint8_t* bits = nullptr;
};

class GdiPort {
 public:
  virtual ~GdiPort() = default;
  // GetDC(NULL): the whole screen.
  virtual GdiHandle get_screen_dc() = 0;
  virtual GdiHandle create_compatible_dc(GdiHandle dc) = 0;
  // CreateDIBSection(dc, description, DIB_RGB_COLORS).
  virtual DibSection create_dib_section(GdiHandle dc, const DibDescription& description) = 0;
  // SelectObject: the object selected before.
  virtual GdiHandle select_object(GdiHandle dc, GdiHandle object) = 0;
  // BitBlt(dst, 0, 0, width, height, src, left, top, SRCCOPY | CAPTUREBLT).
  virtual bool bit_blt(GdiHandle dst, std::int32_t width, std::int32_t height, GdiHandle src,
                       std::int32_t left, std::int32_t top) = 0;
  virtual void delete_object(GdiHandle object) = 0;
  virtual void delete_dc(GdiHandle dc) = 0;
  // ReleaseDC(NULL, dc).
  virtual void release_dc(GdiHandle dc) = 0;
};

class GdiScreenGrabber final : public ScreenGrabber {
 public:
  explicit GdiScreenGrabber(std::shared_ptr<GdiPort> port) : port_(std::move(port)) {}
  // Each call makes and releases its own GDI objects.
  CaptureResult capture_region(const DisplayRect& rect) const override;

 private:
  std::shared_ptr<GdiPort> port_;
};

// The GdiPort of this Windows desktop (windows/gdi_port.cpp, Windows only).
std::shared_ptr<GdiPort> make_windows_gdi_port();

}  // namespace zuli
