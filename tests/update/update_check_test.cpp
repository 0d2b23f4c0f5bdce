// The start-up check and the tray's restart action against a loopback HTTPS
// update server whose manifest and package are signed when the test runs.
#include "context/context.hpp"
#include "http/http_client.hpp"
#include "loopback/loopback_server.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificate.hpp"
#include "test_signer.hpp"
#include "update/staging.hpp"
#include "update/staging_installer.hpp"
#include "update/update.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "version/app_version.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

namespace zuli {
namespace {

namespace asio = boost::asio;
using test::Answer;
using test::LoopbackServer;
using test::SeenRequest;
using test::SignOptions;
using test::TestSigningKey;

// Log target the assertions read: logs_.texts(level, target) returns only the captured lines of
// that level logged under this name, so each expected vector lists just the updater's own events.
constexpr std::string_view target = "zuli_desktop_lib::update";
// Both paths are matched exactly by answer(); any other request target gets a 404, so a manifest
// or package URL that drifts from these strings shows up as a failed request.
constexpr std::string_view manifest_path = "/zuli-downloads/desktop/update.json";
constexpr std::string_view package_path = "/zuli-downloads/desktop/zuli-0.3.44.pkg";

// Holds every tray change in call order under a mutex, because in the runtime test the check runs
// on a runtime thread rather than the test's thread.
struct RecordingTray final : UpdateTraySink {
  void set_update_item(std::string_view text, bool enabled) override {
    std::lock_guard g(lock);
    calls.emplace_back(std::string(text), enabled);
  }
  std::mutex lock;
  std::vector<std::pair<std::string, bool>> calls;
};

// Never fails, so no test here covers a notification that cannot be shown; each title and body
// pair is kept in order.
struct RecordingNotifier final : Notifier {
  std::expected<void, std::string> notify(std::string_view title, std::string_view body) override {
    std::lock_guard g(lock);
    shown.emplace_back(std::string(title), std::string(body));
    return {};
  }
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> shown;
};

// can_restart refuses with the stored text while refusal is set; restart only counts. The counter
// is atomic because the runtime test polls it while the blocking pool may be writing it.
struct RecordingRestarter final : Restarter {
  std::expected<void, std::string> can_restart() override {
    if (refusal) return std::unexpected(*refusal);
    return {};
  }
  void restart() override { ++restarts; }
  std::optional<std::string> refusal;  // why the program file cannot be run
  std::atomic<int> restarts{0};
};

// The call is recorded before the failure is checked, so a failed install still leaves one entry;
// AFailedInstallDropsTheUpdate depends on that count of one.
struct RecordingInstaller final : Installer {
  std::expected<void, std::string> install(const UpdateRelease& release,
                                           std::string_view package) override {
    installed.emplace_back(release.version, std::string(package));
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::optional<std::string> failure;
  std::vector<std::pair<std::string, std::string>> installed;
};

// Returns only the permission bits, for example 0700 or 0755, or 0 when stat fails; stat follows a
// link, so callers check link kind separately.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

std::string platform_entry(std::string_view url, std::string_view signature) {
  return fmt::format(R"("{}":{{"url":"{}","signature":"{}"}})", update_target(), url,
                     test::base64(signature));
}

// Members are built in declaration order: dir_, then cert_ written into it, then key_, then
// server_, which takes &cert_. So cert_ must stay declared above server_. The recorders are shared
// across every check in one test, so their counts add up from check to check.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck()
      : dir_("zuli-update"),
        cert_(test::make_test_certificate(dir_.path(), "update-server",
                                          "IP:127.0.0.1,DNS:localhost")),
        server_([this](const SeenRequest& r) { return answer(r); }, &cert_) {
    // The client trusts the test certificate from here on (it is built below).
    ::setenv("SSL_CERT_FILE", cert_.cert_pem.c_str(), 1);
    // The client is built only after SSL_CERT_FILE is set, so it trusts the test certificate and
    // still rejects the stranger server's certificate.
    auto client = make_http_client();
    EXPECT_TRUE(client);
    http_ = *client;
    // 20 bytes of text plus 100,000 filler bytes, 100,020 in all, so the package is large enough
    // that signing and verifying cover more than a few bytes.
    package_ = "zuli 0.3.44 package\n" + std::string(100'000, 'p');
    // The default offer: release 0.3.44, signed prehashed with a trusted comment naming its own
    // package, which the passing tests treat as newer than the running version.
    serve_release("0.3.44", key_.sign(package_));
  }
  // The variable is process-wide, so it is cleared to keep other tests from inheriting the test
  // certificate.
  ~UpdateCheck() override { ::unsetenv("SSL_CERT_FILE"); }

  // The manifest names `version` with a package at this server signed as given.
  void serve_release(std::string_view version, std::string signature) {
    // lock_ guards manifest_ and served_package_ because answer() runs on the server's side while
    // the test changes what is served.
    std::lock_guard g(lock_);
    // Doubled braces are literal braces in fmt. For version "0.3.44" the result is
    // {"version":"0.3.44","notes":"fixes","platforms":{<platform_entry>}}.
    manifest_ =
        fmt::format(R"({{"version":"{}","notes":"fixes","platforms":{{{}}}}})", version,
                    platform_entry(server_.base_url() + std::string(package_path), signature));
  }
  // Serves raw text unchanged, so cases can offer malformed JSON, repeated keys or other
  // platforms.
  void serve_manifest(std::string manifest) {
    std::lock_guard g(lock_);
    manifest_ = std::move(manifest);
  }
  // The override stays in force until it is set again; without one, answer() serves package_.
  void serve_package(std::string bytes) {
    std::lock_guard g(lock_);
    served_package_ = std::move(bytes);
  }

  // Routes by exact target: the manifest, then the package (the override if one is set, else
  // package_), and 404 for anything else.
  Answer answer(const SeenRequest& r) {
    std::lock_guard g(lock_);
    if (r.target == manifest_path) return Answer{200, {}, manifest_};
    if (r.target == package_path) return Answer{200, {}, served_package_.value_or(package_)};
    return Answer{404, {}, "not found"};
  }

  // Counts requests by exact target across the server's whole life. It is used to prove the
  // package was fetched zero times (up to date) or exactly once (install after check).
  std::size_t requests_for(std::string_view path) const {
    auto seen = server_.requests();
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const auto& r) { return r.target == path; }));
  }

