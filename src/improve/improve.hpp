// The improvement opt-in: whether the relay offers the account the invitation to
// help improve the service and whether the user accepted it. The desktop reads
// it (on each welcome and once a minute), shows it as the tray item `improve`,
// asks in the window `improve` before switching it on, and writes the answer
// back. Two process-wide counters keep late answers from overriding newer ones.
#pragma once

#include "http/http_client.hpp"
#include "shell/shell.hpp"
#include "util/files.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

struct Core;

enum class ImproveOutcome { Ok, NotOffered, Unpaired, Unavailable };

// "ok", "not_offered", "unpaired", "unavailable".
std::string_view improve_outcome_word(ImproveOutcome outcome);

struct ImproveAnswer {
  ImproveOutcome outcome = ImproveOutcome::Unavailable;
  bool on = false;  // the relay's "on"; meaningful only for Ok
};

// The tray item `improve` and the window `improve`, as the opt-in sees them.
// Implementations change the tray and windows on the UI thread; the calls may
// come from any task. While the tray is not made the item calls do nothing.
class ImproveUi {
 public:
  virtual ~ImproveUi() = default;
  virtual void set_item(bool enabled, bool checked) = 0;
  virtual void set_item_checked(bool checked) = 0;
  // The item's check state; nothing when it cannot be read.
  virtual std::optional<bool> item_checked() = 0;
  // Centres, shows and focuses the window; false when it does not exist.
  virtual bool show_window() = 0;
  // Hides the window when it exists.
  virtual void hide_window() = 0;
};

// What the reads and writes need; cheap to copy into tasks.
struct ImproveEnv {
  std::string relay_url;  // base address without trailing "/"
  std::shared_ptr<HttpClient> http;
  // The stored "device_token" credential, or nothing.
  std::function<std::optional<std::string>()> device_token;
  // Whether the language in force is Korean.
  std::function<bool()> language_is_korean;
  std::shared_ptr<ImproveUi> ui;
};

// The program's environment: Core's relay address, HTTP client and stored
// "device_token", and the language in force of the shell, read through the
// shell's guard (English once it closed at exit), since a read or write may
// end after the shell went. Called while the shell is alive.
ImproveEnv improve_env(const std::shared_ptr<Core>& core, Shell& shell,
                       std::shared_ptr<ImproveUi> ui);

inline constexpr std::string_view improve_policy_version = "2026-12-01";
inline constexpr std::string_view improve_surface = "desktop_settings";

// --- the two process-wide counters ---

// Raises `improve_generation` for a read that is about to start and gives the
// value the read keeps.
std::uint64_t begin_improve_read();
// Sign-out: every read or write under way becomes stale.
void make_improve_requests_stale();
std::uint64_t improve_generation();
std::uint64_t latest_improve_set();
// Both counters back to zero, for tests; no read or write may be under way.
void reset_improve_counters_for_tests();

// --- requests ---

HttpRequest improve_read_request(std::string_view relay_url, std::string_view token);
HttpRequest improve_write_request(std::string_view relay_url, std::string_view token, bool allow,
                                  bool korean);
// Sorts one answer (or the lack of one) into an outcome.
ImproveAnswer classify_improve_answer(const HttpResult& result);
boost::asio::awaitable<ImproveAnswer> send_improve_request(HttpClient& http, HttpRequest request);

// --- reads ---

// The read task: applies its answer to the tray only while `improve_generation`
// still holds `kept`.
boost::asio::awaitable<void> read_improve_setting(ImproveEnv env, std::string token,
                                                  std::uint64_t kept);

// Reads the token, raises the counter and starts read_improve_setting on the
// executor without waiting. Does nothing without a stored token. The core loop
// calls it after each welcome and when ImproveRereads says so.
void refresh_improve_offer(const boost::asio::any_io_executor& executor, ImproveEnv env);

// The once-a-minute re-read of the core loop's 1 s tick: counts ticks since the
// last welcome or re-read; tick() answers true on every 60th tick while
// connected.
class ImproveRereads {
 public:
  void connected() { ticks_ = 0; }
  bool tick(bool connected);

 private:
  std::uint64_t ticks_ = 0;
};

// --- writes and the user's answers ---

// The write: PUT the choice and apply the answer unless a later write or a
// sign-out came first.
boost::asio::awaitable<ImproveOutcome> set_improve_choice(ImproveEnv env, bool allow);

// The tray item's action, after the shell has toggled its check: a check asks
// to join (the window asks first), an uncheck switches the opt-in off.
void open_improve_window(const boost::asio::any_io_executor& executor, ImproveEnv env);
// Switches the opt-in off; puts the check back when the relay cannot be reached.
boost::asio::awaitable<void> set_improve_task(ImproveEnv env);

// The window command `improve_answer` {allow}: null, or the outcome word as the
// error text.
boost::asio::awaitable<CommandResult> improve_answer(ImproveEnv env, bool allow);

// --- the privacy policy page ---

// Opens an address in the user's default browser without waiting for it.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual std::expected<void, IoError> open_url(const std::string& url) = 0;
};

// Linux: starts "xdg-open" with the address as its only argument, no shell.
class XdgOpenLauncher final : public UrlLauncher {
 public:
  explicit XdgOpenLauncher(std::string program = "xdg-open") : program_(std::move(program)) {}
  std::expected<void, IoError> open_url(const std::string& url) override;

 private:
  std::string program_;
};

inline constexpr std::string_view privacy_site = "https://zuli.app";

// "https://zuli.app/privacy", or ".../ko/privacy" in Korean.
std::string privacy_policy_url(bool korean);

// The window command `open_privacy_policy`: null whether or not the page opened.
CommandResult open_privacy_policy(UrlLauncher& launcher, bool korean);

}  // namespace zuli
