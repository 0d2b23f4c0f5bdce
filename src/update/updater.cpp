/*
 * Fetches the update manifest over HTTPS and, when it offers a strictly newer version, picks this
 * build's platform entry. It then downloads that package and accepts it only when its minisign
 * signature verifies and the signed file name matches the offered version. make_updater checks the
 * manifest address, the HTTP client, the running version and the public key before it builds
 * ManifestUpdater. Callers then use check(), pass the release it returns to download(), and hand
 * the bytes to install(). The HTTP client and the installer are shared pointers held for the
 * updater's whole life.
 */
#include "update/updater.hpp"
#include "update/failure.hpp"

#include "http/http_client.hpp"
#include "json/json.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

#include <fmt/format.h>

#include <algorithm>

#ifndef ZULI_UPDATE_TARGET
#error "the build names the update target"
#endif

namespace zuli {
namespace {

using update_detail::fail;

// True only when the address parses and its scheme uses TLS; an address that cannot be parsed
// counts as not HTTPS.
bool is_https(std::string_view url) {
  auto parsed = parse_http_url(url);
  return parsed && parsed->tls;
}

// The one member of this name; a repeated member makes the manifest unreadable
// rather than letting either copy win.
std::expected<const json::Value*, std::string> member(const json::Value& object,
                                                      std::string_view name) {
  const auto& members = object.as_object();
  // Counts exact name matches over the whole member list. With no match, find gives a null
  // pointer, which callers treat as the member being absent.
  auto count =
      std::count_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
  if (count > 1) return fail(fmt::format("manifest repeats `{}`", name));
  return object.find(name);
}

std::expected<std::string, std::string> string_member(const json::Value& object,
                                                      std::string_view name) {
  auto found = member(object, name);
  if (!found) return std::unexpected(found.error());
  // Three separate errors: repeated, missing, not a string. An empty string passes here.
  if (!*found) return fail(fmt::format("manifest has no `{}`", name));
  if (!(*found)->is_string()) return fail(fmt::format("manifest `{}` is not a string", name));
  return (*found)->as_string();
}

// Whether the trusted comment names `name`, alone or with an extension.
bool names_package(std::string_view trusted_comment, std::string_view name) {
  const auto file = minisign_signed_file(trusted_comment);
  if (!file || !file->starts_with(name)) return false;
  // With name "zuli-0.3.44-windows-x86_64", the file "zuli-0.3.44-windows-x86_64.exe" or the bare
  // name passes. "zuli-0.3.44-windows-x86_64x" fails because the character after the prefix is not
  // '.'.
  return file->size() == name.size() || (*file)[name.size()] == '.';
}

class ManifestUpdater final : public Updater {
 public:
  ManifestUpdater(UpdaterSettings settings, SemVer running, MinisignPublicKey key,
                  std::shared_ptr<HttpClient> http, std::shared_ptr<Installer> installer,
                  UpdateLimits limits)
      : settings_(std::move(settings)),
        running_(std::move(running)),
        key_(key),
        http_(std::move(http)),
        installer_(std::move(installer)),
        limits_(limits) {}

  boost::asio::awaitable<std::expected<std::optional<UpdateRelease>, std::string>> check()
      override {
    // The manifest request uses the small limits. A transport failure and a non-success status
    // give different messages.
    HttpRequest request;
    request.url = settings_.manifest_url;
    request.max_response_bytes = limits_.manifest_max_bytes;
    request.request_timeout_ms = limits_.manifest_timeout_ms;
    auto answer = co_await http_->send(std::move(request));
    if (!answer) co_return fail("manifest request failed: " + answer.error().text);
    if (!answer->success())
      co_return fail("manifest request failed with status " + status_text(answer->status));
    co_return read_manifest(answer->body);
  }

  boost::asio::awaitable<std::expected<std::string, std::string>> download(
      const UpdateRelease& release) override {
    // Checked again here because download accepts any UpdateRelease, not only one built by
    // read_manifest.
    if (!is_https(release.url)) co_return fail("package address is not an HTTPS address");
    HttpRequest request;
    request.url = release.url;
    request.max_response_bytes = limits_.package_max_bytes;
    request.request_timeout_ms = limits_.package_timeout_ms;
    auto answer = co_await http_->send(std::move(request));
    if (!answer) co_return fail("package download failed: " + answer.error().text);
    if (!answer->success())
      co_return fail("package download failed with status " + status_text(answer->status));
    // The body is returned only after verify succeeds, so a caller never receives unchecked bytes
    // from download.
    if (auto verified = verify(release, answer->body); !verified)
      co_return std::unexpected(verified.error());
    co_return std::move(answer->body);
  }

