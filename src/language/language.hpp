// The interface language: the user's choice ("system", "ko", "en"), the rule
// that turns it into the language in effect, the process-wide LanguageState,
// apply_language (the one way to change the choice) and the bodies of the
// window commands get_language and set_language.
#pragma once

#include "json/value.hpp"
#include "settings/language_choice.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuli {

// The user's preferred interface languages, most preferred first. On Linux:
// the entries of LANGUAGE (a colon list), then LC_ALL, LC_MESSAGES and LANG.
using UiLanguageSource = std::function<std::vector<std::string>()>;
std::vector<std::string> preferred_ui_languages(const GetEnv& getenv);
std::vector<std::string> system_ui_languages();

// Called by apply_language to retitle the tray in the new language.
using TrayLanguageHook = std::function<void(Shell& shell, bool is_korean, LanguageChoice choice)>;

// Managed state of the shell: the only place where the running program keeps
// the choice. The language source and the tray hook are fixed at construction.
class LanguageState {
 public:
  explicit LanguageState(LanguageChoice choice, UiLanguageSource ui_languages = system_ui_languages,
                         TrayLanguageHook tray = {})
      : choice_(choice), ui_languages_(std::move(ui_languages)), tray_(std::move(tray)) {}

  LanguageChoice choice() const {
    std::lock_guard lock(lock_);
    return choice_;
  }
  void set_choice(LanguageChoice choice) {
    std::lock_guard lock(lock_);
    choice_ = choice;
  }
  const UiLanguageSource& ui_languages() const { return ui_languages_; }
  const TrayLanguageHook& tray_hook() const { return tray_; }

 private:
  mutable std::mutex lock_;
  LanguageChoice choice_;
  UiLanguageSource ui_languages_;
  TrayLanguageHook tray_;
};

// True when the first non-empty preferred language has the primary subtag
// "ko" in any letter case (ko-KR, ko_KR, ko.UTF-8); the subtag ends at the
// first "-", "." or "_".
bool languages_prefer_korean(const std::vector<std::string>& languages);

// "ko" -> true, "en" -> false, "system" -> asks the source now (never cached).
bool choice_is_korean(LanguageChoice choice,
                      const UiLanguageSource& ui_languages = system_ui_languages);

LanguageChoice current_language_choice(const LanguageState& state);

// choice_is_korean of the current choice; false without a LanguageState.
bool language_is_korean(const Shell& shell);

// The language answer: {"choice":"ko","lang":"ko"}, members in that order.
std::string language_json(bool is_korean, LanguageChoice choice);
json::Value language_value(bool is_korean, LanguageChoice choice);

struct AppliedLanguage {
  bool is_korean = false;
  LanguageChoice choice = LanguageChoice::system;
};

// Saves the choice under "language" in the settings file, stores it in
// LanguageState, retitles the tray and emits "language-changed" to every
// window. Errors: "no config directory", "could not save the language: {}";
// nothing changes on an error.
std::expected<AppliedLanguage, std::string> apply_language(Shell& shell, LanguageChoice choice);

// A command's answer for a result of apply_language.
CommandResult respond_language(const std::expected<AppliedLanguage, std::string>& result);

// Window command bodies (UI thread). args is the command's argument object.
CommandResult get_language(Shell& shell, const json::Value& args);
CommandResult set_language(Shell& shell, const json::Value& args);

}  // namespace zuli
