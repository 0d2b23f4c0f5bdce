// Set-up's tray step on the headless shell: the launch status line from the
// stored phone name (an empty one counts as none), the tray language from the
// settings, and a tray that cannot be made ending set-up with its error before
// the relay link or the pairing window.
#include "lib.hpp"

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "end_as_exit.hpp"
#include "remote_access/view/away_ui.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/tray_menu.hpp"
#include "support/temp_dir.hpp"
#include "tray/tray.hpp"
#include "tray/tray_texts.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zuli {
namespace {

// One set-up over a stored token, an optional stored phone name and a settings
// text; what it starts (the relay link, the update check) ends as at exit
// before the shell goes.
class SetupTray : public ::testing::Test {
 protected:
  std::expected<void, std::string> run_setup(std::optional<std::string> phone_name,
                                             std::string settings_text) {
    const auto settings = root.path() / "config" / "settings.json";
    EXPECT_TRUE(zuli::create_directories(settings.parent_path()));
    EXPECT_TRUE(write_file(settings, settings_text));
    auto secrets = std::make_shared<MemorySecretBackend>();
    secrets->put("device_token", "tok-1");
    if (phone_name) secrets->put("phone_name", *phone_name);
    auto made = make_core("http://127.0.0.1:1",
                          CoreServices{.platform = nullptr,
                                       .http = nullptr,
                                       .credentials = std::make_shared<CredentialStore>(secrets),
                                       .phone_store = nullptr});
    EXPECT_TRUE(made);
    core = std::move(*made);
    HeadlessOptions options;
    options.dirs = AppDirs{root.path() / "config", root.path() / "data"};
    shell = std::make_unique<HeadlessShell>(options);
    shell->manage(core);
    return setup_app(*shell);
  }
  void TearDown() override {
    if (!shell) return;
    test_support::end_as_exit(*shell);
    shell.reset();
  }
  std::string status_line() {
    auto menu = shell->tray_menu();
    if (!menu) return "<no tray>";
    const MenuItem* item = find_menu_item(*menu, "phone");
    return item ? item->text : "<no status line>";
  }

  test_support::TempDir root{"zuli-setup-tray"};
  std::shared_ptr<Core> core;
  std::unique_ptr<HeadlessShell> shell;
};

TEST_F(SetupTray, StatusLineNamesTheStoredPhoneAndTreatsAnEmptyNameAsNone) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> shown;
  };
  for (const Case& c :
       {Case{"Pixel 9", "Pixel 9"}, Case{"", std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    ASSERT_TRUE(run_setup(c.stored, R"({"language":"en"})"));
    EXPECT_EQ(status_line(), tray_status_text(PhoneStatus{.kind = PhoneStatus::Kind::Paired,
                                                          .phone_name = c.shown},
                                              english_tray_texts()))
        << c.stored.value_or("<none>");
    TearDown();
    core.reset();
  }
}

// The badge host belongs to the Core set-up was given: a later set-up in the
// same process takes the viewing item away on its own shell, not on a closed one.
TEST_F(SetupTray, EachSetUpHidesTheViewOnItsOwnShell) {
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(run_setup("Pixel", "{}"));
    set_away_viewing(*shell, "Pixel 9");
    auto menu = shell->tray_menu();
    ASSERT_TRUE(menu);
    ASSERT_NE(find_menu_item(*menu, "away-viewing"), nullptr);
    away_ui(*core)->hide_away_badge();
    shell->run_pending();
    menu = shell->tray_menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(find_menu_item(*menu, "away-viewing"), nullptr) << "round " << round;
    TearDown();
    core.reset();
  }
}

TEST_F(SetupTray, LanguageFromTheSettingsPicksTheTrayTexts) {
  ASSERT_TRUE(run_setup("Pixel", R"({"zz":[1],"language":"ko"})"));
  EXPECT_EQ(status_line(),
            tray_status_text(PhoneStatus{.kind = PhoneStatus::Kind::Paired, .phone_name = "Pixel"},
                             korean_tray_texts()));
}

TEST_F(SetupTray, ATrayThatCannotBeMadeEndsSetUpBeforeTheLastStep) {
  test_support::TempDir other{"zuli-setup-tray-fail"};
  auto made = make_core("http://127.0.0.1:1");
  ASSERT_TRUE(made);
  HeadlessOptions options;
  options.dirs = AppDirs{other.path() / "config", other.path() / "data"};
  HeadlessShell failing(options);
  failing.manage(*made);
  test_support::EndAsExit end(failing);
  failing.fail_operation("create_tray", "no tray host");
  auto done = setup_app(failing);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("no tray host"), std::string::npos) << done.error();
  EXPECT_FALSE(failing.window_visible("main"));
  EXPECT_FALSE(relay_link_stored(**made));
}

}  // namespace
}  // namespace zuli
