/*
 * Keeps the process-wide panic hook as a shared pointer behind a mutex, so callers copy it under
 * the lock and run it outside while set_hook may swap it. panic, catch_panic and the terminate
 * handler all report through run_hook. run_hook falls back to the default hook when none is
 * installed or when a hook is already running on this thread. Thread names for the reports are
 * kept per thread.
 */
#include "util/panic.hpp"

#include <fmt/format.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace zuli::panic {
namespace {

struct HookCell {
  std::mutex lock;
  std::shared_ptr<const Hook> hook;  // null: the default hook
};

HookCell& hook_cell() {
  static HookCell* cell = new HookCell();  // never destroyed: panics may come during exit
  return *cell;
}

thread_local std::string current_name;
// Per thread: a panic on another thread while a hook runs still gets the installed hook, and only
// a nested call on the same thread falls back.
thread_local bool in_hook = false;

std::terminate_handler previous_terminate = nullptr;

// Flushes stdio first so that buffered output comes before the report, then loops on ::write until
// every byte is out, giving up silently on an error or a zero-byte write.
void write_stderr(std::string_view text) {
  std::fflush(stderr);
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Rethrows the pending exception only to learn its type; an Unwind already ran the hook in
// panic(), so it is not reported twice.
[[noreturn]] void on_terminate() {
  std::exception_ptr pending = std::current_exception();
  if (pending) {
    try {
      std::rethrow_exception(pending);
    } catch (const Unwind&) {
      // The hook ran where the panic was raised.
    } catch (const std::exception& e) {
      run_hook({current_thread_name(), "std::terminate", e.what()});
    } catch (...) {
      run_hook({current_thread_name(), "std::terminate", "unknown exception"});
    }
  } else {
    run_hook(
        {current_thread_name(), "std::terminate", "terminate called without an active exception"});
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

void default_hook(const PanicInfo& info) {
  write_stderr(fmt::format("thread '{}' panicked at {}:\n{}\n", info.thread_name, info.location,
                           info.message));
}

Hook set_hook(Hook hook) {
  auto next = std::make_shared<const Hook>(std::move(hook));
  auto& cell = hook_cell();
  std::shared_ptr<const Hook> before;
  {
    std::lock_guard guard(cell.lock);
    before = std::exchange(cell.hook, std::move(next));
  }
  // An empty function counts as no hook, so the caller always gets something it can call.
  if (!before || !*before) return default_hook;
  return *before;
}

void run_hook(const PanicInfo& info) {
  if (in_hook) {
    default_hook(info);
    return;
  }
  // Calling the hook outside the lock lets it call set_hook without deadlock, and the copy keeps
  // it alive if it is replaced meanwhile.
  std::shared_ptr<const Hook> hook;
  {
    auto& cell = hook_cell();
    std::lock_guard guard(cell.lock);
    hook = cell.hook;
  }
  in_hook = true;
  try {
    if (hook && *hook)
      (*hook)(info);
    else
      default_hook(info);
  } catch (...) {
    // A hook that throws must not turn one panic into two.
  }
  in_hook = false;
}

void panic(std::string message, std::source_location where) {
  std::string location = fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
  run_hook({current_thread_name(), location, message});
  throw Unwind{std::move(message)};
}

void exit_fatal(std::string_view message) {
  write_stderr(fmt::format("{}\n", message));
  std::fflush(stdout);
  std::_Exit(panic_exit_code);
}

std::expected<void, Panicked> catch_panic(const std::function<void()>& body,
                                          std::string_view edge) {
  try {
    body();
    return {};
  } catch (const Unwind& unwind) {
    return std::unexpected(Panicked{unwind.message});
  } catch (const std::exception& e) {
    std::string message = e.what();
    run_hook({current_thread_name(), edge, message});
    return std::unexpected(Panicked{std::move(message)});
  } catch (...) {
    std::string message = "unknown exception";
    run_hook({current_thread_name(), edge, message});
    return std::unexpected(Panicked{std::move(message)});
  }
}

std::string_view current_thread_name() {
  if (current_name.empty()) return "<unnamed>";
  return current_name;
}

void set_current_thread_name(std::string name) {
  current_name = std::move(name);
}

void install_terminate_handler() {
  static std::once_flag once;
  // Without call_once, a second call would store on_terminate as its own predecessor, and it would
  // then call itself.
  std::call_once(once, [] { previous_terminate = std::set_terminate(on_terminate); });
}

}  // namespace zuli::panic
