// The GdiPort of a real Windows desktop: every method is the GDI call it is
// named after. Built on Windows only.
#include "screen_capture/gdi_grabber.hpp"

#include <windows.h>

namespace zuli {
namespace {

// GdiHandle is a uintptr_t, so each handle pointer converts to it and back without loss; 0 stands
// for a null handle.
template <typename H>
H handle(GdiHandle h) {
  return reinterpret_cast<H>(h);
}
template <typename H>
GdiHandle number(H h) {
  return reinterpret_cast<GdiHandle>(h);
}

class WindowsGdiPort final : public GdiPort {
 public:
  GdiHandle get_screen_dc() override { return number(GetDC(nullptr)); }
  GdiHandle create_compatible_dc(GdiHandle dc) override {
    return number(CreateCompatibleDC(handle<HDC>(dc)));
  }
  DibSection create_dib_section(GdiHandle dc, const DibDescription& d) override {
    // Zero-initialised, so every field the description does not set stays 0.
    BITMAPINFO info{};
    info.bmiHeader.biSize = d.header_size;
    info.bmiHeader.biWidth = d.width;
    info.bmiHeader.biHeight = d.height;
    info.bmiHeader.biPlanes = d.planes;
    info.bmiHeader.biBitCount = d.bits_per_pixel;
    info.bmiHeader.biCompression = d.compression;
    // Starts as nullptr, so when CreateDIBSection writes no pointer the grabber sees missing pixel
    // memory and fails.
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(handle<HDC>(dc), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    return {number(bitmap), static_cast<std::uint8_t*>(bits)};
  }
  GdiHandle select_object(GdiHandle dc, GdiHandle object) override {
    return number(SelectObject(handle<HDC>(dc), handle<HGDIOBJ>(object)));
  }
  bool bit_blt(GdiHandle dst, std::int32_t width, std::int32_t height, GdiHandle src,
               std::int32_t left, std::int32_t top) override {
    // CAPTUREBLT also copies layered windows drawn over the screen; BitBlt's FALSE becomes false.
    return BitBlt(handle<HDC>(dst), 0, 0, width, height, handle<HDC>(src), left, top,
                  SRCCOPY | CAPTUREBLT) != FALSE;
  }
  void delete_object(GdiHandle object) override { DeleteObject(handle<HGDIOBJ>(object)); }
  void delete_dc(GdiHandle dc) override { DeleteDC(handle<HDC>(dc)); }
  // The null window matches the GetDC(nullptr) that gave this DC.
  void release_dc(GdiHandle dc) override { ReleaseDC(nullptr, handle<HDC>(dc)); }
};

}  // namespace

// The port keeps no state, so each call returns an independent one.
std::shared_ptr<GdiPort> make_windows_gdi_port() {
  return std::make_shared<WindowsGdiPort>();
}

}  // namespace zuli
