/*
 * Answers WindowListPort calls from an X server through one shared XcbDesk. The connection, root
 * window and two atoms are set up together in connect. current opens the desk lazily under a lock,
 * and each call holds its own shared_ptr to it, so dropping the cached desk never closes a
 * connection that is still in use. Property reads go through root_windows, and query replies are
 * owned by Reply, which frees them with free().
 */
#include "window_list/x11/xcb_window_list.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

namespace zuli {
namespace {

// A reply of XCB, freed with free().
template <typename T>
struct Reply {
  // Owns a reply pointer that may be null when the request failed; free(nullptr) in the destructor
  // does nothing.
  T* p = nullptr;
  explicit Reply(T* reply) : p(reply) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Owns the connection and disconnects it on destruction, including when connect gives up part way.
struct XcbDesk {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t stacking = XCB_ATOM_NONE;
  xcb_atom_t active = XCB_ATOM_NONE;

  XcbDesk() = default;
  XcbDesk(const XcbDesk&) = delete;
  XcbDesk& operator=(const XcbDesk&) = delete;
  ~XcbDesk() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  xcb_generic_error_t* error = nullptr;
  // With only_if_exists set, a name the server does not know comes back as XCB_ATOM_NONE rather
  // than being created.
  Reply reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), &error));
  std::free(error);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::shared_ptr<XcbDesk> connect(const std::string& name) {
  int screen_number = 0;
  auto desk = std::make_shared<XcbDesk>();
  // An empty name passes nullptr, so XCB connects to $DISPLAY.
  desk->connection = xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number);
  // Returning nullptr destroys desk, which disconnects the failed connection.
  if (xcb_connection_has_error(desk->connection) != 0) return nullptr;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(desk->connection));
  // Steps to the screen XCB chose; if it lies beyond the listed screens, no root window is found.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return nullptr;
  desk->root = it.data->root;
  desk->stacking = intern(desk->connection, "_NET_CLIENT_LIST_STACKING");
  desk->active = intern(desk->connection, "_NET_ACTIVE_WINDOW");
  return desk;
}

// The window ids of a WINDOW property of the root window.
std::optional<std::vector<xcb_window_t>> root_windows(XcbDesk& desk, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  Reply reply(xcb_get_property_reply(
      desk.connection,
      xcb_get_property(desk.connection, 0, desk.root, property, XCB_ATOM_WINDOW, 0, 1 << 16),
      &error));
  std::free(error);
  if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32) return std::nullopt;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.p));
  // The value length is counted in bytes, four bytes per 32-bit window id.
  const int count = xcb_get_property_value_length(reply.p) / 4;
  return std::vector<xcb_window_t>(ids, ids + count);
}

class XcbWindowListPort final : public WindowListPort {
 public:
  explicit XcbWindowListPort(std::string name) : name_(std::move(name)) {}

  std::vector<ListedWindowHandle> enum_windows() override {
    std::shared_ptr<XcbDesk> desk = current();
    if (!desk) return {};
    // Both lists run bottom to top; the answer is topmost first.
    std::optional<std::vector<xcb_window_t>> ids = root_windows(*desk, desk->stacking);
    // If the window manager publishes no stacking list, the root's children in stacking order are
    // used instead.
    if (!ids) ids = children_of_root(*desk);
    if (!ids) return {};
    return {ids->rbegin(), ids->rend()};
  }

