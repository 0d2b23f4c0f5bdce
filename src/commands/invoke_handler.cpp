/*
 * Maps each command name the UI invokes to its body and runs it in one of three ways: at once on
 * the calling thread, as a coroutine spawned on the runtime, or as a job built inside such a
 * coroutine and run on the blocking pool. Every body resolves Core and its arguments first and
 * returns the first failure as error text. A throw anywhere becomes a "... panicked" error.
 * Spawned calls answer through one shared AnswerOnce, so each reply is given once, with the
 * cancelled text if the task never finishes.
 */
#include "commands/invoke_handler.hpp"

// GCC 12 mistakes the frame allocation of Asio coroutines for a mismatched
// new/delete pair once they are inlined at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/command_bodies.hpp"
#include "commands/core_hooks.hpp"
#include "commands/pairing_services.hpp"
#include "commands/shell_tasks.hpp"
#include "commands/sign_out.hpp"
#include "commands/small_commands.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "improve/improve.hpp"
#include "language/language.hpp"
#include "message_sink/send_message.hpp"
#include "pairing/pairing.hpp"
#include "platform/platform.hpp"
#include "protocol/enum_read.hpp"
#include "shell/command_args.hpp"
#include "util/panic.hpp"
#include "util/runtime.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <utility>

namespace zuli {
namespace {

using Job = std::function<CommandResult()>;

// What a body is given: the shell, the dispatcher's options and the arguments.
struct Call {
  // In a spawned call, these references point at the dispatched shell and at options kept alive by
  // run_command_task's shared_ptr parameter; args holds the command name and its payload.
  Shell& app;
  const CommandOptions& options;
  CommandArgs args;
};

// A call's reply, answered exactly once: a call whose task ends without an
// answer (the runtime stopped) is answered when the last holder lets go.
class AnswerOnce {
 public:
  explicit AnswerOnce(CommandReply reply) : reply_(std::move(reply)) {}
  // Whoever drops the last shared_ptr answers kCommandCancelled, unless answer already ran; after
  // a normal finish this answer is ignored.
  ~AnswerOnce() { answer(std::unexpected(std::string(kCommandCancelled))); }
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;

  void answer(CommandResult result) {
    // exchange returns the previous flag, so of two racing answers only the first is delivered; an
    // empty reply is skipped.
    if (answered_.exchange(true)) return;
    if (reply_) reply_(std::move(result));
  }

