// The command dispatcher: the one handler of the pages' window commands. It
// recognises the program's thirty command names (exactly, byte for byte), reads
// each command's arguments and runs its body where the body belongs:
//   ui_thread  inside the handler, answering before it returns;
//   task       a task on the runtime; nothing of the call is read on the UI thread;
//   blocking   a task that runs the body as one job on the runtime's blocking pool.
// Before a body runs, the handler resolves what it needs in this order: Core
// from the shell's managed state, then the arguments in their listed order;
// the first that fails answers the call and the body does not run. A handled
// call is answered exactly once; a job or body that throws answers the call
// with an error text and the program goes on. Names it does not know are left
// to the shell.
#pragma once

#include "commands/core_loop.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zuli {

class UrlLauncher;
class Runtime;

enum class CommandRuns : std::uint8_t { ui_thread, task, blocking };

// Where a command's body runs; none for a name that is not a command.
std::optional<CommandRuns> command_runs(std::string_view name);
// Every command name, in a fixed order.
std::span<const std::string_view> command_names();

// The answer of a call whose task ended before it answered (the runtime
// stopped).
inline constexpr std::string_view kCommandCancelled = "the command was cancelled";

struct CommandOptions {
  Runtime* runtime = nullptr;  // default_runtime() when null
  // The computer's host name (computer_name); system_host_name() when empty.
  std::function<std::optional<std::string>()> host_name;
  // Opens the privacy policy page; xdg-open when null.
  std::shared_ptr<UrlLauncher> url_launcher;
  // The core loop of the relay link that a finished pairing starts.
  CoreLoopOptions loop;
};

// The dispatcher with these options, for Shell::set_command_handler.
CommandHandler make_invoke_handler(CommandOptions options = {});

// The dispatcher with the program's options.
bool invoke_handler(Shell& app, std::string_view name, const json::Value& payload,
                    CommandReply& reply);

}  // namespace zuli
