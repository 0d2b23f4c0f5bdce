// Set-up's update steps end to end: the check started by set-up finds a newer
// signed release on a loopback HTTPS server, offers it on the tray and in one
// notification; a click on the tray's "update" item installs exactly the
// verified bytes (staged in the local data directory) and restarts. Without an
// installer program the release is only staged.
#include "lib.hpp"

#include "core/core.hpp"
#include "end_as_exit.hpp"
#include "http/http_client.hpp"
#include "loopback/loopback_server.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/tray_menu.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificate.hpp"
#include "tray/tray.hpp"
#include "update/test_signer.hpp"
#include "update/update.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zuli {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view manifest_path = "/zuli-downloads/desktop/update.json";
constexpr std::string_view package_path = "/zuli-downloads/desktop/zuli-99.0.0.pkg";

// Runs the UI work queued meanwhile until `done` holds; the deadline only
// bounds a hang.
bool run_ui_until(HeadlessShell& shell, const std::function<bool()>& done) {
  return test_support::eventually(
      [&] {
        if (done()) return true;
        shell.run_pending();
        return done();
      },
      30s);
}

// A loopback HTTPS update server offering release 99.0.0, and the program's
// set-up on a headless shell pointed at it.
class SetupUpdate : public ::testing::Test {
 protected:
  SetupUpdate()
      : cert_(test::make_test_certificate(root_.path(), "update-server",
                                          "IP:127.0.0.1,DNS:localhost")),
        server_(
            [this](const test::SeenRequest& r) {
              if (r.target == manifest_path) return test::Answer{200, {}, manifest_};
              if (r.target == package_path) return test::Answer{200, {}, package_};
              return test::Answer{404, {}, "not found"};
            },
            &cert_) {
    manifest_ = fmt::format(
        R"({{"version":"99.0.0","platforms":{{"{}":{{"url":"{}","signature":"{}"}}}}}})",
        update_target(), server_.base_url() + std::string(package_path),
        test::base64(key_.sign(package_, test::SignOptions::release("99.0.0"))));
  }

  // Runs set-up with the update source as the application context gives it.
  // `program`: the file a restart would run (unset: none is checked).
  void set_up(std::vector<std::string> installer_command,
              std::optional<std::filesystem::path> program = std::nullopt) {
    // The client trusts the test certificate; it is built after this.
    ::setenv("SSL_CERT_FILE", cert_.cert_pem.c_str(), 1);
    auto http = make_http_client();
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(http);
    auto made = make_core(
        "http://127.0.0.1:1",
        CoreServices{
            .platform = nullptr, .http = *http, .credentials = nullptr, .phone_store = nullptr});
    ASSERT_TRUE(made);
    HeadlessOptions options;
    options.dirs = AppDirs{root_.path() / "config", data()};
    options.program = std::move(program);
    shell_ = std::make_unique<HeadlessShell>(options);
    shell_->add_plugin(ShellPlugin::Notification);
    shell_->manage(std::move(*made));
    shell_->manage(std::make_shared<UpdaterSettings>(
        UpdaterSettings{.manifest_url = server_.base_url() + std::string(manifest_path),
                        .public_key = key_.public_key_base64(),
                        .installer_command = std::move(installer_command),
                        .installer_arguments = {}}));
    ASSERT_TRUE(setup_app(*shell_));
  }

  // The update check and whatever else set-up started end before the next
  // test begins, as at exit; so does a tray click's install job, which holds
  // the pending update until its last step (the bound only catches a hang).
  void TearDown() override {
    if (!shell_) return;
    test_support::end_as_exit(*shell_);
    const std::weak_ptr<Pending> pending = shell_->state<Pending>();
    shell_.reset();
    EXPECT_TRUE(test_support::eventually([&] { return pending.expired(); }))
        << "the install job still runs";
  }