  // The application context this test runs with: the program's own, pointed at
  // the loopback server and the test's key.
  AppContext context() const {
    // Starts from the program's real configuration and replaces only the manifest address and the
    // key, so every other updater setting is the shipped one.
    AppContext context = build_app_config();
    context.updater.manifest_url = server_.base_url() + std::string(manifest_path);
    context.updater.public_key = key_.public_key_base64();
    return context;
  }

  // Every env shares the same installer, pending slot, tray and notifier. A later check therefore
  // sees what earlier checks left, and restart_to_update reads the same pending_.
  UpdateEnv env(const AppContext& context) {
    return UpdateEnv{.settings = context.updater,
                     .running_version = context.package.version,
                     .http = http_,
                     .installer = installer_,
                     .pending = pending_,
                     .tray = tray_,
                     .notifier = notifier_,
                     .limits = {}};
  }

  // A fresh io_context per check: run() returns once the coroutine finishes, and get() returns its
  // outcome or rethrows what it threw.
  CheckOutcome check(const AppContext& context) {
    asio::io_context io;
    auto done = asio::co_spawn(io, check_for_update(env(context)), asio::use_future);
    io.run();
    return done.get();
  }
  CheckOutcome check() { return check(context()); }

  // Reads under the pending slot's own lock, the lock restart_to_update and the check also take on
  // it.
  bool pending_empty() {
    std::lock_guard g(pending_->lock);
    return !pending_->update.has_value();
  }

  // The three things an offer would touch: a tray change, a notification and a pending update. All
  // must stay untouched after a failed or staging-only check.
  void expect_nothing_offered() {
    EXPECT_TRUE(tray_->calls.empty());
    EXPECT_TRUE(notifier_->shown.empty());
    EXPECT_TRUE(pending_empty());
  }

  test_support::TempDir dir_;
  test::TestCertificate cert_;
  TestSigningKey key_;
  LoopbackServer server_;
  std::shared_ptr<HttpClient> http_;
  std::string package_;
  // Mutable so the lock can be taken from const members too; it guards only the served manifest
  // and package override.
  mutable std::mutex lock_;
  std::string manifest_;
  std::optional<std::string> served_package_;
  // Held by shared_ptr because UpdateEnv, start_update_check and choose_update_item take the
  // recorders shared, not by reference.
  std::shared_ptr<RecordingInstaller> installer_ = std::make_shared<RecordingInstaller>();
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  std::shared_ptr<RecordingTray> tray_ = std::make_shared<RecordingTray>();
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::shared_ptr<RecordingRestarter> restarter_ = std::make_shared<RecordingRestarter>();
  // Captures logs for the whole test; tests clear it before each check so every expected vector
  // covers a single check.
  log::Capture logs_;
};

