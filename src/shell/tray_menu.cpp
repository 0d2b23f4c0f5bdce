/*
 * Keeps the tray menu as a tree of MenuItem entries in TrayMenu and edits it by id. Lookups and
 * removal walk the tree depth first, each entry before its submenu, and take the first entry whose
 * non-empty id matches; separators and entries without an id are never found. insert refuses an
 * entry bringing an id already in the tree, which keeps the first match from being shadowed by a
 * later one. menu_json turns a tree into a JSON array of the objects menu_item_json builds per
 * entry.
 */
#include "shell/tray_menu.hpp"

#include <algorithm>

namespace zuli {
namespace {

std::string no_item(std::string_view id) {
  return "no tray item with id " + std::string(id);
}

MenuItem* find_in(std::vector<MenuItem>& items, std::string_view id) {
  for (auto& item : items) {
    if (item.kind != MenuItemKind::Separator && !item.id.empty() && item.id == id) return &item;
    if (item.kind == MenuItemKind::Submenu)
      if (MenuItem* found = find_in(item.items, id)) return found;
  }
  return nullptr;
}

bool remove_in(std::vector<MenuItem>& items, std::string_view id) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    // Returning right after the erase keeps the loop from stepping an iterator that erase has
    // invalidated; the entry's whole submenu goes with it.
    if (it->kind != MenuItemKind::Separator && !it->id.empty() && it->id == id) {
      items.erase(it);
      return true;
    }
    if (it->kind == MenuItemKind::Submenu && remove_in(it->items, id)) return true;
  }
  return false;
}

// The ids an entry brings along, its submenu's included.
void collect_ids(const MenuItem& item, std::vector<std::string>& ids) {
  if (item.kind != MenuItemKind::Separator && !item.id.empty()) ids.push_back(item.id);
  for (const auto& child : item.items) collect_ids(child, ids);
}

std::string_view kind_word(MenuItemKind kind) {
  switch (kind) {
    case MenuItemKind::Item:
      return "item";
    case MenuItemKind::Check:
      return "check";
    case MenuItemKind::Separator:
      return "separator";
    case MenuItemKind::Submenu:
      return "submenu";
  }
  // Reached only by a value outside the four enumerators.
  return "item";
}

}  // namespace

const MenuItem* find_menu_item(const std::vector<MenuItem>& items, std::string_view id) {
  // An empty id never names an entry, since find_in skips entries without one, so the walk is
  // spared.
  if (id.empty()) return nullptr;
  return find_in(const_cast<std::vector<MenuItem>&>(items), id);
}

const MenuItem* TrayMenu::find(std::string_view id) const {
  return find_menu_item(items_, id);
}

MenuItem* TrayMenu::find_mutable(std::string_view id) {
  if (id.empty()) return nullptr;
  return find_in(items_, id);
}

std::expected<void, std::string> TrayMenu::insert(std::string_view parent_id, std::size_t position,
                                                  MenuItem item) {
  // Every id the new entry brings, its submenu's included, is checked before anything changes, so
  // a refused insert leaves the menu as it was.
  std::vector<std::string> ids;
  collect_ids(item, ids);
  for (const auto& id : ids)
    if (find(id) != nullptr) return std::unexpected("a tray item with id " + id + " exists");
  std::vector<MenuItem>* target = &items_;
  if (!parent_id.empty()) {
    MenuItem* parent = find_mutable(parent_id);
    if (parent == nullptr) return std::unexpected(no_item(parent_id));
    if (parent->kind != MenuItemKind::Submenu)
      return std::unexpected("tray item " + std::string(parent_id) + " is not a submenu");
    target = &parent->items;
  }
  // A position past the end appends: position 9 into a submenu of 3 entries inserts at index 3.
  position = std::min(position, target->size());
  target->insert(target->begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
  return {};
}

std::expected<void, std::string> TrayMenu::remove(std::string_view id) {
  if (id.empty() || !remove_in(items_, id)) return std::unexpected(no_item(id));
  return {};
}

std::expected<void, std::string> TrayMenu::set_text(std::string_view id, std::string_view text) {
  MenuItem* item = find_mutable(id);
  if (item == nullptr) return std::unexpected(no_item(id));
  item->text = std::string(text);
  return {};
}

std::expected<void, std::string> TrayMenu::set_enabled(std::string_view id, bool enabled) {
  MenuItem* item = find_mutable(id);
  if (item == nullptr) return std::unexpected(no_item(id));
  item->enabled = enabled;
  return {};
}

std::expected<void, std::string> TrayMenu::set_checked(std::string_view id, bool checked) {
  MenuItem* item = find_mutable(id);
  if (item == nullptr) return std::unexpected(no_item(id));
  // Only check items hold a checked state; text and enabled may be set on items and submenus
  // alike.
  if (item->kind != MenuItemKind::Check)
    return std::unexpected("tray item " + std::string(id) + " is not a check item");
  item->checked = checked;
  return {};
}

json::Value menu_item_json(const MenuItem& item) {
  json::Value out = json::Value::object({{"kind", kind_word(item.kind)}});
  // A separator carries only its kind; e.g. MenuItem::check("a", "A", true) gives kind "check", id
  // "a", text "A", enabled true and checked true, and a submenu adds its entries under items.
  if (item.kind == MenuItemKind::Separator) return out;
  out.set("id", item.id);
  out.set("text", item.text);
  out.set("enabled", item.enabled);
  if (item.kind == MenuItemKind::Check) out.set("checked", item.checked);
  if (item.kind == MenuItemKind::Submenu) out.set("items", menu_json(item.items));
  return out;
}

json::Value menu_json(const std::vector<MenuItem>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.as_array().push_back(menu_item_json(item));
  return out;
}

}  // namespace zuli
