// Set-up's update steps end to end: the check started by set-up finds a newer
// signed release on a loopback HTTPS server, offers it on the tray and in one
// notification; a click on the tray's "update" item installs exactly the
// verified bytes (staged in the local data directory) and restarts.
#include "lib.hpp"

#include "core/core.hpp"
#include "http/http_client.hpp"
#include "loopback/loopback_server.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/tray_menu.hpp"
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
#include <functional>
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
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    if (shell.run_pending() == 0) std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(SetupUpdate, ANewerSignedReleaseIsOfferedAndInstalledFromTheTray) {
  test_support::TempDir root("zuli-setup-update");
  const auto cert =
      test::make_test_certificate(root.path(), "update-server", "IP:127.0.0.1,DNS:localhost");
  test::TestSigningKey key;
  const std::string package = "zuli 99.0.0 package\n" + std::string(50'000, 'p');
  std::string manifest;
  test::LoopbackServer server(
      [&](const test::SeenRequest& r) {
        if (r.target == manifest_path) return test::Answer{200, {}, manifest};
        if (r.target == package_path) return test::Answer{200, {}, package};
        return test::Answer{404, {}, "not found"};
      },
      &cert);
  manifest =
      fmt::format(R"({{"version":"99.0.0","platforms":{{"{}":{{"url":"{}","signature":"{}"}}}}}})",
                  update_target(), server.base_url() + std::string(package_path),
                  test::base64(key.sign(package)));

  // The client trusts the test certificate; it is built after this.
  ::setenv("SSL_CERT_FILE", cert.cert_pem.c_str(), 1);
  auto http = make_http_client();
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(http);
  auto made = make_core(
      "http://127.0.0.1:1",
      CoreServices{
          .platform = nullptr, .http = *http, .credentials = nullptr, .phone_store = nullptr});
  ASSERT_TRUE(made);
  std::shared_ptr<Core> core = std::move(*made);

  HeadlessOptions options;
  options.dirs = AppDirs{root.path() / "config", root.path() / "data"};
  auto shell = std::make_unique<HeadlessShell>(options);
  shell->add_plugin(ShellPlugin::Notification);
  shell->manage(core);
  // The update source as the application context gives it.
  shell->manage(std::make_shared<UpdaterSettings>(
      UpdaterSettings{.manifest_url = server.base_url() + std::string(manifest_path),
                      .public_key = key.public_key_base64(),
                      .installer_command = {},
                      .installer_arguments = {}}));
  log::Capture capture;
  ASSERT_TRUE(setup_app(*shell));

  auto update_item = [&]() -> std::optional<MenuItem> {
    auto menu = shell->tray_menu();
    if (!menu) return std::nullopt;
    const MenuItem* item = find_menu_item(*menu, "update");
    return item ? std::optional<MenuItem>(*item) : std::nullopt;
  };
  ASSERT_TRUE(update_item());
  EXPECT_FALSE(update_item()->enabled);
  // The check's task logs its line after it has posted the tray change and the
  // notification to the UI thread: wait for both.
  ASSERT_TRUE(run_ui_until(*shell, [&] {
    return update_item()->enabled &&
           !capture.texts(log::Level::info, "zuli_desktop_lib::update").empty();
  })) << "the update was never offered";
  EXPECT_EQ(update_item()->text, update_item_text);
  auto shown = shell->acts_of("notification");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(json::write(shown[0]),
            json::write(json::Value::object({{"act", "notification"},
                                             {"title", update_notification_title},
                                             {"body", update_notification_body}})));
  EXPECT_EQ(capture.texts(log::Level::info, "zuli_desktop_lib::update"),
            std::vector<std::string>{"event=update_ready"});

  on_tray_menu_event(*shell, "update");
  ASSERT_TRUE(run_ui_until(*shell, [&] { return shell->restart_requested(); }))
      << "no restart after the click";
  EXPECT_EQ(shell->acts_of("restart_requested").size(), 1u);
  EXPECT_EQ(read_file(root.path() / "data" / "update" / "zuli-update-99.0.0").value_or("<none>"),
            package);
  EXPECT_TRUE(capture.texts(log::Level::warn, "zuli_desktop_lib::update").empty());
  // The package was fetched once: the install used the bytes verified by the check.
  std::size_t package_requests = 0;
  for (const auto& r : server.requests())
    if (r.target == package_path) ++package_requests;
  EXPECT_EQ(package_requests, 1u);
  shell.reset();
}

}  // namespace
}  // namespace zuli
