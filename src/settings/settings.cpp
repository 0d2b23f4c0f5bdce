#include "settings/settings.hpp"

#include "json/json.hpp"
#include "shell/shell.hpp"
#include "util/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

namespace zuli {

namespace {

constexpr std::string_view kLogTarget = "zuli_desktop_lib::language";
// A handful of switches and the language: a larger file is read as unreadable.
constexpr std::size_t kSettingsMaxBytes = std::size_t{1} << 20;

std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

// The file's members by key (a repeated key keeps its last value), or {} for
// content that is missing, not JSON or not an object. An existing file that
// cannot be read is an error.
IoResult<std::map<std::string, json::Value>> read_members(const std::filesystem::path& path) {
  std::map<std::string, json::Value> members;
  auto text = read_file(path, kSettingsMaxBytes);
  if (!text) {
    if (text.error().kind == IoErrorKind::NotFound) return members;
    return std::unexpected(text.error());
  }
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return members;
  for (auto& [key, value] : parsed->as_object()) members.insert_or_assign(key, std::move(value));
  return members;
}

}  // namespace

std::optional<std::filesystem::path> settings_path(const Shell& shell) {
  auto dir = shell.config_dir();
  if (!dir) return std::nullopt;
  return *dir / kSettingsFileName;
}

bool read_bool_setting(const std::filesystem::path& path, std::string_view key) {
  auto text = read_file(path, kSettingsMaxBytes);
  if (!text) return false;
  auto parsed = json::parse(*text);
  if (!parsed) return false;
  // A repeated key reads as its last occurrence, the one a save keeps.
  const json::Value* value = parsed->find_last(key);
  return value != nullptr && value->is_bool() && value->as_bool();
}

ScreenViewSetting read_screen_view_setting(const std::filesystem::path& path) {
  auto text = read_file(path, kSettingsMaxBytes);
  if (!text) return ScreenViewSetting::undecided;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return ScreenViewSetting::undecided;
  const json::Value* value = parsed->find_last("screen_view");
  if (value == nullptr || !value->is_bool()) return ScreenViewSetting::undecided;
  return value->as_bool() ? ScreenViewSetting::allowed : ScreenViewSetting::refused;
}

namespace {

// The one writer of the file, under its lock; `conditional` applies
// save_setting_if's rule. True when the value was written.
IoResult<bool> save_locked(const std::filesystem::path& path, std::string_view key,
                           const json::Value& value, detail::RenameFunction rename_file,
                           bool conditional, const std::function<bool()>& still_wanted) {
  std::lock_guard lock(settings_lock());
  if (conditional && still_wanted && !still_wanted()) return false;
  if (path.has_parent_path()) {
    if (auto made = zuli::create_directories(path.parent_path()); !made)
      return std::unexpected(made.error());
  }
  auto members = read_members(path);
  if (!members) return std::unexpected(members.error());
  if (conditional) {
    if (auto held = members->find(std::string(key));
        held != members->end() && held->second == value)
      return false;
  }
  members->insert_or_assign(std::string(key), value);

  // std::map orders keys by their bytes, which is the order of the file.
  json::Object object;
  object.reserve(members->size());
  for (auto& [k, v] : *members) object.emplace_back(k, std::move(v));
  const std::string bytes = json::write(json::Value(std::move(object)));

  const std::filesystem::path temporary = json_tmp_path(path);
  // Created afresh and exclusively, so a link or a FIFO in its place is never
  // written through; the folder is flushed after the rename, so that the new
  // file survives a crash.
  IoResult<void> result = write_new_file(temporary, bytes, true, 0666);
  if (result && rename_file(temporary.c_str(), path.c_str()) != 0) {
    const IoError refused = IoError::from_errno(errno);
    log::warn(kLogTarget, "settings: rename_failed ({}); writing in place", refused.kind_name());
    result = write_file(path, bytes);
  } else if (result) {
    (void)sync_folder(path.parent_path());  // the file is in place either way
  }
  std::error_code ignored;
  if (std::filesystem::is_regular_file(temporary, ignored))
    std::filesystem::remove(temporary, ignored);
  if (!result) return std::unexpected(result.error());
  return true;
}

int system_rename(const char* from, const char* to) {
  return ::rename(from, to);
}

}  // namespace

IoResult<void> detail::save_setting_with(const std::filesystem::path& path, std::string_view key,
                                         const json::Value& value, RenameFunction rename_file) {
  auto saved = save_locked(path, key, value, rename_file, false, nullptr);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

IoResult<void> save_setting(const std::filesystem::path& path, std::string_view key,
                            const json::Value& value) {
  return detail::save_setting_with(path, key, value, &system_rename);
}

IoResult<bool> save_setting_if(const std::filesystem::path& path, std::string_view key,
                               const json::Value& value,
                               const std::function<bool()>& still_wanted) {
  return save_locked(path, key, value, &system_rename, true, still_wanted);
}

std::expected<Settings, std::string> parse_settings(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error().text));
  Settings settings;
  if (parsed->is_array()) {
    const auto& items = parsed->as_array();
    if (items.empty())
      return std::unexpected(
          std::string("invalid length 0, expected struct Settings with 1 element"));
    if (items.size() > 1)
      return std::unexpected(
          fmt::format("invalid length {}, expected 1 element in sequence", items.size()));
    auto choice = parse_language_choice(items.front());
    if (!choice) return std::unexpected(std::move(choice.error()));
    settings.language = *choice;
    return settings;
  }
  if (!parsed->is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct Settings",
                                       detail::unexpected_words(*parsed)));
  // A repeated "language" reads as its last occurrence, the one a save keeps.
  const json::Value* member = parsed->find_last("language");
  if (member == nullptr) return std::unexpected(std::string("missing field `language`"));
  auto choice = parse_language_choice(*member);
  if (!choice) return std::unexpected(std::move(choice.error()));
  settings.language = *choice;
  return settings;
}

Settings load_settings(const std::optional<std::filesystem::path>& path) {
  if (!path) return Settings{};
  auto text = read_file(*path, kSettingsMaxBytes);
  if (!text) return Settings{};
  return parse_settings(*text).value_or(Settings{});
}

LanguageChoice read_language_setting(const Shell& shell) {
  return load_settings(settings_path(shell)).language;
}

}  // namespace zuli
