/*
 * Tests how the UI language is chosen and changed. They cover deciding Korean from a list of
 * preferred language names, building that list from environment variables, resolving a fixed or
 * "system" choice, and writing and parsing the choice as JSON with exact error texts. They also
 * drive the get/set commands through a headless shell. The command fixture gives each test its own
 * temporary config folder and a shell, then registers a LanguageState whose system source lists
 * English first and whose tray callback records every call. Announced changes are read back from
 * the shell's recorded "event_all" acts.
 */
#include "language/language.hpp"
#include "json/json.hpp"
#include "settings/settings.hpp"
#include "shell/headless/headless_shell.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zuli {
namespace {

namespace fs = std::filesystem;

// Only the first usable name decides. Its primary subtag ends at '-', '_' or '.' and is compared
// without regard to case, so "ko.UTF-8" and "kO-kr" count but "kor" and "koKR" do not. An empty
// first name is passed over, as {"", "ko"} shows.
TEST(PreferredLanguages, DecideKoreanByThePrimarySubtagOfTheFirstName) {
  struct Case {
    std::vector<std::string> languages;
    bool korean;
  };
  for (const Case& c : std::vector<Case>{
           {{"ko-KR", "en-US"}, true},
           {{"en-US", "ko-KR"}, false},
           {{"ko_KR.UTF-8"}, true},
           {{"ko.UTF-8"}, true},
           {{"KO"}, true},
           {{"kO-kr"}, true},
           {{"", "ko"}, true},
           {{"kor"}, false},
           {{"koKR"}, false},
           {{"en-KR"}, false},
           {{"C"}, false},
           {{}, false},
       }) {
    // Each name is wrapped in brackets so that empty names stay visible in a failure message.
    std::string shown;
    for (const auto& l : c.languages) shown += "[" + l + "]";
    EXPECT_EQ(languages_prefer_korean(c.languages), c.korean) << shown;
  }
}

// The order is LANGUAGE split on ':' with empty pieces dropped ("en_GB::ko" gives two names), then
// LC_ALL, LC_MESSAGES and LANG. A variable set to an empty string is skipped, as the first LC_ALL
// shows.
TEST(PreferredLanguages, ComeFromLanguageThenTheLocaleVariables) {
  std::map<std::string, std::string> env;
  // Answers from the test's map, so a name missing from the map reads as unset (nullopt), which
  // differs from a name set to "".
  GetEnv getenv = [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  // With no variables set, the list is empty.
  EXPECT_TRUE(preferred_ui_languages(getenv).empty());
  env = {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ko_KR.UTF-8"}, {"LC_ALL", ""}};
  EXPECT_EQ(preferred_ui_languages(getenv),
            (std::vector<std::string>{"ko_KR.UTF-8", "en_US.UTF-8"}));
  env["LANGUAGE"] = "en_GB::ko";
  env["LC_ALL"] = "C";
  EXPECT_EQ(preferred_ui_languages(getenv),
            (std::vector<std::string>{"en_GB", "ko", "C", "ko_KR.UTF-8", "en_US.UTF-8"}));
}

// A fixed ko or en ignores the source. Only system consults it and applies the first-name rule.
TEST(ChoiceIsKorean, FixedChoicesIgnoreTheSystem) {
  UiLanguageSource english = [] { return std::vector<std::string>{"en-US"}; };
  UiLanguageSource korean = [] { return std::vector<std::string>{"ko-KR"}; };
  EXPECT_TRUE(choice_is_korean(LanguageChoice::ko, english));
  EXPECT_FALSE(choice_is_korean(LanguageChoice::en, korean));
  EXPECT_TRUE(choice_is_korean(LanguageChoice::system, korean));
  EXPECT_FALSE(choice_is_korean(LanguageChoice::system, english));
}

// The first argument is whether the language is Korean and sets "lang". The choice comes first,
// and nothing is padded with blanks.
TEST(LanguageJson, ChoiceThenLanguageWithoutBlanks) {
  EXPECT_EQ(language_json(true, LanguageChoice::system), R"({"choice":"system","lang":"ko"})");
  EXPECT_EQ(language_json(false, LanguageChoice::ko), R"({"choice":"ko","lang":"en"})");
}

// When choice is empty, parsing must fail and error must match exactly. Otherwise error is unused.
struct ChoiceCase {
  const char* json;
  std::optional<LanguageChoice> choice;
  const char* error;
};

class ParseChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

// read_language_choice takes the raw text and must agree with parse_language_choice only on
// success or failure, not on the error.
TEST_P(ParseChoiceTest, AcceptsTheNameOrAOneMemberObject) {
  const auto& c = GetParam();
  auto value = json::parse(c.json);
  ASSERT_TRUE(value) << c.json;
  auto parsed = parse_language_choice(*value);
  if (c.choice) {
    ASSERT_TRUE(parsed) << c.json << ": " << parsed.error();
    EXPECT_EQ(*parsed, *c.choice);
  } else {
    ASSERT_FALSE(parsed) << c.json;
    EXPECT_EQ(parsed.error(), c.error);
  }
  EXPECT_EQ(read_language_choice(c.json).has_value(), c.choice.has_value());
}

// Names are case-sensitive, so "KO" is refused even though language detection ignores case. A
// one-member object must hold null. Integers and floats are told apart in messages ("2.0" stays
// floating point), and arrays report "sequence".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseChoiceTest,
    ::testing::Values(
        ChoiceCase{R"("system")", LanguageChoice::system, ""},
        ChoiceCase{R"("ko")", LanguageChoice::ko, ""},
        ChoiceCase{R"({"en":null})", LanguageChoice::en, ""},
        ChoiceCase{R"("fr")", {}, "unknown variant `fr`, expected one of `system`, `ko`, `en`"},
        ChoiceCase{R"("KO")", {}, "unknown variant `KO`, expected one of `system`, `ko`, `en`"},
        ChoiceCase{
            R"({"fr":null})", {}, "unknown variant `fr`, expected one of `system`, `ko`, `en`"},
        ChoiceCase{R"({"ko":1})", {}, "invalid type: integer `1`, expected unit"},
        ChoiceCase{R"({"ko":"x"})", {}, "invalid type: string \"x\", expected unit"},
        ChoiceCase{R"({})", {}, "invalid value: map, expected map with a single key"},
        ChoiceCase{
            R"({"ko":null,"en":null})", {}, "invalid value: map, expected map with a single key"},
        ChoiceCase{"5", {}, "invalid type: integer `5`, expected string or map"},
        ChoiceCase{"-3", {}, "invalid type: integer `-3`, expected string or map"},
        ChoiceCase{"2.0", {}, "invalid type: floating point `2.0`, expected string or map"},
        ChoiceCase{"0.25", {}, "invalid type: floating point `0.25`, expected string or map"},
        ChoiceCase{"true", {}, "invalid type: boolean `true`, expected string or map"},
        ChoiceCase{"null", {}, "invalid type: null, expected string or map"},
        ChoiceCase{R"(["ko"])", {}, "invalid type: sequence, expected string or map"}));

// Runs each command test against a fresh headless shell with its own temporary directories.
class LanguageCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs and tests apart. Leftovers from an earlier run are
    // removed before the config folder is made.
    dir = fs::temp_directory_path() /
          ("zuli-language-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    // Only the config folder exists. The data folder is never created here.
    shell = make_shell(AppDirs{dir / "config", dir / "data"});
  }
  void TearDown() override { fs::remove_all(dir); }

  // Takes an expected, so a test can build a shell whose directories failed to resolve.
  std::unique_ptr<HeadlessShell> make_shell(std::expected<AppDirs, std::string> dirs) {
    HeadlessOptions options;
    options.dirs = std::move(dirs);
    return std::make_unique<HeadlessShell>(std::move(options));
  }

  // Registers LanguageState on an English system, recording the tray calls.
  void manage_state(HeadlessShell& target, LanguageChoice choice) {
    // The system source lists en-US first, so "system" resolves to English here.
    target.manage(std::make_shared<LanguageState>(
        choice,
        [] {
          return std::vector<std::string>{"en-US", "ko-KR"};
        },
        [this](Shell&, bool korean, LanguageChoice c) { tray_calls.emplace_back(korean, c); }));
  }

  // Keeps only the payloads of "language-changed" events, in the order they were emitted.
  std::vector<json::Value> language_events(HeadlessShell& target) const {
    std::vector<json::Value> events;
    for (auto& act : target.acts_of("event_all"))
      if (*act.find("event") == json::Value("language-changed"))
        events.push_back(*act.find("payload"));
    return events;
  }

  fs::path settings() const { return dir / "config" / "settings.json"; }

  fs::path dir;
  std::unique_ptr<HeadlessShell> shell;
  // Each tray callback as (korean, choice), in call order.
  std::vector<std::pair<bool, LanguageChoice>> tray_calls;
};

// Starting from a settings file with an unknown key "zz", a set must keep that key, add
// "language", answer with the new state, emit one event and call the tray once with (true, ko).
TEST_F(LanguageCommandTest, SetLanguageSavesStoresRetitlesAndAnnounces) {
  ASSERT_TRUE(write_file(settings(), R"({"away_access":true,"zz":"kept"})"));
  manage_state(*shell, LanguageChoice::system);
  // Before any set, "system" on this English system reports lang "en".
  EXPECT_EQ(get_language(*shell, json::Value::object()),
            CommandResult(json::parse(R"({"choice":"system","lang":"en"})").value()));

  auto answer = set_language(*shell, json::Value::object({{"choice", "ko"}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::write(*answer), R"({"choice":"ko","lang":"ko"})");
  EXPECT_EQ(read_file(settings()).value_or(""),
            R"({"away_access":true,"language":"ko","zz":"kept"})");
  EXPECT_EQ(json::write(get_language(*shell, json::Value::object()).value()),
            R"({"choice":"ko","lang":"ko"})");
  EXPECT_TRUE(language_is_korean(*shell));
  ASSERT_EQ(language_events(*shell).size(), 1u);
  EXPECT_EQ(json::write(language_events(*shell)[0]), R"({"choice":"ko","lang":"ko"})");
  EXPECT_EQ(tray_calls, (std::vector<std::pair<bool, LanguageChoice>>{{true, LanguageChoice::ko}}));

  // Both forms of "system" are accepted and saved by name; the next start-up reads it.
  ASSERT_TRUE(set_language(*shell, json::parse(R"({"choice":{"system":null}})").value()));
  // The object form {"system":null} is saved as the plain name "system".
  EXPECT_EQ(read_file(settings()).value_or(""),
            R"({"away_access":true,"language":"system","zz":"kept"})");
  ASSERT_TRUE(set_language(*shell, json::Value::object({{"choice", "en"}})));
  // Reads the saved file, so it reflects what the next start-up would load.
  EXPECT_EQ(read_language_setting(*shell), LanguageChoice::en);
  EXPECT_FALSE(language_is_korean(*shell));
  // One event per successful set: ko, system and en.
  EXPECT_EQ(language_events(*shell).size(), 3u);
}

// A wrong type, an unknown name or a missing key each fail with the command-args prefix. No file
// is written, no event is sent and the tray is not called.
TEST_F(LanguageCommandTest, BadArgumentsAreRefusedBeforeAnythingIsSaved) {
  manage_state(*shell, LanguageChoice::en);
  struct Case {
    json::Value args;
    const char* error;
  };
  for (const Case& c : {
           Case{json::Value::object({{"choice", 5}}),
                "invalid args `choice` for command `set_language`: invalid type: integer `5`, "
                "expected string or map"},
           Case{json::Value::object({{"choice", "fr"}}),
                "invalid args `choice` for command `set_language`: unknown variant `fr`, expected "
                "one of `system`, `ko`, `en`"},
           Case{json::Value::object(),
                "invalid args `choice` for command `set_language`: command set_language missing "
                "required key choice"},
       }) {
    auto answer = set_language(*shell, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_TRUE(language_events(*shell).empty());
  EXPECT_TRUE(tray_calls.empty());
}

// The config path runs through a regular file, so making the folder fails with "Not a directory".
// The choice stays en and nothing is announced.
TEST_F(LanguageCommandTest, SaveFailureChangesNothing) {
  // A file where the config folder should be: the folder cannot be made.
  auto blocked = make_shell(AppDirs{dir / "file" / "config", dir / "data"});
  // The blocking file is written after the shell is built, which shows that building the shell
  // does not create its folders.
  ASSERT_TRUE(write_file(dir / "file", ""));
  manage_state(*blocked, LanguageChoice::en);
  auto answer = set_language(*blocked, json::Value::object({{"choice", "ko"}}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "could not save the language: Not a directory");
  EXPECT_EQ(json::write(get_language(*blocked, json::Value::object()).value()),
            R"({"choice":"en","lang":"en"})");
  EXPECT_TRUE(language_events(*blocked).empty());
  EXPECT_TRUE(tray_calls.empty());
}

// A shell whose directories failed has no settings path. apply_language then fails with "no config
// directory" and leaves the stored choice as en.
TEST_F(LanguageCommandTest, NoConfigDirectoryOrNoStateChangesNothing) {
  auto homeless = make_shell(std::unexpected(std::string("HOME is not set")));
  EXPECT_EQ(settings_path(*homeless), std::nullopt);
  manage_state(*homeless, LanguageChoice::en);
  auto answer = apply_language(*homeless, LanguageChoice::ko);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no config directory");
  EXPECT_EQ(current_language_choice(*homeless->state<LanguageState>()), LanguageChoice::en);

  // No LanguageState registered.
  EXPECT_EQ(get_language(*shell, json::Value::object()).error(),
            "state not managed for field `state` on command `get_language`. You must call "
            "`.manage()` before using this command");
  EXPECT_EQ(set_language(*shell, json::Value::object({{"choice", "ko"}})).error(),
            "state not managed for field `state` on command `set_language`. You must call "
            "`.manage()` before using this command");
  // Without a LanguageState, language_is_korean answers false rather than failing.
  EXPECT_FALSE(language_is_korean(*shell));
  EXPECT_FALSE(apply_language(*shell, LanguageChoice::ko));
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_TRUE(language_events(*shell).empty());
}

}  // namespace
}  // namespace zuli
