/*
 * Turns the stored language choice into the language in effect, and changes that choice.
 * preferred_ui_languages reads environment variables into an ordered list. languages_prefer_korean
 * judges only the first non-empty entry of that list, and choice_is_korean consults the list only
 * for the system choice. apply_language saves the setting first, then updates LanguageState, calls
 * the tray hook and notifies every window, in that order. get_language and set_language are
 * command bodies that both answer with language_value.
 */
#include "language/language.hpp"

#include "json/json.hpp"
#include "settings/settings.hpp"
#include "shell/command_args.hpp"

#include <fmt/format.h>

namespace zuli {

namespace {

constexpr std::string_view kLanguageKey = "language";

std::string_view lang_code(bool is_korean) {
  return is_korean ? "ko" : "en";
}

}  // namespace

std::vector<std::string> preferred_ui_languages(const GetEnv& getenv) {
  std::vector<std::string> languages;
  // LANGUAGE is split on colons, and empty items are skipped; for example, "ko::en:" yields ko,
  // then en.
  if (auto list = getenv("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string_view item = rest.substr(0, colon);
      if (!item.empty()) languages.emplace_back(item);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // These entries are appended after the LANGUAGE entries, so LANGUAGE entries come first; empty
  // values are skipped and duplicates are kept.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = getenv(name); value && !value->empty()) languages.push_back(*value);
  }
  return languages;
}

std::vector<std::string> system_ui_languages() {
  return preferred_ui_languages(process_env);
}

bool languages_prefer_korean(const std::vector<std::string>& languages) {
  for (const auto& name : languages) {
    if (name.empty()) continue;
    std::string_view subtag = name;
    subtag = subtag.substr(0, subtag.find_first_of("-._"));
    // Only the first non-empty entry decides: a subtag that is not two letters returns false
    // instead of trying the next entry. For example, "kor_KR" gives "kor" (false), while
    // "Ko_KR.UTF-8" gives "Ko" (true).
    if (subtag.size() != 2) return false;
    return (subtag[0] == 'k' || subtag[0] == 'K') && (subtag[1] == 'o' || subtag[1] == 'O');
  }
  return false;
}

bool choice_is_korean(LanguageChoice choice, const UiLanguageSource& ui_languages) {
  switch (choice) {
    case LanguageChoice::ko:
      return true;
    case LanguageChoice::en:
      return false;
    case LanguageChoice::system:
      // An empty source function makes the system choice count as English.
      return ui_languages && languages_prefer_korean(ui_languages());
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

LanguageChoice current_language_choice(const LanguageState& state) {
  return state.choice();
}

bool language_is_korean(const Shell& shell) {
  auto state = shell.state<LanguageState>();
  if (!state) return false;
  return choice_is_korean(state->choice(), state->ui_languages());
}

std::string language_json(bool is_korean, LanguageChoice choice) {
  return json::write(language_value(is_korean, choice));
}

json::Value language_value(bool is_korean, LanguageChoice choice) {
  return json::Value::object({{"choice", json::Value(language_choice_name(choice))},
                              {"lang", json::Value(lang_code(is_korean))}});
}

std::expected<AppliedLanguage, std::string> apply_language(Shell& shell, LanguageChoice choice) {
  // Checked first so that a missing state changes nothing, the file included.
  auto state = shell.state<LanguageState>();
  if (!state) return std::unexpected(std::string("language state is not registered"));
  auto path = settings_path(shell);
  if (!path) return std::unexpected(std::string("no config directory"));
  // The save comes before any state change, so a failed write leaves the running choice, the tray
  // and the windows as they were.
  if (auto saved = save_setting(*path, kLanguageKey, json::Value(language_choice_name(choice)));
      !saved)
    return std::unexpected(fmt::format("could not save the language: {}", saved.error().text));
  state->set_choice(choice);
  // For the system choice, this asks the source again instead of reusing an earlier answer.
  const bool is_korean = choice_is_korean(choice, state->ui_languages());
  if (const auto& tray = state->tray_hook()) tray(shell, is_korean, choice);
  shell.emit_all("language-changed", language_value(is_korean, choice));
  return AppliedLanguage{is_korean, choice};
}

CommandResult respond_language(const std::expected<AppliedLanguage, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return language_value(result->is_korean, result->choice);
}

CommandResult get_language(Shell& shell, const json::Value& /*args*/) {
  auto state = shell.state<LanguageState>();
  if (!state) return std::unexpected(state_not_managed("state", "get_language"));
  const LanguageChoice choice = state->choice();
  return language_value(choice_is_korean(choice, state->ui_languages()), choice);
}

CommandResult set_language(Shell& shell, const json::Value& args) {
  // This is checked before the arguments are parsed, so a missing state is reported even when the
  // arguments are also bad.
  if (!shell.state<LanguageState>())
    return std::unexpected(state_not_managed("state", "set_language"));
  auto choice = CommandArgs("set_language", args).with("choice", parse_language_choice);
  if (!choice) return std::unexpected(std::move(choice.error()));
  return respond_language(apply_language(shell, *choice));
}

}  // namespace zuli