 private:
  CommandReply reply_;
  std::atomic<bool> answered_{false};
};

template <typename T>
using Need = std::expected<T, std::string>;

// Fails with state_not_managed's text, which names core and the command, when the shell holds no
// Core.
Need<std::shared_ptr<Core>> need_core(const Call& call) {
  auto core = call.app.state<Core>();
  if (!core) return std::unexpected(state_not_managed("core", call.args.command()));
  return core;
}

CommandResult not_available() {
  return std::unexpected(std::string(kCommandNotAvailable));
}

template <typename Part>
std::shared_ptr<Part> body_of(const Shell& app, std::shared_ptr<Part> CommandBodies::*part) {
  // Null when CommandBodies is not managed or that part is unset; the bodies turn this into
  // kCommandNotAvailable.
  auto bodies = app.state<CommandBodies>();
  return bodies ? (*bodies).*part : nullptr;
}

// A throw in a body or a job, as the call's error text ("{what} panicked:
// {message}"). The panic hook runs as at a thread's edge and the thread goes on.
template <typename F>
CommandResult guarded(F&& body, std::string_view what, std::string_view edge) {
  // On success, the body's own result, error or not, is returned unchanged. A job that throws "x"
  // gives "job panicked: x".
  CommandResult result = std::unexpected(std::string(kCommandCancelled));
  auto outcome = panic::catch_panic([&] { result = body(); }, edge);
  if (!outcome) return std::unexpected(std::string(what) + " panicked: " + outcome.error().message);
  return result;
}

// Unwraps a Need<T> into `name`, or returns its error from the enclosing body.
#define ZULI_NEED(name, expr)                                               \
  auto name##_read = (expr);                                                \
  if (!name##_read) return std::unexpected(std::move(name##_read.error())); \
  auto name = std::move(*name##_read)

// --- bodies on the UI thread ---

CommandResult is_paired(Call& call) {
  auto core = call.app.state<Core>();
  // Answers false, not an error, when Core or its credentials are missing; otherwise it answers
  // whether a device token can be read.
  if (!core || !core->credentials) return json::Value(false);
  return json::Value(read_device_token(*core->credentials).has_value());
}

CommandResult copy_text(Call& call) {
  ZULI_NEED(text, call.args.text("text"));
  auto keys = body_of(call.app, &CommandBodies::keys);
  return keys ? keys->copy_text(text) : not_available();
}

CommandResult away_stop(Call& call) {
  ZULI_NEED(core, need_core(call));
  auto away = body_of(call.app, &CommandBodies::away);
  return away ? away->away_stop(call.app, *core) : not_available();
}

CommandResult send_message_body(Call& call) {
  ZULI_NEED(core, need_core(call));
  return send_message(*core, call.args.payload());
}

CommandResult get_language_body(Call& call) {
  return get_language(call.app, call.args.payload());
}

CommandResult set_language_body(Call& call) {
  return set_language(call.app, call.args.payload());
}

CommandResult computer_name_body(Call& call) {
  // When options.host_name is set, it replaces the system host name before computer_name formats
  // the name.
  return json::Value(
      computer_name(call.options.host_name ? call.options.host_name() : system_host_name()));
}

CommandResult decide_pairing_body(Call& call) {
  ZULI_NEED(core, need_core(call));
  ZULI_NEED(allow, call.args.flag("allow"));
  ZULI_NEED(name, call.args.optional_text("name"));
  return decide_pairing_command(*core, allow, std::move(name));
}

CommandResult away_notice_ok(Call& call) {
  auto away = body_of(call.app, &CommandBodies::away);
  return away ? away->away_notice_ok(call.app) : not_available();
}

CommandResult away_phones_list(Call& call) {
  ZULI_NEED(core, need_core(call));
  auto away = body_of(call.app, &CommandBodies::away);
  return away ? away->away_phones_list(*core) : not_available();
}

CommandResult take_back_refused(Call& call) {
  ZULI_NEED(utt_id, call.args.text("uttId"));
  ZULI_NEED(reason, call.args.text("reason"));
  auto typing = body_of(call.app, &CommandBodies::typing);
  return typing ? typing->take_back_refused(utt_id, reason) : not_available();
}

CommandResult away_phone_remove(Call& call) {
  ZULI_NEED(core, need_core(call));
  ZULI_NEED(phone_id, call.args.text("phoneId"));
  auto away = body_of(call.app, &CommandBodies::away);
  return away ? away->away_phone_remove(call.app, *core, phone_id) : not_available();
}

CommandResult set_window_visible(Call& call) {
  ZULI_NEED(label, call.args.text("label"));
  ZULI_NEED(visible, call.args.flag("visible"));
  ZULI_NEED(focus, call.args.flag("focus"));
  auto windows = body_of(call.app, &CommandBodies::windows);
  return windows ? windows->set_window_visible(call.app, label, visible, focus) : not_available();
}

CommandResult open_privacy_policy_body(Call& call) {
  // A launcher from the options wins; otherwise a local XdgOpenLauncher is used for this one call.
  const bool korean = language_is_korean(call.app);
  if (call.options.url_launcher) return open_privacy_policy(*call.options.url_launcher, korean);
  XdgOpenLauncher launcher;
  return open_privacy_policy(launcher, korean);
}

CommandResult set_fix_last_enabled(Call& call) {
  ZULI_NEED(enabled, call.args.flag("enabled"));
  core_hooks(call.app).tray->set_fix_last_enabled(enabled);
  return json::Value(nullptr);
}

CommandResult request_accessibility(Call& call) {
  ZULI_NEED(core, need_core(call));
  // Without a platform, the call still succeeds with null.
  if (core->platform) core->platform->request_accessibility();
  return json::Value(nullptr);
}

CommandResult screen_consent_answer(Call& call) {
  ZULI_NEED(allow, call.args.flag("allow"));
  auto consent = body_of(call.app, &CommandBodies::screen_consent);
  return consent ? consent->screen_consent_answer(call.app, allow) : not_available();
}

// --- bodies run as tasks ---

Task<CommandResult> unpair(Call call) {
  // Task bodies take Call by value, so the coroutine frame owns args across suspensions. Errors
  // are returned with co_return because ZULI_NEED's plain return is not allowed inside a
  // coroutine.
  auto core = need_core(call);
  if (!core) co_return std::unexpected(std::move(core.error()));
  co_await unpair_and_sign_out(call.app, *core);
  co_return json::Value(nullptr);
}

Task<CommandResult> start_pairing(Call call) {
  auto core = need_core(call);
  if (!core) co_return std::unexpected(std::move(core.error()));
  co_return co_await request_pairing_session(*core,
                                             program_pairing_services(call.app, call.options.loop));
}

Task<CommandResult> fetch_timings_body(Call call) {
  auto core = need_core(call);
  if (!core) co_return std::unexpected(std::move(core.error()));
  co_return co_await fetch_timings((*core)->http, (*core)->relay_url);
}

Task<CommandResult> improve_answer_body(Call call) {
  // allow is read before Core, so a bad flag is reported even when Core is missing.
  auto allow = call.args.flag("allow");
  if (!allow) co_return std::unexpected(std::move(allow.error()));
  auto core = need_core(call);
  if (!core) co_return std::unexpected(std::move(core.error()));
  auto ui = core_hooks(call.app).tray->improve_ui();
  co_return co_await improve_answer(improve_env(*core, call.app, std::move(ui)), *allow);
}

// --- bodies run as one job on the blocking pool ---
// Each resolves Core and the arguments in the task and gives the job.

Need<Job> type_text(Call& call) {
  // Arguments and Core are resolved in the task, and the job captures them by value (Core and the
  // typing part by shared_ptr), so it owns everything it uses on the pool. erase is optional here,
  // while take_back and retype_text require it.
  ZULI_NEED(core, need_core(call));
  ZULI_NEED(utt_id, call.args.text("uttId"));
  ZULI_NEED(text, call.args.text("text"));
  ZULI_NEED(erase, call.args.optional_count("erase"));
  auto typing = body_of(call.app, &CommandBodies::typing);
  if (!typing) return std::unexpected(std::string(kCommandNotAvailable));
  return [=] { return typing->type_text(*core, utt_id, text, erase); };
}

Need<Job> take_back(Call& call) {
  ZULI_NEED(core, need_core(call));
  ZULI_NEED(utt_id, call.args.text("uttId"));
  ZULI_NEED(erase, call.args.count("erase"));
  auto typing = body_of(call.app, &CommandBodies::typing);
  if (!typing) return std::unexpected(std::string(kCommandNotAvailable));
  return [=] { return typing->take_back(*core, utt_id, erase); };
}

Need<Job> press_key(Call& call) {
  ZULI_NEED(core, need_core(call));
  ZULI_NEED(key, call.args.with("key", protocol::read_enum_value<protocol::PressKey>));
  auto keys = body_of(call.app, &CommandBodies::keys);
  if (!keys) return std::unexpected(std::string(kCommandNotAvailable));
  return [=] { return keys->press_key(*core, key); };
}

Need<Job> type_again(Call& call) {
  ZULI_NEED(core, need_core(call));
  ZULI_NEED(utt_id, call.args.text("uttId"));
  ZULI_NEED(text, call.args.text("text"));
  auto typing = body_of(call.app, &CommandBodies::typing);
  if (!typing) return std::unexpected(std::string(kCommandNotAvailable));
  return [=] { return typing->type_again(*core, utt_id, text); };
}

Need<Job> press_copy(Call& call) {
  ZULI_NEED(core, need_core(call));
  auto keys = body_of(call.app, &CommandBodies::keys);
  if (!keys) return std::unexpected(std::string(kCommandNotAvailable));
  return [=] { return keys->press_copy(*core); };
}

Need<Job> probe_focus(Call& call) {
  ZULI_NEED(core, need_core(call));
  ZULI_NEED(utt_id, call.args.text("uttId"));
  auto typing = body_of(call.app, &CommandBodies::typing);
  if (!typing) return std::unexpected(std::string(kCommandNotAvailable));
  // The Shell is captured as a pointer because Call holds it only by reference.
  Shell* app = &call.app;
  return [=] { return typing->probe_focus(*app, *core, utt_id); };
}

Need<Job> retype_text(Call& call) {
  ZULI_NEED(core, need_core(call));
  ZULI_NEED(utt_id, call.args.text("uttId"));
  ZULI_NEED(text, call.args.text("text"));
  ZULI_NEED(erase, call.args.count("erase"));
  auto typing = body_of(call.app, &CommandBodies::typing);
  if (!typing) return std::unexpected(std::string(kCommandNotAvailable));
  return [=] { return typing->retype_text(*core, utt_id, text, erase); };
}

Need<Job> press_enter(Call& call) {
  ZULI_NEED(core, need_core(call));
  auto keys = body_of(call.app, &CommandBodies::keys);
  if (!keys) return std::unexpected(std::string(kCommandNotAvailable));
  return [=] { return keys->press_enter(*core); };
}

Need<Job> pointer_click(Call& call) {
  ZULI_NEED(core, need_core(call));
  auto keys = body_of(call.app, &CommandBodies::keys);
  if (!keys) return std::unexpected(std::string(kCommandNotAvailable));
  return [=] { return keys->pointer_click(*core); };
}

#undef ZULI_NEED

// Exactly one function pointer is set, the one that matches runs; each table entry is built by ui,
// task or blocking below.
struct Command {
  std::string_view name;
  CommandRuns runs = CommandRuns::ui_thread;
  CommandResult (*ui)(Call&) = nullptr;
  Task<CommandResult> (*task)(Call) = nullptr;
  Need<Job> (*job)(Call&) = nullptr;
};

constexpr Command ui(std::string_view name, CommandResult (*body)(Call&)) {
  return {name, CommandRuns::ui_thread, body, nullptr, nullptr};
}
constexpr Command task(std::string_view name, Task<CommandResult> (*body)(Call)) {
  return {name, CommandRuns::task, nullptr, body, nullptr};
}
constexpr Command blocking(std::string_view name, Need<Job> (*body)(Call&)) {
  return {name, CommandRuns::blocking, nullptr, nullptr, body};
}

// The count 30 must equal the number of entries, and kNames repeats it, so adding a command means
// raising both. find_command returns the first match, so each name appears once.
const std::array<Command, 30> kCommands = {
    task("unpair", unpair),
    ui("is_paired", is_paired),
    ui("copy_text", copy_text),
    blocking("type_text", type_text),
    blocking("take_back", take_back),
    blocking("press_key", press_key),
    ui("away_stop", away_stop),
    blocking("type_again", type_again),
    blocking("press_copy", press_copy),
    blocking("probe_focus", probe_focus),
    blocking("retype_text", retype_text),
    blocking("press_enter", press_enter),
    ui("send_message", send_message_body),
    ui("get_language", get_language_body),
    ui("set_language", set_language_body),
    task("start_pairing", start_pairing),
    ui("computer_name", computer_name_body),
    blocking("pointer_click", pointer_click),
    task("fetch_timings", fetch_timings_body),
    ui("decide_pairing", decide_pairing_body),
    task("improve_answer", improve_answer_body),
    ui("away_notice_ok", away_notice_ok),
    ui("away_phones_list", away_phones_list),
    ui("take_back_refused", take_back_refused),
    ui("away_phone_remove", away_phone_remove),
    ui("set_window_visible", set_window_visible),
    ui("open_privacy_policy", open_privacy_policy_body),
    ui("set_fix_last_enabled", set_fix_last_enabled),
    ui("request_accessibility", request_accessibility),
    ui("screen_consent_answer", screen_consent_answer),
};

// Built once from kCommands in table order, so command_names lists the names in that same order.
const std::array<std::string_view, 30> kNames = [] {
  std::array<std::string_view, 30> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

// A linear search over the table; returns nullptr for an unknown name.
const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

// A blocking command's job, run on the blocking pool; a throw in it becomes
// the call's error. The job's wrapper and the awaitable are named locals: GCC 12
// destroys a lambda temporary with owning captures inside a co_await operand
// twice (the job's std::function was freed by the pool, then again here).
Task<CommandResult> run_job(const Command& command, Call& call, Runtime& runtime) {
  // If an argument or Core is missing, the error is returned before anything reaches the pool. A
  // throw inside the job becomes "job panicked: ..." on the pool thread.
  Need<Job> made = command.job(call);
  if (!made) co_return std::unexpected(std::move(made.error()));
  auto job = [body = std::move(*made)] {
    return guarded(body, "job", "edge of a blocking command job");
  };
  auto blocking = runtime.run_blocking(std::move(job));
  co_return co_await std::move(blocking);
}

// The task of a task or blocking command: everything of the call is read here.
Task<void> run_command_task(const Command* command, Shell* app,
                            std::shared_ptr<const CommandOptions> options, json::Value payload,
                            std::shared_ptr<AnswerOnce> reply) {
  Runtime& runtime = options->runtime ? *options->runtime : default_runtime();
  // Call is built inside the frame from the task's own payload copy and the shared options, so it
  // stays valid for the whole task.
  Call call{*app, *options, CommandArgs(command->name, payload)};
  CommandResult result = std::unexpected(std::string(kCommandCancelled));
  std::exception_ptr failure;
  try {
    if (command->runs == CommandRuns::task) {
      auto body = command->task(call);
      result = co_await std::move(body);
    } else {
      auto body = run_job(*command, call, runtime);
      result = co_await std::move(body);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancellation returns without answering, leaving the cancelled answer to AnswerOnce's
  // destructor. Any other exception is rethrown inside guarded, so the panic hook runs and the
  // error reads "task panicked: ...".
  if (failure) {
    // The runtime stopping the task ends it unanswered: AnswerOnce says so.
    if (detail::is_cancellation(failure)) co_return;
    result = guarded([&]() -> CommandResult { std::rethrow_exception(failure); }, "task",
                     "edge of a command task");
  }
  reply->answer(std::move(result));
}

bool dispatch(const std::shared_ptr<const CommandOptions>& options, Shell& app,
              std::string_view name, const json::Value& payload, CommandReply& reply) {
  // Returns false only for an unknown name; every known command is answered through reply.
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  // UI commands run synchronously on the caller's thread. reply is moved out, so this call
  // consumes it, and an empty reply is never called.
  if (command->runs == CommandRuns::ui_thread) {
    Call call{app, *options, CommandArgs(command->name, payload)};
    CommandResult result =
        guarded([&] { return command->ui(call); }, "command", "edge of a UI command");
    CommandReply taken = std::move(reply);
    if (taken) taken(std::move(result));
    return true;
  }
  // Task and blocking commands hand reply to an AnswerOnce and return at once; keep_shell_task
  // ties the spawned task to the shell's tasks, and the payload is copied into that task.
  auto answer = std::make_shared<AnswerOnce>(std::move(reply));
  Runtime& runtime = options->runtime ? *options->runtime : default_runtime();
  keep_shell_task(
      app, runtime.spawn(run_command_task(command, &app, options, payload, std::move(answer))));
  return true;
}

}  // namespace

// Returns nullopt for names not in the table.
std::optional<CommandRuns> command_runs(std::string_view name) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::nullopt;
  return command->runs;
}

std::span<const std::string_view> command_names() {
  return kNames;
}

// The options are moved into one shared const object, used by every call and by each task those
// calls spawn.
CommandHandler make_invoke_handler(CommandOptions options) {
  auto shared = std::make_shared<const CommandOptions>(std::move(options));
  return [shared](Shell& app, std::string_view name, const json::Value& payload,
                  CommandReply& reply) { return dispatch(shared, app, name, payload, reply); };
}

bool invoke_handler(Shell& app, std::string_view name, const json::Value& payload,
                    CommandReply& reply) {
  // Default options are built once, on first use, and shared by all later calls.
  static const auto options = std::make_shared<const CommandOptions>();
  return dispatch(options, app, name, payload, reply);
}

}  // namespace zuli
