// The tray menu as data: both shells keep their menu here and change it by item
// id; the GTK shell rebuilds its native menu from it after each change.
#pragma once

#include "json/value.hpp"
#include "shell/shell.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zuli {

class TrayMenu {
 public:
  TrayMenu() = default;
  explicit TrayMenu(std::vector<MenuItem> items) : items_(std::move(items)) {}

  const std::vector<MenuItem>& items() const { return items_; }
  // The entry with this id, searched through the submenus; nullptr when none.
  const MenuItem* find(std::string_view id) const;

  // Inserts at a position of the top menu (empty parent id) or of a submenu; a
  // position past the end appends. Ids must stay unique.
  std::expected<void, std::string> insert(std::string_view parent_id, std::size_t position,
                                          MenuItem item);
  std::expected<void, std::string> remove(std::string_view id);
  std::expected<void, std::string> set_text(std::string_view id, std::string_view text);
  std::expected<void, std::string> set_enabled(std::string_view id, bool enabled);
  // Only check items can be checked.
  std::expected<void, std::string> set_checked(std::string_view id, bool checked);

 private:
  MenuItem* find_mutable(std::string_view id);
  std::vector<MenuItem> items_;
};

// The entry with this id in a menu, searched through the submenus; nullptr
// when none (or for an empty id).
const MenuItem* find_menu_item(const std::vector<MenuItem>& items, std::string_view id);

// {"kind":"check","id":..,"text":..,"enabled":..,"checked":..,"items":[..]}:
// the form the headless trace shows.
json::Value menu_item_json(const MenuItem& item);
json::Value menu_json(const std::vector<MenuItem>& items);

}  // namespace zuli
