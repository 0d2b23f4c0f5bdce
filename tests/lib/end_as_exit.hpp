// Ends a program that set-up started on a shell the way exit does, before the
// test lets the shell go: the Exit event (the exit hooks, then the shell's
// guard closed), then leave_shell (the relay link dropped, and every task
// that holds the shell ended: the update check, the core loop, the link's
// connection task). No line or write of one test's tasks lands in another's.
#pragma once

#include "core/core.hpp"
#include "lib.hpp"
#include "shell/shell.hpp"
#include "support/hang_bound.hpp"
#include "util/task_set.hpp"

#include <gtest/gtest.h>

namespace zuli::test_support {

inline void end_as_exit(Shell& shell) {
  on_run_event(shell, RunEvent{RunEventKind::Exit, 0});
  const auto core = shell.state<Core>();
  if (!core) return;
  // The bound only catches a hang.
  EXPECT_TRUE(leave_shell(shell, *core, kWait))
      << core->shell_tasks->size() << " task(s) holding the shell still run";
}

// Ends the program on `shell` as exit does when it goes out of scope, so a
// test that stops at a failed assertion ends it too. Declare it after the
// shell, so that it goes first.
class EndAsExit {
 public:
  explicit EndAsExit(Shell& shell) : shell_(shell) {}
  ~EndAsExit() { end_as_exit(shell_); }
  EndAsExit(const EndAsExit&) = delete;
  EndAsExit& operator=(const EndAsExit&) = delete;

 private:
  Shell& shell_;
};

}  // namespace zuli::test_support
