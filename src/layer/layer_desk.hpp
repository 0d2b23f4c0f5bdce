// LayerDesk: what the presenter layer asks of the desktop and does to its
// window `layer`, in physical pixels: the displays as seen from the layer, the
// pointer, the windows that may be a running slide show, showing, hiding,
// moving and sizing the window, its events and the tray's screen-viewing line.
// Every operation answers; failures give an empty list or none and window
// operations drop their errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "presenter/presenter_state.hpp"

namespace zuli {

class Shell;
class WindowListPort;

// A display: its top-left corner and size in physical pixels and its scale
// factor. Equal only when all five numbers are equal.
struct LayerDisplay {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
  bool operator==(const LayerDisplay&) const = default;
  ScreenRect rect() const { return {x, y, width, height}; }
};

struct DeskPointer {
  double x = 0;
  double y = 0;
};

class LayerDesk {
 public:
  virtual ~LayerDesk() = default;
  virtual bool layer_exists() = 0;
  // The displays in the order the shell lists them; empty when the query fails.
  virtual std::vector<LayerDisplay> monitor_rects() = 0;
  // None when the pointer cannot be read.
  virtual std::optional<DeskPointer> pointer_position() = 0;
  // The slide-show windows (topmost first), then the foreground window.
  virtual std::vector<ScreenRect> window_rects() = 0;
  virtual void show_layer() = 0;
  virtual void hide_layer() = 0;
  virtual void set_layer_position(std::int32_t x, std::int32_t y) = 0;
  virtual void set_layer_size(std::uint32_t width, std::uint32_t height) = 0;
  // A window event to `layer`.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // Whether the last "layer-ink" event has not yet reached the page; the
  // layer sends no other one meanwhile.
  virtual bool ink_busy() { return false; }
  // A "layer-ink" event to `layer`.
  virtual void emit_ink(const json::Value& payload) { emit("layer-ink", payload); }
  // The tray's "screen-viewing" line shown or removed.
  virtual void set_screen_viewing(bool shown) = 0;
  // The shell is closing: from now on no operation reaches it (queries fail,
  // operations are dropped). Waits for an operation under way. The shell's
  // desk closes the shell's guard (core/shell_guard.hpp), which exit closes too.
  virtual void close() {}
};

// The desk over the shell and the desktop's window list. Made on the UI thread
// (set-up): calls from there act at once; from another thread the queries run
// on the UI thread (waiting at most 2 s, then failing) and the
// window operations are posted to it in order. It reaches the shell only
// through the shell's guard.
std::shared_ptr<LayerDesk> make_shell_layer_desk(Shell& shell,
                                                 std::shared_ptr<WindowListPort> windows);

}  // namespace zuli