  std::expected<void, std::string> verify(const UpdateRelease& release,
                                          std::string_view package) const override {
    // On success verify_minisign yields the signature's trusted comment, which is then matched
    // against the expected package name.
    auto comment = verify_minisign(key_, release.signature, package);
    if (!comment) return std::unexpected(comment.error());
    // The manifest's version is not signed; the trusted comment is. Only the
    // file it names ties these bytes to the version offered.
    const std::string expected = release_package_name(release.version);
    if (!names_package(*comment, expected))
      return fail(fmt::format("signature does not name the package {}", expected));
    return {};
  }

  std::expected<void, std::string> install(const UpdateRelease& release,
                                           std::string_view package) override {
    // A null installer is allowed by make_updater; install then fails here and installs() reports
    // false.
    if (!installer_) return fail("no installer on this platform");
    return installer_->install(release, package);
  }

  bool installs() const override { return installer_ && installer_->applies(); }

 private:
  std::expected<std::optional<UpdateRelease>, std::string> read_manifest(
      std::string_view body) const {
    auto parsed = json::parse(body);
    if (!parsed) return fail("manifest is not JSON: " + parsed.error().text);
    if (!parsed->is_object()) return fail("manifest is not a JSON object");
    auto version_text = string_member(*parsed, "version");
    if (!version_text) return std::unexpected(version_text.error());
    auto version = parse_semver(*version_text);
    if (!version) return fail("manifest version is invalid: " + version.error());
    // Only a strictly newer release is offered: never the same, never older.
    if (compare_semver(*version, running_) <= 0) return std::nullopt;

    auto platforms = member(*parsed, "platforms");
    if (!platforms) return std::unexpected(platforms.error());
    // A missing `platforms` and one that is not an object give the same message.
    if (!*platforms || !(*platforms)->is_object()) return fail("manifest has no `platforms`");
    auto entry = member(**platforms, update_target());
    if (!entry) return std::unexpected(entry.error());
    if (!*entry || !(*entry)->is_object())
      return fail(fmt::format("manifest has no package for {}", update_target()));
    auto url = string_member(**entry, "url");
    if (!url) return std::unexpected(url.error());
    // Rejected at read time too, so check() never offers a release with a non-HTTPS address.
    if (!is_https(*url)) return fail("package address is not an HTTPS address");
    auto signature_base64 = string_member(**entry, "signature");
    if (!signature_base64) return std::unexpected(signature_base64.error());
    // The signature is kept decoded. The version is kept as the manifest's text, not the parsed
    // SemVer, because release_package_name must rebuild the name exactly as it was signed.
    auto signature = decode_base64(*signature_base64);
    if (!signature) return fail("manifest signature is not valid base64");
    return UpdateRelease{*version_text, *url, std::move(*signature)};
  }

  UpdaterSettings settings_;
  SemVer running_;
  MinisignPublicKey key_;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Installer> installer_;
  UpdateLimits limits_;
};

}  // namespace

std::string_view update_target() {
  // Fixed at build time; the #error above stops the build when the macro is not defined.
  return ZULI_UPDATE_TARGET;
}

std::string release_package_name(std::string_view version) {
  // For version "0.3.44" this gives "zuli-0.3.44-" followed by the target, e.g.
  // "zuli-0.3.44-linux-x86_64".
  return fmt::format("zuli-{}-{}", version, update_target());
}

std::expected<std::shared_ptr<Updater>, std::string> make_updater(
    const UpdaterSettings& settings, std::string_view running_version,
    std::shared_ptr<HttpClient> http, std::shared_ptr<Installer> installer, UpdateLimits limits) {
  // Checks run in order and the first failure is returned. The installer is not checked, since a
  // null one is allowed.
  if (!is_https(settings.manifest_url)) return fail("manifest address is not an HTTPS address");
  if (!http) return fail("no HTTP client");
  auto running = parse_semver(running_version);
  if (!running) return fail("running version is invalid: " + running.error());
  auto key = parse_minisign_public_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  return std::make_shared<ManifestUpdater>(settings, std::move(*running), *key, std::move(http),
                                           std::move(installer), limits);
}

}  // namespace zuli