TEST_F(UpdateCheck, TheRunningVersionComesFromOneSource) {
  EXPECT_EQ(context().package.version, app_version);
}

// Builds a server, keeps its port and destroys it, leaving an address that had a listener a moment
// ago and has none now.
TEST_F(UpdateCheck, WithoutAServerTheCheckFailsQuietly) {
  unsigned short closed_port = 0;
  {
    LoopbackServer gone([](const SeenRequest&) { return Answer{}; }, &cert_);
    closed_port = gone.port();
  }
  AppContext offline = context();
  offline.updater.manifest_url = fmt::format("https://127.0.0.1:{}{}", closed_port, manifest_path);

  EXPECT_EQ(check(offline), CheckOutcome::Failed);
  const auto lines = logs_.texts(log::Level::info, target);
  // A failure logs two info lines: the cause under outcome=failed, then the summary with the
  // capitalized outcome name Failed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      lines[0].starts_with("event=update_check outcome=failed kind=manifest request "
                           "failed: cannot connect to 127.0.0.1:"))
      << lines[0];
  EXPECT_EQ(lines[1], "event=update_check outcome=Failed");
  expect_nothing_offered();
}

TEST_F(UpdateCheck, TheSameOrAnOlderVersionIsUpToDate) {
  // Covers a pre-release and build metadata of 0.3.43 as well as older versions; each must read as
  // no newer than the running version, and none triggers a package download.
  for (const char* version : {"0.3.43", "0.3.42", "0.3.43-rc.1", "0.2.99", "0.3.43+rebuild.2"}) {
    SCOPED_TRACE(version);
    logs_.clear();
    serve_release(version, key_.sign(package_));
    EXPECT_EQ(check(), CheckOutcome::UpToDate);
    EXPECT_EQ(logs_.texts(log::Level::info, target),
              std::vector<std::string>{"event=update_check outcome=UpToDate"});
  }
  // Up to date means the manifest alone decides: not one request is made for the package.
  EXPECT_EQ(requests_for(package_path), 0u);
  expect_nothing_offered();
}

