/*
 * Reads and writes the user's improvement opt-in on the relay and mirrors it on the tray item,
 * with two atomic counters deciding whether a late answer may still touch the tray. A read keeps a
 * fresh generation and applies its answer only if the generation has not moved by the time the
 * answer arrives. A write takes a generation, records it in latest_set, raises the generation
 * again once its answer is in so that older reads drop theirs, and applies its own answer only
 * while it is still the latest write. Answers are sorted into an ImproveOutcome by
 * classify_improve_answer. The privacy page is opened by spawning a browser program.
 */
#include "improve/improve.hpp"

#include "json/json.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <vector>

// Declared so that posix_spawnp passes this process's environment on to the child.
extern char** environ;

namespace zuli {

namespace {

constexpr std::string_view target = "zuli_desktop_lib::improve";

// Raised by every read start, every write start and end, and every sign-out; a read's answer
// counts only while this still equals the value the read kept.
std::atomic<std::uint64_t> generation_counter{0};
// The newest generation claimed by a write or a sign-out; it only ever grows.
std::atomic<std::uint64_t> latest_set{0};

// Raises latest_set to at least value. Raising the generation and storing it
// are two steps, so two writes that start together could otherwise leave the
// earlier one's value in place and let its answer win.
void raise_latest_set(std::uint64_t value) {
  // On failure compare_exchange_weak reloads current, and the loop stops once current is at least
  // value. Example: writes take 5 and 6, and 6 is stored first; the write of 5 then sees 6 and
  // stops.
  std::uint64_t current = latest_set.load();
  while (current < value && !latest_set.compare_exchange_weak(current, value)) {
  }
}

std::string improve_url(std::string_view relay_url) {
  return fmt::format("{}/improve", relay_url);
}

HttpHeader device_authorization(std::string_view token) {
  return HttpHeader{"authorization", fmt::format("Device {}", token)};
}

// Applies an answer to the tray item: enabled exactly when ok, checked exactly
// when ok and on.
void apply_answer(ImproveUi* ui, const ImproveAnswer& answer) {
  // A null ui is ignored.
  if (!ui) return;
  bool ok = answer.outcome == ImproveOutcome::Ok;
  ui->set_item(ok, ok && answer.on);
}

}  // namespace

std::string_view improve_outcome_word(ImproveOutcome outcome) {
  switch (outcome) {
    case ImproveOutcome::Ok:
      return "ok";
    case ImproveOutcome::NotOffered:
      return "not_offered";
    case ImproveOutcome::Unpaired:
      return "unpaired";
    case ImproveOutcome::Unavailable:
      return "unavailable";
  }
  return "unavailable";
}

std::uint64_t begin_improve_read() {
  // fetch_add returns the old value: from 3 the counter becomes 4, and the read keeps 4.
  return generation_counter.fetch_add(1) + 1;
}

void make_improve_requests_stale() {
  // Claims a generation like a write does, so every pending read fails its kept check and every
  // pending write finds latest_set above its own value.
  raise_latest_set(generation_counter.fetch_add(1) + 1);
}

std::uint64_t improve_generation() {
  return generation_counter.load();
}
std::uint64_t latest_improve_set() {
  return latest_set.load();
}
void reset_improve_counters_for_tests() {
  generation_counter.store(0);
  latest_set.store(0);
}

HttpRequest improve_read_request(std::string_view relay_url, std::string_view token) {
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = improve_url(relay_url);
  request.headers.push_back(device_authorization(token));
  return request;
}

HttpRequest improve_write_request(std::string_view relay_url, std::string_view token, bool allow,
                                  bool korean) {
  HttpRequest request;
  request.method = HttpMethod::Put;
  request.url = improve_url(relay_url);
  request.headers.push_back(device_authorization(token));
  // The body carries the choice, the locale of the consent text and the two fixed constants for
  // policy version and surface.
  request.json_body = json::Value::object({
      {"choice", allow ? "on" : "off"},
      {"locale", korean ? "ko" : "en"},
      {"policy_version", improve_policy_version},
      {"surface", improve_surface},
  });
  return request;
}

ImproveAnswer classify_improve_answer(const HttpResult& result) {
  // A transport error of any kind is Unavailable, as is any non-2xx status other than 404 and 401.
  if (!result) return {};
  const HttpResponse& response = *result;
  if (response.status == 404) return {ImproveOutcome::NotOffered};
  if (response.status == 401) return {ImproveOutcome::Unpaired};
  if (!response.success()) return {};
  auto body = json::parse(response.body);
  // Ok needs an object holding exactly one "on" that is a bool: {"on":true} gives Ok/on, while a
  // missing "on" or {"on":"yes"} gives Unavailable.
  if (!body || !body->is_object()) return {};
  const json::Value* on = nullptr;
  for (const auto& [key, value] : body->as_object()) {
    if (key != "on") continue;
    if (on) return {};  // a repeated "on" says nothing for sure
    on = &value;
  }
  if (!on || !on->is_bool()) return {};
  return {ImproveOutcome::Ok, on->as_bool()};
}

boost::asio::awaitable<ImproveAnswer> send_improve_request(HttpClient& http, HttpRequest request) {
  HttpResult result = co_await http.send(std::move(request));
  co_return classify_improve_answer(result);
}

boost::asio::awaitable<void> read_improve_setting(ImproveEnv env, std::string token,
                                                  std::uint64_t kept) {
  ImproveAnswer answer =
      co_await send_improve_request(*env.http, improve_read_request(env.relay_url, token));
  // A newer read, a write or a sign-out came in the meantime.
  if (generation_counter.load() != kept) co_return;
  // Unavailable keeps the tray as it is; NotOffered and Unpaired disable and uncheck the item
  // through apply_answer.
  if (answer.outcome == ImproveOutcome::Unavailable) {
    log::info(target, "event=improve_read outcome={}", improve_outcome_word(answer.outcome));
    co_return;
  }
  apply_answer(env.ui.get(), answer);
}

void refresh_improve_offer(const boost::asio::any_io_executor& executor, ImproveEnv env) {
  // An empty device_token function counts as having no token.
  std::optional<std::string> token = env.device_token ? env.device_token() : std::nullopt;
  if (!token) return;
  // The generation is taken before spawning, so a write or sign-out that starts before the task
  // runs already makes it stale.
  std::uint64_t kept = begin_improve_read();
  boost::asio::co_spawn(executor, read_improve_setting(std::move(env), std::move(*token), kept),
                        boost::asio::detached);
}

// Only connected ticks count, and a disconnected tick leaves the count as it is. After connected()
// the count is 0; ticks with before at 0 through 58 answer false, the 60th (before 59) answers
// true and starts over.
bool ImproveRereads::tick(bool connected) {
  if (!connected) return false;
  std::uint64_t before = ticks_++;
  if (before < 59) return false;
  ticks_ = 0;
  return true;
}

boost::asio::awaitable<ImproveOutcome> set_improve_choice(ImproveEnv env, bool allow) {
  std::optional<std::string> token = env.device_token ? env.device_token() : std::nullopt;
  bool korean = env.language_is_korean && env.language_is_korean();
  // Taking a generation here makes every read that started earlier stale at once.
  std::uint64_t mine = generation_counter.fetch_add(1) + 1;
  raise_latest_set(mine);

  // Without a token nothing is sent, and the outcome is Unpaired, which disables and unchecks the
  // item if this is still the latest write.
  ImproveAnswer answer{ImproveOutcome::Unpaired};
  if (token) {
    answer = co_await send_improve_request(
        *env.http, improve_write_request(env.relay_url, *token, allow, korean));
  }
  log::info(target, "event=improve_set on={} outcome={}", allow,
            improve_outcome_word(answer.outcome));
  // Every read that began before this answer is now stale.
  generation_counter.fetch_add(1);
  // A later write or sign-out raises latest_set above mine, and then this answer is dropped.
  if (latest_set.load() == mine && answer.outcome != ImproveOutcome::Unavailable)
    apply_answer(env.ui.get(), answer);
  co_return answer.outcome;
}

boost::asio::awaitable<void> set_improve_task(ImproveEnv env) {
  // Kept before env is moved into set_improve_choice.
  std::shared_ptr<ImproveUi> ui = env.ui;
  ImproveOutcome outcome = co_await set_improve_choice(std::move(env), false);
  // As far as the desktop knows, the opt-in is still on.
  if (outcome == ImproveOutcome::Unavailable && ui) ui->set_item(true, true);
}

void open_improve_window(const boost::asio::any_io_executor& executor, ImproveEnv env) {
  // The shell has already toggled the check, so true means the user just checked the item; false
  // or an unreadable state writes "off".
  std::optional<bool> checked = env.ui ? env.ui->item_checked() : std::nullopt;
  if (checked == true) {
    // The opt-in is on only once the relay says so: ask first.
    env.ui->set_item_checked(false);
    if (!env.ui->show_window()) log::warn(target, "improve: no window");
    return;
  }
  boost::asio::co_spawn(executor, set_improve_task(std::move(env)), boost::asio::detached);
}

// A refusal only hides the window and sends nothing. An acceptance writes "on" and leaves the
// window shown unless the outcome is Ok.
boost::asio::awaitable<CommandResult> improve_answer(ImproveEnv env, bool allow) {
  std::shared_ptr<ImproveUi> ui = env.ui;
  if (!allow) {
    if (ui) ui->hide_window();
    co_return json::Value(nullptr);
  }
  ImproveOutcome outcome = co_await set_improve_choice(std::move(env), true);
  if (outcome != ImproveOutcome::Ok)
    co_return std::unexpected(std::string(improve_outcome_word(outcome)));
  if (ui) ui->hide_window();
  co_return json::Value(nullptr);
}

std::expected<void, IoError> XdgOpenLauncher::open_url(const std::string& url) {
  // The address is one argument of the program itself; no shell reads it.
  std::vector<char*> argv{program_.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH for program_ and returns the error number itself, without setting
  // errno.
  int error = ::posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return std::unexpected(IoError::from_errno(error));
  // Not waited for here; a small thread reaps the child when it ends.
  auto reaper = spawn_thread(ThreadOptions{.name = "browser-reaper"}, [pid] {
    int status = 0;
    // Retries only when interrupted by a signal; any other failure ends the thread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  if (reaper) {
    reaper->detach();
  } else {
    // Without a thread the child stays a zombie until the program ends.
    log::warn(target, "improve: no thread to reap the browser ({})", reaper.error().text);
  }
  return {};
}

std::string privacy_policy_url(bool korean) {
  return fmt::format("{}{}", privacy_site, korean ? "/ko/privacy" : "/privacy");
}

CommandResult open_privacy_policy(UrlLauncher& launcher, bool korean) {
  if (auto opened = launcher.open_url(privacy_policy_url(korean)); !opened)
    log::warn(target, "improve: could not open the policy ({})", opened.error().kind_name());
  return json::Value(nullptr);
}

}  // namespace zuli
