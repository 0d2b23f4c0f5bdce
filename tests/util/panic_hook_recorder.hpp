// A test's own panic hook, which keeps what it saw.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "support/hang_bound.hpp"
#include "util/panic.hpp"

namespace zuli::test_support {

// Replaces the panic hook for one test and keeps what it saw.
class PanicHookRecorder {
 public:
  PanicHookRecorder() {
    previous_ = panic::set_hook([this](const panic::PanicInfo& info) {
      std::lock_guard guard(lock_);
      seen_.push_back(
          {std::string(info.thread_name), std::string(info.location), std::string(info.message)});
    });
  }
  ~PanicHookRecorder() { panic::set_hook(previous_); }
  PanicHookRecorder(const PanicHookRecorder&) = delete;
  PanicHookRecorder& operator=(const PanicHookRecorder&) = delete;

  struct Seen {
    std::string thread, location, message;
  };
  std::vector<Seen> seen() {
    std::lock_guard guard(lock_);
    return seen_;
  }
  // Waits until the hook has run `count` times; the bound only catches a hang.
  std::vector<Seen> wait_for(std::size_t count) {
    eventually([&] { return seen().size() >= count; });
    return seen();
  }

 private:
  panic::Hook previous_;
  std::mutex lock_;
  std::vector<Seen> seen_;
};

}  // namespace zuli::test_support