TEST_F(UpdateCheck, AnUnverifiedPackageIsNeverOffered) {
  // other has its own random key id, so it fails at the id check. same_id copies this key's id, so
  // only the Ed25519 check itself can reject it.
  TestSigningKey other;
  TestSigningKey same_id;
  same_id.take_key_id_of(key_);
  struct Case {
    const char* name;
    std::function<void()> serve;
    const char* kind;
  };
  const Case cases[] = {
      {"signed by another key", [&] { serve_release("0.3.44", other.sign(package_)); },
       "signature was made with another key"},
      {"another key under this key's id", [&] { serve_release("0.3.44", same_id.sign(package_)); },
       "signature verification failed"},
      {"tampered package", [&] { serve_package(package_ + "+"); }, "signature verification failed"},
      {"signature of another file", [&] { serve_release("0.3.44", key_.sign("other file")); },
       "signature verification failed"},
      {"trusted comment changed",
       [&] { serve_release("0.3.44", key_.sign(package_, SignOptions::forged_comment())); },
       "trusted comment signature verification failed"},
      {"unknown algorithm",
       [&] { serve_release("0.3.44", key_.sign(package_, SignOptions::named("EC"))); },
       "signature algorithm is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    // Resets the package override each round, because the tampered case leaves its extra byte
    // being served.
    serve_package(package_);
    c.serve();
    EXPECT_EQ(check(), CheckOutcome::Failed);
    EXPECT_EQ(
        logs_.texts(log::Level::info, target),
        (std::vector<std::string>{std::string("event=update_check outcome=failed kind=") + c.kind,
                                  "event=update_check outcome=Failed"}));
    expect_nothing_offered();
  }
}

// The manifest's version is not signed: the package's signed trusted comment
// must name the package of the version offered.
TEST_F(UpdateCheck, ASignatureCountsOnlyForThePackageOfTheVersionOffered) {
  // The name the trusted comment must carry for 99.0.0. Passing cases accept it alone or followed
  // by any extension (".pkg", ".tar.gz"), but reject it with a suffix such as "-debug.pkg", with a
  // second file: field, or with no file field at all.
  const std::string offered = release_package_name("99.0.0");
  struct Case {
    const char* name;
    std::string comment;
    bool accepted;
  };
  const Case cases[] = {
      {"an older release's signed package", test::comment_naming(release_package_name("0.3.40")),
       false},
      {"this version for another platform", test::comment_naming("zuli-99.0.0-plan9-mips.pkg"),
       false},
      {"a longer name", test::comment_naming(offered + "-debug.pkg"), false},
      {"a comment without a file", "release 99.0.0", false},
      {"two files", "file:" + offered + ".pkg\tfile:zuli-0.3.40.pkg", false},
      {"the package without an extension", test::comment_naming(offered), true},
      {"the package with an extension", "timestamp:1\tfile:" + offered + ".tar.gz", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    // 99.0.0 is newer than any running version, so every case reaches verification and only the
    // comment decides.
    serve_release("99.0.0", key_.sign(package_, SignOptions::commented(c.comment)));
    if (c.accepted) {
      EXPECT_EQ(check(), CheckOutcome::Available);
      // The accepted cases come last in the table, so expect_nothing_offered in the rejected cases
      // runs before any offer fills the tray or pending slot.
      continue;
    }
    EXPECT_EQ(check(), CheckOutcome::Failed);
    EXPECT_EQ(
        logs_.texts(log::Level::info, target),
        (std::vector<std::string>{
            "event=update_check outcome=failed kind=signature does not name the package " + offered,
            "event=update_check outcome=Failed"}));
    expect_nothing_offered();
  }
  // Even accepted checks never install; installing happens only on restart_to_update.
  EXPECT_TRUE(installer_->installed.empty());
}

// Signed as the README says: minisign's default trusted comment over the
// package file named for its release.
TEST_F(UpdateCheck, AReleaseSignedByTheMinisignProgramIsOffered) {
  // minisign's exit status decides the skip; the test needs the real program to make the key and
  // signature files.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
  const auto d = dir_.path();
  const auto file = d / (release_package_name("0.3.44") + ".pkg");
  ASSERT_TRUE(write_file(file, package_));
  // -G -W makes a key pair without a password, and -S signs the named file, writing file.minisig
  // beside it with minisign's default trusted comment naming that file.
  const std::string commands = fmt::format(
      "cd '{}' && minisign -G -W -p key.pub -s key.sec >/dev/null && "
      "minisign -S -s key.sec -m '{}' >/dev/null",
      d.string(), file.filename().string());
  ASSERT_EQ(std::system(commands.c_str()), 0);
  // The whole signature file text goes into the manifest, and the whole public key file,
  // Base64-encoded, becomes the configured key.
  auto signature = read_file(file.string() + ".minisig");
  auto public_key = read_file(d / "key.pub");
  ASSERT_TRUE(signature && public_key);
  serve_release("0.3.44", *signature);
  AppContext context = this->context();
  context.updater.public_key = test::base64(*public_key);

  EXPECT_EQ(check(context), CheckOutcome::Available);
  EXPECT_EQ(logs_.texts(log::Level::info, target), std::vector<std::string>{"event=update_ready"});
  // The same signature over the manifest of a later version is refused.
  serve_release("0.3.45", *signature);
  EXPECT_EQ(check(context), CheckOutcome::Failed);
}

// Where no installer program can apply a package, a restart would start this
// same version again: the release is staged and nothing offers a restart.
TEST_F(UpdateCheck, WithoutAnInstallerProgramTheReleaseIsStagedAndNoRestartOffered) {
  const auto staging = dir_.path() / "update";
  AppContext context = this->context();
  auto stage_only = env(context);
  // An empty command makes a StagingInstaller that only stages (applies() is false), so the check
  // stages the package and logs update_staged instead of offering.
  stage_only.installer = std::make_shared<StagingInstaller>(staging, std::vector<std::string>{});
  // Same steps as check(), but taking a prepared env so the installer can be swapped.
  auto run = [&](UpdateEnv e) {
    asio::io_context io;
    auto done = asio::co_spawn(io, check_for_update(std::move(e)), asio::use_future);
    io.run();
    return done.get();
  };

  // Two rounds, so the second proves a repeat check replaces the staged file instead of adding
  // one.
  for (int i = 0; i < 2; ++i) {
    logs_.clear();
    EXPECT_EQ(run(stage_only), CheckOutcome::Available);
    EXPECT_EQ(logs_.texts(log::Level::info, target),
              std::vector<std::string>{"event=update_staged version=0.3.44"});
    expect_nothing_offered();
    // A second check leaves one staged file, not two.
    const auto files = test_support::regular_files_under(staging);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(files[0]), package_);
  }

  // A package that cannot be staged fails the check: a file stands where a
  // parent of the staging folder should be.
  ASSERT_TRUE(write_file(dir_.path() / "blocked", "a file"));
  // "blocked" is a regular file, so creating blocked/update must fail and the check must report
  // it.
  stage_only.installer = std::make_shared<StagingInstaller>(dir_.path() / "blocked" / "update",
                                                            std::vector<std::string>{});
  logs_.clear();
  EXPECT_EQ(run(stage_only), CheckOutcome::Failed);
  const auto lines = logs_.texts(log::Level::info, target);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(
      "event=update_check outcome=failed kind=cannot create the staging folder"))
      << lines[0];
  expect_nothing_offered();
}