  bool is_window_visible(ListedWindowHandle window) override {
    std::shared_ptr<XcbDesk> desk = current();
    if (!desk) return false;
    xcb_generic_error_t* error = nullptr;
    Reply reply(xcb_get_window_attributes_reply(
        desk->connection, xcb_get_window_attributes(desk->connection, id(window)), &error));
    std::free(error);
    // XCB_MAP_STATE_VIEWABLE means the window and all its ancestors are mapped; a failed request
    // counts as not visible.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  std::u16string get_class_name(ListedWindowHandle window, std::size_t buffer_units) override {
    std::shared_ptr<XcbDesk> desk = current();
    if (!desk || buffer_units == 0) return {};
    xcb_generic_error_t* error = nullptr;
    Reply reply(xcb_get_property_reply(desk->connection,
                                       xcb_get_property(desk->connection, 0, id(window),
                                                        XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                                       &error));
    std::free(error);
    if (!reply || reply->format != 8) return {};
    // "instance\0class\0": the class is the second string (Latin-1).
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.p));
    const std::string_view value(bytes,
                                 static_cast<std::size_t>(xcb_get_property_value_length(reply.p)));
    const std::size_t split = value.find('\0');
    // A value with no NUL holds no class part, so nothing is returned.
    if (split == std::string_view::npos) return {};
    std::string_view cls = value.substr(split + 1);
    // The class runs up to the next NUL or to the end of the value; for example, "xterm\0XTerm\0"
    // gives "XTerm".
    cls = cls.substr(0, cls.find('\0'));
    std::u16string out;
    // Keeps at most buffer_units - 1 units, mapping each byte to the code unit of the same value.
    for (char c : cls.substr(0, buffer_units - 1))
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
  }

  std::optional<WindowBox> get_window_rect(ListedWindowHandle window) override {
    std::shared_ptr<XcbDesk> desk = current();
    if (!desk) return std::nullopt;
    xcb_connection_t* c = desk->connection;
    xcb_generic_error_t* error = nullptr;
    Reply geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, id(window)), &error));
    std::free(error);
    error = nullptr;
    Reply corner(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, id(window), desk->root, 0, 0), &error));
    std::free(error);
    if (!geometry || !corner) {
      // Drops the cached desk only when the connection itself has failed, so the next call
      // reconnects; a failure for just this window keeps it.
      forget_if_broken(desk);
      return std::nullopt;
    }
    const std::int32_t left = corner->dst_x;
    const std::int32_t top = corner->dst_y;
    // For example, corner (100, 50) with geometry 800 by 600 gives {100, 50, 900, 650}.
    return WindowBox{left, top, left + geometry->width, top + geometry->height};
  }

  ListedWindowHandle get_foreground_window() override {
    std::shared_ptr<XcbDesk> desk = current();
    if (!desk) return 0;
    std::optional<std::vector<xcb_window_t>> ids = root_windows(*desk, desk->active);
    // No active-window property, or an empty one, counts as no foreground window.
    if (!ids || ids->empty()) return 0;
    return ids->front();
  }

 private:
  // X window ids are 32-bit, so the upper bits of the handle are dropped.
  static xcb_window_t id(ListedWindowHandle window) { return static_cast<xcb_window_t>(window); }

  static std::optional<std::vector<xcb_window_t>> children_of_root(XcbDesk& desk) {
    xcb_generic_error_t* error = nullptr;
    Reply reply(
        xcb_query_tree_reply(desk.connection, xcb_query_tree(desk.connection, desk.root), &error));
    std::free(error);
    if (!reply) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(reply.p);
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(reply.p));
  }

  // A failed connect leaves desk_ empty, so every later call tries again.
  std::shared_ptr<XcbDesk> current() {
    std::lock_guard guard(lock_);
    if (!desk_) desk_ = connect(name_);
    return desk_;
  }
  // Compares against desk_ so that a connection opened meanwhile by another thread is not dropped.
  void forget_if_broken(const std::shared_ptr<XcbDesk>& desk) {
    if (xcb_connection_has_error(desk->connection) == 0) return;
    std::lock_guard guard(lock_);
    if (desk_ == desk) desk_.reset();
  }

  std::string name_;
  std::mutex lock_;
  std::shared_ptr<XcbDesk> desk_;
};

}  // namespace

std::shared_ptr<WindowListPort> make_x11_window_list_port(std::string display_name) {
  return std::make_shared<XcbWindowListPort>(std::move(display_name));
}

}  // namespace zuli