  std::optional<MenuItem> update_item() const {
    auto menu = shell_->tray_menu();
    if (!menu) return std::nullopt;
    const MenuItem* item = find_menu_item(*menu, "update");
    return item ? std::optional<MenuItem>(*item) : std::nullopt;
  }
  std::vector<std::string> update_lines(log::Level level) const {
    return capture_.texts(level, "zuli_desktop_lib::update");
  }
  std::filesystem::path data() const { return root_.path() / "data"; }

  test_support::TempDir root_{"zuli-setup-update"};
  test::TestCertificate cert_;
  test::TestSigningKey key_;
  std::string package_ = "zuli 99.0.0 package\n" + std::string(50'000, 'p');
  std::string manifest_;
  test::LoopbackServer server_;
  log::Capture capture_;
  std::unique_ptr<HeadlessShell> shell_;
};

TEST_F(SetupUpdate, ANewerSignedReleaseIsOfferedAndInstalledFromTheTray) {
  // cmp exits 0 only when the staged file, its last argument, holds the package.
  ASSERT_TRUE(write_file(root_.path() / "expected", package_));
  set_up({"cmp", "-s", (root_.path() / "expected").string()});
  ASSERT_TRUE(update_item());
  EXPECT_FALSE(update_item()->enabled);
  // The check's task logs its line after it has posted the tray change and the
  // notification to the UI thread: wait for both.
  ASSERT_TRUE(run_ui_until(*shell_, [&] {
    return update_item()->enabled && !update_lines(log::Level::info).empty();
  })) << "the update was never offered";
  EXPECT_EQ(update_item()->text, update_item_text);
  auto shown = shell_->acts_of("notification");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(json::write(shown[0]),
            json::write(json::Value::object({{"act", "notification"},
                                             {"title", update_notification_title},
                                             {"body", update_notification_body}})));
  EXPECT_EQ(update_lines(log::Level::info), std::vector<std::string>{"event=update_ready"});

  on_tray_menu_event(*shell_, "update");
  ASSERT_TRUE(run_ui_until(*shell_, [&] { return shell_->restart_requested(); }))
      << "no restart after the click";
  EXPECT_EQ(shell_->acts_of("restart_requested").size(), 1u);
  const auto staged = test_support::regular_files_under(data() / "update");
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0].filename(), "zuli-update-99.0.0");
  EXPECT_EQ(read_file(staged[0]).value_or("<none>"), package_);
  EXPECT_TRUE(update_lines(log::Level::warn).empty());
  // The package was fetched once: the install used the bytes verified by the check.
  std::size_t package_requests = 0;
  for (const auto& r : server_.requests())
    if (r.target == package_path) ++package_requests;
  EXPECT_EQ(package_requests, 1u);
}