// plain has no certificate and so speaks plain HTTP. stranger uses a certificate that was never
// put in SSL_CERT_FILE, so its handshake must fail verification.
TEST_F(UpdateCheck, UpdatesComeOnlyOverVerifiedHttpsFromAUsableSource) {
  LoopbackServer plain([this](const SeenRequest& r) { return answer(r); });
  const auto untrusted_cert = test::make_test_certificate(dir_.path(), "stranger", "IP:127.0.0.1");
  LoopbackServer stranger([this](const SeenRequest& r) { return answer(r); }, &untrusted_cert);
  struct Case {
    const char* name;
    std::function<void(AppContext&)> change;
    std::string kind;  // start of the logged error
  };
  const Case cases[] = {
      {"manifest over plain HTTP",
       [&](AppContext& c) {
         c.updater.manifest_url = plain.base_url() + std::string(manifest_path);
       },
       "manifest address is not an HTTPS address"},
      {"manifest from an unverified peer",
       [&](AppContext& c) {
         c.updater.manifest_url = stranger.base_url() + std::string(manifest_path);
       },
       "manifest request failed: tls handshake failed"},
      {"package over plain HTTP",
       [&](AppContext&) {
         serve_manifest(fmt::format(
             R"({{"version":"0.3.44","platforms":{{{}}}}})",
             platform_entry(plain.base_url() + std::string(package_path), key_.sign(package_))));
       },
       "package address is not an HTTPS address"},
      {"no key", [](AppContext& c) { c.updater.public_key.clear(); },
       "no public key is configured"},
      {"malformed key", [](AppContext& c) { c.updater.public_key.pop_back(); },
       "public key is not valid base64"},
      {"no package for this platform",
       [&](AppContext&) {
         // The only platform entry is for another target, so no package matches this one.
         serve_manifest(R"({"version":"0.3.44","platforms":{"plan9-mips":{"url":"https://x/",)"
                        R"("signature":"eA=="}}})");
       },
       "manifest has no package for "},
      {"manifest not JSON", [&](AppContext&) { serve_manifest("<html>"); }, "manifest is not JSON"},
      {"repeated version",
       [&](AppContext&) { serve_manifest(R"({"version":"0.3.44","version":"0.3.1"})"); },
       "manifest repeats `version`"},
      {"manifest version not a version",
       [&](AppContext&) { serve_manifest(R"({"version":"latest"})"); },
       "manifest version is invalid"},
  };
  // Each case starts from the good default manifest; cases that serve their own manifest replace
  // it inside change().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    serve_release("0.3.44", key_.sign(package_));
    AppContext context = this->context();
    c.change(context);
    EXPECT_EQ(check(context), CheckOutcome::Failed);
    const auto lines = logs_.texts(log::Level::info, target);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("event=update_check outcome=failed kind=" + c.kind))
        << lines[0];
    expect_nothing_offered();
  }
  // The plain server never sees a request: an http address is refused before any connection, for
  // both the manifest and the package.
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdateCheck, ANewerSignedReleaseIsOfferedOnce) {
  // Both signature forms must verify: prehashed (BLAKE2b-512 of the package, "ED") and legacy (the
  // raw package, "Ed").
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    logs_.clear();
    serve_release("0.3.44", key_.sign(package_, SignOptions::form(prehashed)));
    EXPECT_EQ(check(), CheckOutcome::Available);
    EXPECT_EQ(logs_.texts(log::Level::info, target),
              std::vector<std::string>{"event=update_ready"});
  }
  EXPECT_EQ(tray_->calls.back(),
            std::make_pair(std::string("Update available — restart to update"), true));
  ASSERT_FALSE(notifier_->shown.empty());
  EXPECT_EQ(notifier_->shown.back(),
            std::make_pair(std::string("Zuli"),
                           std::string("An update is ready — restart Zuli to update.")));
  // One tray change and one notification per check.
  EXPECT_EQ(tray_->calls.size(), 2u);
  EXPECT_EQ(notifier_->shown.size(), 2u);
  // Held until the test ends, while the kept update is read.
  std::lock_guard g(pending_->lock);
  ASSERT_TRUE(pending_->update);
  EXPECT_EQ(pending_->update->release.version, "0.3.44");
  EXPECT_EQ(pending_->update->package, package_);
  // A check only verifies and keeps the bytes; the installer runs on the restart choice.
  EXPECT_TRUE(installer_->installed.empty());
}

