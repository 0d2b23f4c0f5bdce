// The headless shell's tray menu and notifications: the menu is kept as a
// record (under the window lock, beside the screen) and every change is traced.
// Any thread.
#include "shell/headless/headless_shell.hpp"

#include "json/json.hpp"
#include "shell/headless/headless_shell_internal.hpp"
#include "shell/tray_menu.hpp"

namespace zuli {

// --- tray and notifications ---

std::expected<void, std::string> HeadlessShell::create_tray(const TrayIcon& icon) {
  {
    // The injected create_tray failure is checked before the one-tray rule, so a scripted error
    // wins even when a tray already exists.
    std::lock_guard guard(windows_lock_);
    if (auto failed = failure("create_tray")) return std::unexpected(*failed);
    if (screen_->tray) return std::unexpected(std::string("the tray icon exists"));
    // The menu is built in a local and stored only once every item has gone in, so a rejected item
    // leaves no tray and no tooltip behind.
    TrayMenu menu;
    // Each item is appended at the current end with an empty parent id, keeping icon.menu's order;
    // the first error from insert is returned as it is.
    for (const auto& item : icon.menu)
      if (auto added = menu.insert("", menu.items().size(), item); !added)
        return std::unexpected(added.error());
    // The tooltip is stored beside the menu so tray_set_tooltip can later replace it.
    screen_->tray = std::move(menu);
    screen_->tray_tooltip = icon.tooltip;
  }
  // Traced once the lock is released; the image appears only as its byte count, and the menu is
  // traced from the icon as given.
  record(json::Value::object({{"act", "tray_created"},
                              {"id", icon.id},
                              {"tooltip", icon.tooltip},
                              {"image_bytes", icon.image_png.size()},
                              {"menu", menu_json(icon.menu)}}));
  return {};
}

// Nullopt tells a missing tray apart from a tray whose menu is empty.
std::optional<std::vector<MenuItem>> HeadlessShell::tray_menu() const {
  std::lock_guard guard(windows_lock_);
  if (!screen_->tray) return std::nullopt;
  return screen_->tray->items();
}

// Changes the tray menu under the lock and traces the act after it.
#define ZULI_TRAY_CHANGE(op, change, act)                                    \
  {                                                                          \
    std::lock_guard guard(windows_lock_);                                    \
    if (!screen_->tray) return std::unexpected(std::string("no tray icon")); \
    if (auto failed = failure(op)) return std::unexpected(*failed);          \
    if (auto changed = screen_->tray->change; !changed) return changed;      \
  }                                                                          \
  record(act);                                                               \
  return {};

// The macro is the whole body: under the lock it checks that the tray exists, then the injected
// failure, then applies the TrayMenu change and returns that change's error unchanged; only a
// success is traced, after the lock. The brace after the macro call closes the function.
std::expected<void, std::string> HeadlessShell::tray_insert_item(std::string_view parent_id,
                                                                 std::size_t position,
                                                                 const MenuItem& item){
    ZULI_TRAY_CHANGE("tray_insert_item", insert(parent_id, position, item),
                     json::Value::object({{"act", "tray_item_inserted"},
                                          {"parent", parent_id},
                                          {"position", position},
                                          {"item", menu_item_json(item)}}))}

std::expected<void, std::string> HeadlessShell::tray_remove_item(std::string_view id){
    ZULI_TRAY_CHANGE("tray_remove_item", remove(id),
                     json::Value::object({{"act", "tray_item_removed"}, {"id", id}}))}

std::expected<void, std::string> HeadlessShell::tray_set_text(std::string_view id,
                                                              std::string_view text){
    ZULI_TRAY_CHANGE("tray_set_text", set_text(id, text),
                     json::Value::object({{"act", "tray_item_text"}, {"id", id}, {"text", text}}))}

std::expected<void, std::string> HeadlessShell::tray_set_enabled(std::string_view id,
                                                                 bool enabled){ZULI_TRAY_CHANGE(
    "tray_set_enabled", set_enabled(id, enabled),
    json::Value::object({{"act", "tray_item_enabled"}, {"id", id}, {"enabled", enabled}}))}

std::expected<void, std::string> HeadlessShell::tray_set_checked(std::string_view id,
                                                                 bool checked){ZULI_TRAY_CHANGE(
    "tray_set_checked", set_checked(id, checked),
    json::Value::object({{"act", "tray_item_checked"}, {"id", id}, {"checked", checked}}))}
#undef ZULI_TRAY_CHANGE

// Same order of checks as the menu changes, but the tooltip is set directly and has no other way
// to fail.
std::expected<void, std::string> HeadlessShell::tray_set_tooltip(std::string_view text) {
  {
    std::lock_guard guard(windows_lock_);
    if (!screen_->tray) return std::unexpected(std::string("no tray icon"));
    if (auto failed = failure("tray_set_tooltip")) return std::unexpected(*failed);
    screen_->tray_tooltip = std::string(text);
  }
  record(json::Value::object({{"act", "tray_tooltip"}, {"text", text}}));
  return {};
}

// The plug-in check needs no window lock and comes first; the lock is taken only to read the
// injected failures. Nothing is stored: a shown notification is only its trace.
std::expected<void, std::string> HeadlessShell::show_notification(std::string_view title,
                                                                  std::string_view body) {
  if (!has_plugin(ShellPlugin::Notification))
    return std::unexpected(std::string("the notification plug-in is not registered"));
  {
    std::lock_guard guard(windows_lock_);
    if (auto failed = failure("show_notification")) return std::unexpected(*failed);
  }
  record(json::Value::object({{"act", "notification"}, {"title", title}, {"body", body}}));
  return {};
}

}  // namespace zuli