// The installed update's restart would run a program file that cannot be run
// (here one without its execute bits): the restart is refused before exit,
// the user is told in a notification, and the program keeps running. The tray
// item still offers the update: a second click is refused and told again, and
// once the program file can run a click restarts.
TEST_F(SetupUpdate, ARestartThatCouldNotStartTheProgramIsRefusedAndTheProgramRunsOn) {
  const auto program = root_.path() / "zuli-desktop";
  ASSERT_TRUE(write_file(program, "#!/bin/sh\n"));
  std::filesystem::permissions(program, std::filesystem::perms::owner_read);
  set_up({"true"}, program);
  ASSERT_TRUE(run_ui_until(*shell_, [&] { return update_item()->enabled; }))
      << "the update was never offered";

  const std::string refused_line =
      "event=update_restart_refused kind=" + program.string() + ": Permission denied";
  for (std::size_t click = 1; click <= 2; ++click) {
    SCOPED_TRACE("click " + std::to_string(click));
    on_tray_menu_event(*shell_, "update");
    ASSERT_TRUE(run_ui_until(*shell_,
                             [&] {
                               return shell_->acts_of("notification").size() == 1 + click &&
                                      update_lines(log::Level::warn).size() == click;
                             }))
        << "no word of the refused restart; warnings: "
        << fmt::format("{}", fmt::join(update_lines(log::Level::warn), " | "));
    EXPECT_EQ(json::write(shell_->acts_of("notification")[click]),
              json::write(json::Value::object({{"act", "notification"},
                                               {"title", update_notification_title},
                                               {"body", update_restart_refused_body}})));
    EXPECT_EQ(update_lines(log::Level::warn), std::vector<std::string>(click, refused_line));
    EXPECT_FALSE(shell_->restart_requested());
    EXPECT_TRUE(shell_->acts_of("restart_requested").empty());
    EXPECT_TRUE(shell_->acts_of("exit_requested").empty());
    EXPECT_EQ(update_item()->text, update_item_text);
    EXPECT_TRUE(update_item()->enabled);
  }

  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  on_tray_menu_event(*shell_, "update");
  ASSERT_TRUE(run_ui_until(*shell_, [&] { return shell_->restart_requested(); }))
      << "no restart once the program file can run";
  EXPECT_EQ(shell_->acts_of("restart_requested").size(), 1u);
  EXPECT_EQ(shell_->acts_of("notification").size(), 3u);
  EXPECT_EQ(update_lines(log::Level::warn), std::vector<std::string>(2, refused_line));
}

// Without an installer program nothing can apply the package: it is staged,
// what an earlier run staged is gone, and the tray offers no restart.
TEST_F(SetupUpdate, WithoutAnInstallerProgramTheReleaseIsStagedAndNoRestartOffered) {
  const auto earlier = data() / "update" / "install-0123456789abcdef" / "zuli-update-98.0.0";
  ASSERT_TRUE(zuli::create_directories(earlier.parent_path()));
  ASSERT_TRUE(write_file(earlier, "the package an earlier run staged"));
  set_up({});
  ASSERT_TRUE(run_ui_until(*shell_, [&] { return !update_lines(log::Level::info).empty(); }))
      << "the check never ended";
  EXPECT_EQ(update_lines(log::Level::info),
            std::vector<std::string>{"event=update_staged version=99.0.0"});
  shell_->run_pending();
  EXPECT_FALSE(update_item()->enabled);
  EXPECT_NE(update_item()->text, update_item_text);
  EXPECT_TRUE(shell_->acts_of("notification").empty());
  const auto staged = test_support::regular_files_under(data() / "update");
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(read_file(staged[0]).value_or("<none>"), package_);
}

// A link planted at the staging folder's name: set-up and staging remove the
// link itself with a warning, and the folder it named keeps its entries and
// its mode.
TEST_F(SetupUpdate, ALinkAtTheStagingFoldersNameIsNeverFollowed) {
  namespace fs = std::filesystem;
  const auto other = root_.path() / "other";
  ASSERT_TRUE(zuli::create_directories(other));
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(write_file(other / name, name));
  fs::permissions(other, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(zuli::create_directories(data()));
  fs::create_directory_symlink(other, data() / "update");

  set_up({});
  EXPECT_EQ(update_lines(log::Level::warn),
            std::vector<std::string>{"event=update_staging_folder outcome=replaced found=link"});
  ASSERT_TRUE(run_ui_until(*shell_, [&] { return !update_lines(log::Level::info).empty(); }))
      << "the check never ended";
  EXPECT_EQ(update_lines(log::Level::info),
            std::vector<std::string>{"event=update_staged version=99.0.0"});
  EXPECT_EQ(fs::symlink_status(data() / "update").type(), fs::file_type::directory);
  EXPECT_EQ(test_support::regular_files_under(data() / "update").size(), 1u);
  EXPECT_EQ(test_support::regular_files_under(other).size(), 3u);
  EXPECT_EQ(fs::status(other).permissions() & fs::perms::all, fs::perms(0755));
}

}  // namespace
}  // namespace zuli
