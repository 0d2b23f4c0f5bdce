// Panics: a fault the program cannot go on from on the current thread. A panic
// runs the process-wide panic hook once (which records it and reports it on
// standard error), then unwinds the current thread to its edge: a thread started
// through util/thread.hpp ends there, the main thread ends the process with
// status 101. An exception that escapes a thread body is routed the same way,
// and so is std::terminate.
#pragma once

#include <expected>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace zuli::panic {

// Exit status of a process ended by a panic or a fatal start-up failure.
inline constexpr int panic_exit_code = 101;

struct PanicInfo {
  std::string_view thread_name;  // "main", a named thread's name, or "<unnamed>"
  std::string_view location;     // "src/lib.cpp:42:7", or where the fault was caught
  std::string_view message;
};

using Hook = std::function<void(const PanicInfo&)>;

// The hook used while none is installed: writes
// "thread '{}' panicked at {}:\n{}" to standard error.
void default_hook(const PanicInfo& info);

// Installs a hook and returns the one it replaces (the default hook when none
// was installed), so that the new hook can call it.
Hook set_hook(Hook hook);

// Runs the hook in force. A panic inside the hook itself is not re-entered: a
// nested call writes the report with the default hook only.
void run_hook(const PanicInfo& info);

// Thrown by panic() after the hook ran; caught at a thread's edge. It does not
// derive from std::exception so that ordinary handlers let it pass.
struct Unwind {
  std::string message;
};

// Runs the hook with this location, then unwinds the current thread.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Writes the message as one line to standard error and ends the process with
// status 101, without running the hook (start-up failures before the hook exists).
[[noreturn]] void exit_fatal(std::string_view message);

// What a panic left behind once caught at an edge.
struct Panicked {
  std::string message;
};

// Runs body; an Unwind or any exception escaping it is turned into Panicked.
// Exceptions that were not panics run the hook first, located at `edge`.
std::expected<void, Panicked> catch_panic(const std::function<void()>& body, std::string_view edge);

// Name of the current thread for panic reports ("main" on the thread that called
// set_main_thread(), the name given by util/thread.hpp on its threads).
std::string_view current_thread_name();
void set_current_thread_name(std::string name);

// Installs a std::terminate handler that runs the hook (unless the pending
// exception is an Unwind, whose hook already ran) and then the handler it
// replaced. Installs once; later calls do nothing.
void install_terminate_handler();

}  // namespace zuli::panic
