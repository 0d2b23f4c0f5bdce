// The updater: our seam for the shell's updater plug-in. It reads the update
// manifest, decides whether it offers a release newer than the running
// version, downloads the package (checking the HTTP status and the signature),
// checks the signature of kept bytes again, and hands them to the installer.
//
// The manifest (GET over HTTPS, its path ending in
// "zuli-downloads/desktop/update.json") is one JSON object:
//   {"version": "0.3.44", "notes": "...", "pub_date": "...",
//    "platforms": {"windows-x86_64": {"url": "https://...", "signature": "..."},
//                  "linux-x86_64": {...}}}
// "version" is a semantic version; "notes" and "pub_date" are optional and not
// used; each platform entry names the package's HTTPS address and its
// detached minisign signature, stored as Base64 of the signature file, whose
// trusted comment names the release's package (release_package_name below).
#pragma once

#include "context/context.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

class HttpClient;

// One release offered by the manifest for this program's platform.
struct UpdateRelease {
  std::string version;    // as the manifest writes it
  std::string url;        // the package's HTTPS address
  std::string signature;  // the minisign signature file's text
};

// Installs a package whose signature has just been checked. On Windows the
// installer is started and the program ends; returning normally means the
// program should now restart.
class Installer {
 public:
  virtual ~Installer() = default;
  virtual std::expected<void, std::string> install(const UpdateRelease& release,
                                                   std::string_view package) = 0;
  // Whether install() applies the package; false when it only stages it, so
  // that a restart would start this same version again.
  virtual bool applies() const { return true; }
};

class Updater {
 public:
  virtual ~Updater() = default;
  // The release newer than the running version, or none when up to date.
  virtual boost::asio::awaitable<std::expected<std::optional<UpdateRelease>, std::string>>
  check() = 0;
  // The package's bytes, after the HTTP status and the signature were checked.
  virtual boost::asio::awaitable<std::expected<std::string, std::string>> download(
      const UpdateRelease& release) = 0;
  // Checks the signature of the given bytes.
  virtual std::expected<void, std::string> verify(const UpdateRelease& release,
                                                  std::string_view package) const = 0;
  // Hands the bytes to the installer (it does not check them again).
  virtual std::expected<void, std::string> install(const UpdateRelease& release,
                                                   std::string_view package) = 0;
  // Whether install() can apply a package here (an installer exists and does
  // more than stage it).
  virtual bool installs() const = 0;
};

// Request bounds of the two downloads. The manifest is a small answer; the
// package is large and may be slow.
struct UpdateLimits {
  std::size_t manifest_max_bytes = 1024 * 1024;
  std::chrono::milliseconds manifest_timeout_ms{10'000};
  std::size_t package_max_bytes = 256 * 1024 * 1024;
  std::chrono::milliseconds package_timeout_ms{15 * 60 * 1000};
};

// The platform key of the manifest's "platforms" this build reads
// ("windows-x86_64", "linux-x86_64", ...).
std::string_view update_target();

// The name a release's package is signed under: "zuli-", the version as the
// manifest writes it, "-", then update_target() ("zuli-0.3.44-windows-x86_64").
// The signed file may add an extension (".exe"). A signature is accepted only
// when its trusted comment names this file (minisign's default comment
// "timestamp:...<TAB>file:NAME"), so that a package signed for one release
// cannot be offered as another.
std::string release_package_name(std::string_view version);

// Makes the updater from its settings; fails when the manifest address is not
// HTTPS, the running version is not a semantic version or the public key
// cannot be read.
std::expected<std::shared_ptr<Updater>, std::string> make_updater(
    const UpdaterSettings& settings, std::string_view running_version,
    std::shared_ptr<HttpClient> http, std::shared_ptr<Installer> installer,
    UpdateLimits limits = {});

}  // namespace zuli