TEST_F(UpdateCheck, AFailedInstallDropsTheUpdate) {
  ASSERT_EQ(check(), CheckOutcome::Available);
  installer_->failure = "installer exited with status 1";
  logs_.clear();

  // The install fails, so the update is dropped and a warning is logged; the restarter is never
  // asked.
  restart_to_update(*pending_, *restarter_, notifier_.get());
  EXPECT_EQ(
      logs_.texts(log::Level::warn, target),
      std::vector<std::string>{"event=update_install_failed kind=installer exited with status 1"});
  EXPECT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(restarter_->restarts, 0);

  logs_.clear();
  // With the update dropped, a second choice finds nothing pending and neither installs nor
  // restarts.
  restart_to_update(*pending_, *restarter_, notifier_.get());
  EXPECT_EQ(logs_.texts(log::Level::warn, target),
            std::vector<std::string>{"event=update_restart_no_pending"});
  EXPECT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(restarter_->restarts, 0);
  // The tray item keeps its offer: it never goes back.
  EXPECT_EQ(tray_->calls.size(), 1u);
}

TEST_F(UpdateCheck, InstallingHandsOverExactlyTheVerifiedBytesThenRestarts) {
  ASSERT_EQ(check(), CheckOutcome::Available);
  // The server now serves other bytes: the install must not fetch again.
  serve_package("something else entirely");
  // The install uses the bytes kept at check time; the package request count stays at one, from
  // the check itself.
  restart_to_update(*pending_, *restarter_, notifier_.get());
  ASSERT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(installer_->installed[0].first, "0.3.44");
  EXPECT_EQ(installer_->installed[0].second, package_);
  EXPECT_EQ(restarter_->restarts, 1);
  EXPECT_EQ(requests_for(package_path), 1u);
  EXPECT_TRUE(pending_empty());
}

// A program file that cannot be run would make the restart end the program
// for good: it is refused before exit, the user is told, nothing restarts.
// The installed update stays offered: each choice of the item asks again,
// tells again while it is refused, and restarts once the file can run.
TEST_F(UpdateCheck, ARestartThatCannotRunTheProgramIsRefusedAndTheUserTold) {
  // Available fills pending and shows the first notification, the offer, before any click.
  ASSERT_EQ(check(), CheckOutcome::Available);
  // While this is set, can_restart fails with this text, which reappears in the warning log after
  // kind=.
  restarter_->refusal = "/opt/zuli/zuli-desktop: Permission denied";
  const auto refused_body = std::make_pair(
      std::string("Zuli"), std::string("Zuli cannot restart to update — its program file "
                                       "cannot be run."));
  for (std::size_t click = 1; click <= 2; ++click) {
    SCOPED_TRACE("click " + std::to_string(click));
    logs_.clear();
    restart_to_update(*pending_, *restarter_, notifier_.get());
    EXPECT_EQ(restarter_->restarts, 0);
    EXPECT_EQ(logs_.texts(log::Level::warn, target),
              std::vector<std::string>{
                  "event=update_restart_refused kind=/opt/zuli/zuli-desktop: Permission denied"});
    // Click 1 gives 2 notifications (offer plus one refusal), click 2 gives 3.
    ASSERT_EQ(notifier_->shown.size(), 1 + click);  // the offer, then each refusal
    EXPECT_EQ(notifier_->shown.back(), refused_body);
    EXPECT_FALSE(pending_empty());
  }
  // Installed once: a later choice only asks for the restart again.
  EXPECT_EQ(installer_->installed.size(), 1u);

  // Once the refusal is cleared, the next choice restarts; the install still does not repeat, and
  // no further notification is shown.
  restarter_->refusal.reset();
  logs_.clear();
  restart_to_update(*pending_, *restarter_, notifier_.get());
  EXPECT_EQ(restarter_->restarts, 1);
  EXPECT_TRUE(logs_.texts(log::Level::warn, target).empty());
  EXPECT_EQ(notifier_->shown.size(), 3u);
  EXPECT_EQ(installer_->installed.size(), 1u);
  EXPECT_TRUE(pending_empty());
}

TEST_F(UpdateCheck, KeptBytesThatChangedAreNotInstalled) {
  ASSERT_EQ(check(), CheckOutcome::Available);
  {
    std::lock_guard g(pending_->lock);
    // Flips the lowest bit of the kept package's last byte. restart_to_update verifies the kept
    // bytes again before installing, so this must fail before the installer is called.
    pending_->update->package.back() ^= 1;
  }
  logs_.clear();
  restart_to_update(*pending_, *restarter_, notifier_.get());
  EXPECT_EQ(
      logs_.texts(log::Level::warn, target),
      std::vector<std::string>{"event=update_install_failed kind=signature verification failed"});
  EXPECT_TRUE(installer_->installed.empty());
  EXPECT_EQ(restarter_->restarts, 0);
}

