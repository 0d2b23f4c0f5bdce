// The launch pairing rule of set-up: what the stored device token (a token, an
// empty one, none, or a credential store that fails) does to the saved mouse
// control switch, to the bytes of "settings.json" and to the last step (the
// relay link or the pairing window).
#include "lib.hpp"

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "end_as_exit.hpp"
#include "remote_access/access/away_access.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zuli {
namespace {

enum class Token { stored, empty, none, store_fails };

struct LaunchCase {
  Token token;
  bool saved_on;
  bool mouse_control;  // remote_control_on after set-up
  bool rewritten;      // "settings.json" holds false afterwards
  bool relay;          // the relay link started (else the pairing window opened)
};

std::string case_name(const ::testing::TestParamInfo<LaunchCase>& info) {
  static constexpr const char* tokens[] = {"Token", "EmptyToken", "NoToken", "FailingStore"};
  return std::string(tokens[static_cast<int>(info.param.token)]) +
         (info.param.saved_on ? "SavedOn" : "SavedOff");
}

class SetupLaunchTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(SetupLaunchTest, AppliesThePairingRuleToTheSavedSwitch) {
  const LaunchCase& c = GetParam();
  test_support::TempDir root("zuli-setup-launch");
  const auto settings = root.path() / "config" / "settings.json";
  // Written by hand, with blanks and a key of another program: any rewrite shows.
  const std::string saved = c.saved_on ? "{ \"remote_control\": true, \"zz\": [1] }\n"
                                       : "{ \"remote_control\": false, \"zz\": [1] }\n";
  ASSERT_TRUE(zuli::create_directories(settings.parent_path()));
  ASSERT_TRUE(write_file(settings, saved));

  auto secrets = std::make_shared<MemorySecretBackend>();
  if (c.token == Token::stored) secrets->put("device_token", "tok-1");
  if (c.token == Token::empty) secrets->put("device_token", "");
  if (c.token == Token::store_fails) secrets->fail_reads("the keyring is locked");
  auto credentials = std::make_shared<CredentialStore>(secrets);
  // A loopback port nobody listens on: a started link only fails to connect.
  auto made = make_core("http://127.0.0.1:1", CoreServices{.platform = nullptr,
                                                           .http = nullptr,
                                                           .credentials = credentials,
                                                           .phone_store = nullptr});
  ASSERT_TRUE(made);
  std::shared_ptr<Core> core = std::move(*made);

  HeadlessOptions options;
  options.dirs = AppDirs{root.path() / "config", root.path() / "data"};
  auto shell = std::make_unique<HeadlessShell>(options);
  shell->manage(core);
  test_support::EndAsExit end(*shell);
  log::Capture capture;
  ASSERT_TRUE(setup_app(*shell));

  EXPECT_EQ(core->remote_control_on.load(), c.mouse_control);
  EXPECT_EQ(read_file(settings).value_or("<missing>"),
            c.rewritten ? std::string(R"({"remote_control":false,"zz":[1]})") : saved);
  EXPECT_FALSE(std::filesystem::exists(settings.string() + ".tmp"));
  EXPECT_EQ(relay_link_stored(*core), c.relay);
  EXPECT_EQ(shell->window_visible("main"), !c.relay);
  const auto warned = capture.texts(log::Level::warn, "zuli_desktop_lib::credentials");
  if (c.token == Token::store_fails) {
    EXPECT_EQ(warned,
              std::vector<std::string>{"credential store read failed: the keyring is locked"});
  } else {
    EXPECT_TRUE(warned.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Launch, SetupLaunchTest,
    ::testing::Values(LaunchCase{Token::stored, true, true, false, true},
                      LaunchCase{Token::stored, false, false, false, true},
                      LaunchCase{Token::empty, true, false, true, false},
                      LaunchCase{Token::empty, false, false, false, false},
                      LaunchCase{Token::none, true, false, true, false},
                      LaunchCase{Token::none, false, false, false, false},
                      LaunchCase{Token::store_fails, true, false, false, false},
                      LaunchCase{Token::store_fails, false, false, false, false}),
    case_name);

// No token stored, both switches saved on, and a folder where the rewrite's
// temporary file goes: each rewrite fails with its own warning, both switches
// are off for this run and the file keeps its bytes, so the rule applies again
// at the next launch.
TEST(SetupLaunch, AFailedRewriteOfTheSavedSwitchesWarnsForEachAndLeavesThemOff) {
  test_support::TempDir root("zuli-setup-rewrite");
  const auto settings = root.path() / "config" / "settings.json";
  const std::string saved = R"({"away_access":true,"remote_control":true})";
  ASSERT_TRUE(zuli::create_directories(json_tmp_path(settings)));
  ASSERT_TRUE(write_file(settings, saved));

  auto made =
      make_core("http://127.0.0.1:1", CoreServices{.platform = nullptr,
                                                   .http = nullptr,
                                                   .credentials = std::make_shared<CredentialStore>(
                                                       std::make_shared<MemorySecretBackend>()),
                                                   .phone_store = nullptr});
  ASSERT_TRUE(made);
  std::shared_ptr<Core> core = std::move(*made);
  HeadlessOptions options;
  options.dirs = AppDirs{root.path() / "config", root.path() / "data"};
  auto shell = std::make_unique<HeadlessShell>(options);
  shell->manage(core);
  test_support::EndAsExit end(*shell);
  log::Capture capture;
  ASSERT_TRUE(setup_app(*shell));

  EXPECT_EQ(capture.texts(log::Level::warn, "zuli_desktop_lib::remote"),
            std::vector<std::string>{"remote control: save_failed at launch (IsADirectory)"});
  // The badge host may be installed already by an earlier set-up in this
  // process, which warns on the same target.
  std::vector<std::string> away_switch;
  for (auto& text : capture.texts(log::Level::warn, "zuli_desktop_lib::remote_access"))
    if (text.starts_with("event=away_switch")) away_switch.push_back(std::move(text));
  EXPECT_EQ(away_switch, std::vector<std::string>{
                             "event=away_switch outcome=save_failed at=launch kind=IsADirectory"});
  EXPECT_FALSE(core->remote_control_on.load());
  EXPECT_FALSE(core->away_access_state.in_force.load());
  EXPECT_EQ(read_file(settings).value_or("<missing>"), saved);
  EXPECT_TRUE(shell->window_visible("main"));
}

}  // namespace
}  // namespace zuli
