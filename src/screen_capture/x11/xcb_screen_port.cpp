/*
 * Reads root-window pixels through XCB. connect opens a connection and records from its setup the
 * root window, the root depth's pixel size and row padding, the byte order and the root visual's
 * colour masks. XcbScreenPort shares one such connection behind a mutex, opens it at the first
 * GetImage and drops it once it reports an error, so the next request reconnects. Each image
 * carries these layout values and a copy of the reply bytes.
 */
#include "screen_capture/x11/xcb_screen_port.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace zuli {
namespace {

// One connection with what GetImage's answer needs to be read.
struct XcbScreen {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  // Taken from the pixmap format of the root depth, where the last match wins; connect fails while
  // this or scanline_pad is 0, and get_image divides by scanline_pad.
  std::uint8_t bits_per_pixel = 0;
  std::uint8_t scanline_pad = 0;
  bool msb_first = false;
  std::uint32_t red_mask = 0;
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;

  XcbScreen() = default;
  XcbScreen(const XcbScreen&) = delete;
  XcbScreen& operator=(const XcbScreen&) = delete;
  ~XcbScreen() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

std::shared_ptr<XcbScreen> connect(const std::string& name) {
  int screen_number = 0;
  auto screen = std::make_shared<XcbScreen>();
  // An empty name passes nullptr, which makes XCB use $DISPLAY; screen_number receives the screen
  // part of the name.
  screen->connection = xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number);
  if (xcb_connection_has_error(screen->connection) != 0) return nullptr;
  const xcb_setup_t* setup = xcb_get_setup(screen->connection);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // Steps the roots iterator to the default screen; a number past the last screen leaves rem at 0
  // and connect fails.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return nullptr;
  const xcb_screen_t* root = it.data;
  screen->root = root->root;
  screen->msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
    if (f.data->depth == root->root_depth) {
      screen->bits_per_pixel = f.data->bits_per_pixel;
      screen->scanline_pad = f.data->scanline_pad;
    }
  for (auto d = xcb_screen_allowed_depths_iterator(root); d.rem > 0; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
      if (v.data->visual_id == root->root_visual) {
        screen->red_mask = v.data->red_mask;
        screen->green_mask = v.data->green_mask;
        screen->blue_mask = v.data->blue_mask;
      }
  if (screen->bits_per_pixel == 0 || screen->scanline_pad == 0 || screen->red_mask == 0)
    return nullptr;
  return screen;
}

class XcbScreenPort final : public X11ScreenPort {
 public:
  explicit XcbScreenPort(std::string name) : name_(std::move(name)) {}

  std::optional<X11Image> get_image(std::int16_t x, std::int16_t y, std::uint16_t width,
                                    std::uint16_t height) override {
    std::shared_ptr<XcbScreen> screen = current();
    if (!screen) return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    // A plane mask of all ones asks for every bit plane. The error is only freed, not read,
    // because a null reply already means failure.
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(screen->connection,
                            xcb_get_image(screen->connection, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                          screen->root, x, y, width, height, ~std::uint32_t(0)),
                            &error);
    std::free(error);
    if (reply == nullptr) {
      forget_if_broken(screen);
      return std::nullopt;
    }
    X11Image image;
    image.width = width;
    image.height = height;
    image.bits_per_pixel = screen->bits_per_pixel;
    image.msb_first = screen->msb_first;
    // Rows are padded to scanline_pad bits: e.g. width 3 at 24 bits with pad 32 is 72 bits,
    // rounded up to 96, a stride of 12 bytes.
    const std::uint64_t row_bits = std::uint64_t(width) * screen->bits_per_pixel;
    const std::uint64_t pad = screen->scanline_pad;
    image.stride = static_cast<std::uint32_t>((row_bits + pad - 1) / pad * pad / 8);
    image.red_mask = screen->red_mask;
    image.green_mask = screen->green_mask;
    image.blue_mask = screen->blue_mask;
    const std::uint8_t* data = xcb_get_image_data(reply);
    const int length = xcb_get_image_data_length(reply);
    if (data != nullptr && length > 0) image.data.assign(data, data + length);
    std::free(reply);
    return image;
  }

 private:
  std::shared_ptr<XcbScreen> current() {
    std::lock_guard guard(lock_);
    // Connecting under the lock makes concurrent callers wait for one connection; a failed connect
    // leaves screen_ empty, so the next call tries again.
    if (!screen_) screen_ = connect(name_);
    return screen_;
  }
  void forget_if_broken(const std::shared_ptr<XcbScreen>& screen) {
    if (xcb_connection_has_error(screen->connection) == 0) return;
    std::lock_guard guard(lock_);
    // Only the connection this call used is dropped, since another thread may have replaced it;
    // holders of the old pointer keep it alive until they finish.
    if (screen_ == screen) screen_.reset();
  }

  std::string name_;
  std::mutex lock_;
  std::shared_ptr<XcbScreen> screen_;
};

}  // namespace

std::shared_ptr<X11ScreenPort> make_x11_screen_port(std::string display_name) {
  return std::make_shared<XcbScreenPort>(std::move(display_name));
}

std::shared_ptr<ScreenGrabber> make_x11_screen_grabber(std::string display_name) {
  return std::make_shared<X11ScreenGrabber>(make_x11_screen_port(std::move(display_name)));
}

}  // namespace zuli