// As the program runs it: the check as a task at start-up, the tray's choice
// on the blocking pool.
TEST_F(UpdateCheck, RunsAsATaskAndInstallsOffTheUiThread) {
  // The program's own runtime: the check runs as a task, and the tray choice goes to its blocking
  // pool, so both waits are bounded at two minutes.
  Runtime runtime;
  auto check = start_update_check(runtime, env(context()));
  ASSERT_TRUE(check.wait_for(std::chrono::minutes(2)));
  EXPECT_EQ(logs_.texts(log::Level::info, target), std::vector<std::string>{"event=update_ready"});
  // Returns without waiting for the install; restarts is polled until the pool has run the install
  // and the restart.
  choose_update_item(runtime, pending_, restarter_, notifier_);
  ASSERT_TRUE(
      test_support::eventually([&] { return restarter_->restarts != 0; }, std::chrono::minutes(2)));
  EXPECT_EQ(restarter_->restarts, 1);
  ASSERT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(installer_->installed[0].second, package_);
}

TEST(StagingInstaller, StagesTheBytesPrivatelyAndRunsTheInstallerWithoutAShell) {
  test_support::TempDir dir("zuli-stage");
  const auto staging = dir.path() / "update";
  const UpdateRelease release{"0.3.44", "https://example.invalid/p", ""};
  // Passing the length keeps the bytes after the embedded NUL: 35 written characters plus the
  // literal's terminating NUL make 36. The quotes, $() and backticks would be changed by a shell,
  // so cmp matching proves none was used.
  const std::string package = std::string("bytes \0 with \"quotes\" $(and) `more`", 36);
  ASSERT_TRUE(write_file(dir.path() / "expected", package));
  // What an earlier run staged, and a file planted beside it.
  ASSERT_TRUE(zuli::create_directories(staging / "install-old"));
  ASSERT_TRUE(write_file(staging / "install-old" / "zuli-update-0.3.43", "old"));
  ASSERT_TRUE(write_file(staging / "version.dll", "planted"));

  StagingInstaller stage_only(staging, {});
  // With no command there is nothing to apply the package, yet install still stages it.
  EXPECT_FALSE(stage_only.applies());
  ASSERT_TRUE(stage_only.install(release, package));
  // Only the new package is left, alone in a folder of its own; both folders are private.
  auto files = test_support::regular_files_under(staging);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "zuli-update-0.3.44");
  EXPECT_EQ(read_file(files[0]), package);
  // The staged file sits one folder below staging, in a folder of its own.
  EXPECT_EQ(files[0].parent_path().parent_path(), staging);
  EXPECT_EQ(mode_of(staging), 0700u);
  EXPECT_EQ(mode_of(files[0].parent_path()), 0700u);

  // cmp exits 0 only when the staged file, passed as its last argument, holds the bytes.
  StagingInstaller compares(staging, {"cmp", "-s", (dir.path() / "expected").string()});
  // cmp gets the staged file's path appended as its last argument and exits 0 only on identical
  // bytes, so the install succeeds only when the staged bytes match.
  EXPECT_TRUE(compares.applies());
  EXPECT_TRUE(compares.install(release, package));
  // Each installation has a folder made new for it.
  const auto again = test_support::regular_files_under(staging);
  ASSERT_EQ(again.size(), 1u);
  // A new install folder replaces the previous one instead of reusing it.
  EXPECT_NE(again[0].parent_path(), files[0].parent_path());

  // false exits with status 1, which is reported in the error text.
  StagingInstaller fails(staging, {"false"});
  auto failed = fails.install(release, package);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "installer exited with status 1");

  // A program that does not exist cannot start, which gives its own error instead of an exit
  // status.
  StagingInstaller missing(staging, {(dir.path() / "no-such-installer").string()});
  auto not_started = missing.install(release, package);
  ASSERT_FALSE(not_started);
  EXPECT_TRUE(not_started.error().starts_with("cannot start the installer")) << not_started.error();
}

