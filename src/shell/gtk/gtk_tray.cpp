// The GTK shell's tray icon on Ayatana AppIndicator, its menu built again from
// the menu record after each change, and notifications on libnotify. UI thread;
// a notification asked for from another thread is posted to it.
#include "shell/gtk/gtk_shell_internal.hpp"

#include <libnotify/notify.h>

#include <fstream>

namespace zuli::gtk_internal {

// --- tray and notifications ---

GtkWidget* GtkShell::build_menu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItemKind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItemKind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItemKind::Submenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.items));
        break;
      case MenuItemKind::Item:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind == MenuItemKind::Item || item.kind == MenuItemKind::Check) {
      // Connected after the check state is set, so only the user's click reports.
      auto* id = new ViewLink{this, item.id};
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkWidget* source, gpointer data) {
            auto* link = static_cast<ViewLink*>(data);
            link->shell->on_tray_item(link->label, source);
          }),
          id, [](gpointer data, GClosure*) { delete static_cast<ViewLink*>(data); },
          GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void GtkShell::rebuild_tray_menu() {
  app_indicator_set_menu(indicator_, GTK_MENU(build_menu(tray_->items())));
}

std::expected<void, std::string> GtkShell::create_tray(const TrayIcon& icon) {
  if (indicator_ != nullptr) return std::unexpected(std::string("the tray icon exists"));
  TrayMenu menu;
  for (const auto& item : icon.menu)
    if (auto added = menu.insert("", menu.items().size(), item); !added)
      return std::unexpected(added.error());
  std::string icon_name = "audio-input-microphone";
  std::string theme_dir;
  if (!icon.image_png.empty()) {
    GError* error = nullptr;
    char* dir = g_dir_make_tmp("zuli-tray-XXXXXX", &error);
    if (dir == nullptr) {
      std::string text = error != nullptr ? error->message : "unknown error";
      if (error != nullptr) g_error_free(error);
      return std::unexpected("cannot keep the tray icon: " + text);
    }
    theme_dir = dir;
    g_free(dir);
    icon_name = "zuli-tray";
    std::ofstream file(theme_dir + "/" + icon_name + ".png", std::ios::binary);
    file.write(icon.image_png.data(), std::streamsize(icon.image_png.size()));
    if (!file.flush()) return std::unexpected(std::string("cannot keep the tray icon"));
  }
  const std::string id = icon.id.empty() ? std::string("zuli") : icon.id;
  // With no StatusNotifier watcher on the session bus the indicator falls back
  // to an XEmbed tray icon. That fallback walks the default icon theme's search
  // path looking for the indicator's folder and, when the folder is not there,
  // reads past the end of the list (a crash under AddressSanitizer). With the
  // folder already on the path the walk stops at it, and the fallback icon finds
  // the image by name.
  if (!theme_dir.empty())
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), theme_dir.c_str());
  indicator_ =
      app_indicator_new(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) return std::unexpected(std::string("cannot make the tray icon"));
  if (!theme_dir.empty()) app_indicator_set_icon_theme_path(indicator_, theme_dir.c_str());
  tray_icon_dir_ = theme_dir;
  app_indicator_set_title(indicator_, icon.tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  tray_ = std::move(menu);
  rebuild_tray_menu();
  record(json::Value::object({{"act", "tray_created"}, {"id", id}}));
  return {};
}

std::expected<void, std::string> GtkShell::show_notification(std::string_view title,
                                                             std::string_view body) {
  if (!on_ui_thread()) {
    post_to_main([this, title = std::string(title), body = std::string(body)] {
      if (auto shown = show_notification(title, body); !shown)
        log::warn(kTarget, "cannot show a notification: {}", shown.error());
    });
    return {};
  }
  if (!has_plugin(ShellPlugin::Notification))
    return std::unexpected(std::string("the notification plug-in is not registered"));
  if (!notify_ready_ && !notify_init("Zuli"))
    return std::unexpected(std::string("the notification service is not available"));
  notify_ready_ = true;
  NotifyNotification* note =
      notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(note, &error) != FALSE;
  g_object_unref(note);
  if (!shown) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("cannot show a notification: " + text);
  }
  record(json::Value::object({{"act", "notification"}, {"title", title}, {"body", body}}));
  return {};
}

}  // namespace zuli::gtk_internal
