// "settings.json" in the application config directory: one small JSON object
// of the user's persistent choices. Readers take no lock and treat anything
// unreadable as absent; the one writer rewrites the whole file for each key
// under a process-wide lock, through a sibling temporary file and a rename.
//
// Keys: "language" (string), "remote_control", "away_access", "screen_view",
// "away_notice_shown" (booleans). Unknown keys are kept by every write.
#pragma once

#include "json/value.hpp"
#include "settings/language_choice.hpp"
#include "util/files.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

class Shell;

inline constexpr std::string_view kSettingsFileName = "settings.json";

// The settings file in the shell's config directory; none when the shell
// cannot tell the directory (callers then use defaults or skip the write).
std::optional<std::filesystem::path> settings_path(const Shell& shell);

// The key's value when the file holds a JSON object whose member is a boolean
// (the last member of that name); false in every other case. Never logs.
bool read_bool_setting(const std::filesystem::path& path, std::string_view key);

// The saved screen-view decision: "screen_view" true is allowed, false is
// refused; an unreadable or unparsable file, a top level that is not an object
// or a missing or non-boolean key is undecided.
enum class ScreenViewSetting { allowed, refused, undecided };
ScreenViewSetting read_screen_view_setting(const std::filesystem::path& path);

// Sets one key and rewrites the file compactly, keys in ascending byte order.
// A missing file, invalid JSON or a top level that is not an object starts
// from {}; an existing file that cannot be read is left alone and its read
// error returned. Logs only the fallback after a refused rename.
IoResult<void> save_setting(const std::filesystem::path& path, std::string_view key,
                            const json::Value& value);

// save_setting, decided under the lock that orders every write of the file:
// nothing is written when the file holds that value for the key already (its
// last occurrence), nor when `still_wanted` (if given) no longer holds, asked
// under that lock before the file is read. A writer whose value may have been
// overtaken by another writer's (the mouse-control saver's "on" by the user's
// "off") thus writes nothing once it has, and a writer that must leave the
// file holding its value (the user's "off") writes only what the file lacks.
// True when the value was written; a file that cannot be read is an error,
// as in save_setting.
IoResult<bool> save_setting_if(const std::filesystem::path& path, std::string_view key,
                               const json::Value& value,
                               const std::function<bool()>& still_wanted = nullptr);

// What set-up reads from the file: the language choice.
struct Settings {
  LanguageChoice language = LanguageChoice::system;
};

// Reads the record from the whole file text: an object holding "language"
// (other keys skipped; a repeated key counts with its last occurrence, as in
// every reader and the writer of the file), or an array of exactly one
// element, the choice. The error text is for tests only.
std::expected<Settings, std::string> parse_settings(std::string_view text);

// The settings of the file at path, or the defaults when there is no path or
// the file cannot be read or parsed.
Settings load_settings(const std::optional<std::filesystem::path>& path);

// The launch language: load_settings of the shell's settings file.
LanguageChoice read_language_setting(const Shell& shell);

namespace detail {
using RenameFunction = int (*)(const char* from, const char* to);
// save_setting with the rename call replaced (tests refuse it).
IoResult<void> save_setting_with(const std::filesystem::path& path, std::string_view key,
                                 const json::Value& value, RenameFunction rename_file);
}  // namespace detail

}  // namespace zuli