// Every entry under a folder, not followed through links: its path relative to
// the folder, its kind and mode, and a file's bytes or a link's target.
std::vector<std::string> describe_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  // The first line is the root's own mode, so a change to the linked folder's permissions shows up
  // in the comparison.
  std::vector<std::string> lines{"mode " + std::to_string(mode_of(root))};
  std::error_code ec;
  // The iterator does not descend through links to folders, and symlink_status reports a link as a
  // link, so nothing outside root is read. Iteration stops quietly at the first error.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto rel = fs::relative(it->path(), root).string();
    const auto kind = it->symlink_status().type();
    if (kind == fs::file_type::symlink)
      lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    else if (kind == fs::file_type::directory)
      lines.push_back(rel + "/ " + std::to_string(mode_of(it->path())));
    else
      lines.push_back(rel + " " + std::to_string(mode_of(it->path())) + " " +
                      read_file(it->path()).value_or("<unreadable>"));
  }
  // Sorted, so the comparison does not depend on the order the folder lists its entries.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Whatever stands at the staging folder's name, clearing it at start and
// staging act on that entry only: what a link names (a folder of three entries
// with mode 0755, a file) keeps its entries, bytes and mode, and the staging
// folder is left a real private folder holding only what staging wrote.
TEST(StagingFolder, NothingAtTheFoldersNameOrInsideItIsFollowed) {
  namespace fs = std::filesystem;
  struct Case {
    std::string_view name;
    std::function<void(const fs::path& staging, const fs::path& other)> plant;
    // The found= value expected in the replacement warning; empty when a real folder stood there
    // and no warning is expected.
    std::optional<std::string_view> warned;  // found=... in the warning
  };
  const Case cases[] = {
      {"link to a folder", [](auto& s, auto& o) { fs::create_directory_symlink(o, s); }, "link"},
      {"link to a file", [](auto& s, auto& o) { fs::create_symlink(o / "a", s); }, "link"},
      {"dangling link", [](auto& s, auto& o) { fs::create_symlink(o / "none", s); }, "link"},
      {"file", [](auto& s, auto&) { ASSERT_TRUE(write_file(s, "planted")); }, "other"},
      {"folder holding links",
       [](auto& s, auto& o) {
         ASSERT_TRUE(zuli::create_directories(s / "install-old"));
         fs::create_directory_symlink(o, s / "other");
         fs::create_symlink(o / "a", s / "install-old" / "zuli-update-0.3.43");
         // Leaves the folder at 0744, so the test also proves the staging folder is reset to 0700.
         fs::permissions(s, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
       },
       std::nullopt},
  };
  const UpdateRelease release{"0.3.44", "https://example.invalid/p", ""};
  for (const auto& c : cases) {
    // Each planted entry is checked twice: once when the folder is cleared at start, once when a
    // package is staged.
    for (const bool staging_a_package : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (staging_a_package ? ", staging" : ", at start"));
      test_support::TempDir dir("zuli-stage");
      const auto staging = dir.path() / "update";
      const auto other = dir.path() / "other";
      ASSERT_TRUE(zuli::create_directories(other / "sub"));
      ASSERT_TRUE(write_file(other / "a", "a"));
      ASSERT_TRUE(write_file(other / "b", "b"));
      ASSERT_TRUE(write_file(other / "sub" / "c", "c"));
      // other is set to 0755; the test later checks this mode is unchanged.
      fs::permissions(other, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
      c.plant(staging, other);
      // Snapshot of the link's target before the staging call; it must match exactly afterwards.
      const auto before = describe_tree(other);
      log::Capture capture;

      if (staging_a_package) {
        // Must put exactly one regular file under staging, and that file must be the path the call
        // reports.
        auto staged = stage_package(staging, staged_file_name(release), "package");
        ASSERT_TRUE(staged) << staged.error();
        const auto files = test_support::regular_files_under(staging);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0], staged->path);
      } else {
        // Clearing must leave an empty real folder where the planted entry stood.
        auto cleared = remove_staged_files(staging);
        ASSERT_TRUE(cleared) << cleared.error();
        EXPECT_TRUE(fs::is_empty(staging));
      }
      // Nothing reached through a planted link lost entries, bytes or mode.
      EXPECT_EQ(describe_tree(other), before);
      EXPECT_EQ(mode_of(other), 0755u);
      EXPECT_EQ(fs::symlink_status(staging).type(), fs::file_type::directory);
      EXPECT_EQ(mode_of(staging), 0700u);
      std::vector<std::string> warnings;
      // Only a link or a file at the folder's name is replaced with a warning; a real folder
      // holding links is cleared silently.
      if (c.warned)
        warnings.push_back(
            fmt::format("event=update_staging_folder outcome=replaced found={}", *c.warned));
      EXPECT_EQ(capture.texts(log::Level::warn, target), warnings);
    }
  }
}

}  // namespace
}  // namespace zuli
