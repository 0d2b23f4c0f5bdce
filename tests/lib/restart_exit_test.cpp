// The end of a run that does not destroy the shell in order: a restart, which
// replaces the process, and an exit that keeps the shell for a task still
// running past the limit. The phone's last mouse-control choice must be in
// settings.json by then, and a restart that cannot start the program again
// ends the program with a failure status. Each run is a child process: the
// process-wide state of a whole program run stays there.
#include "lib.hpp"

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "settings/settings.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "tray/mouse_control.hpp"
#include "tray/remote_control_saver.hpp"
#include "util/channel.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/task_set.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using test_support::kProgramWait;
using test_support::kWait;

// The program on a headless shell in a scratch home, with the shell's own
// mouse-control saver registered before the phone's first ask, its writes on
// the saver's thread passed through `hold_write_`, and a stand-in relay link
// so that the phone's asks are taken.
class ExitRun {
 public:
  explicit ExitRun(std::chrono::nanoseconds save_limit) {
    options_.getenv = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return dir_.path().string();
      return std::nullopt;
    };
    options_.make_services = [] {
      return std::expected<CoreServices, std::string>(CoreServices{});
    };
    options_.settings_save_limit = save_limit;
    options_.make_shell = [this] {
      HeadlessOptions shell_options;
      shell_options.dirs = AppDirs{config(), dir_.path() / "data"};
      shell_options.restart = [this] { return restart_ ? restart_() : Result{}; };
      auto shell = std::make_unique<HeadlessShell>(shell_options);
      shell_ = shell.get();
      return shell;
    };
    options_.build_context = [] {
      AppContext context = build_app_config();
      context.updater.manifest_url = "https://127.0.0.1:1/zuli-downloads/desktop/update.json";
      return context;
    };
  }

  using Result = std::expected<void, std::string>;

  fs::path config() const { return dir_.path() / "config"; }
  fs::path settings() const { return config() / "settings.json"; }
  bool file_says_on() const { return read_bool_setting(settings(), "remote_control"); }

  // Runs the program until `drive` (on a thread of its own, once the loop
  // runs) ends it; run_app_until_exit's status.
  int run(const std::function<void(HeadlessShell&)>& drive) {
    std::thread driver = start_driver(drive);
    const int status = run_app_until_exit(options_);
    driver.join();
    return status;
  }
  // The same through run_app, which ends the process with the status.
  [[noreturn]] void run_to_the_end(const std::function<void(HeadlessShell&)>& drive) {
    std::thread driver = start_driver(drive);
    run_app(options_);
  }

  // The phone's set_remote, taken on the UI thread as the core loop hands it
  // over; returns once it was taken.
  static void phone_asks(HeadlessShell& shell, bool on) {
    auto taken = std::make_shared<std::latch>(1);
    shell.post_to_main([&shell, on, taken] {
      auto core = shell.state<Core>();
      {
        std::lock_guard guard(core->outbox.lock);
        if (!core->outbox.value) {
          auto [sender, unread] = unbounded_channel<protocol::Message>();
          core->outbox.value = std::make_shared<RelayLink>(RelayLink{sender, OwnedTask{}});
        }
      }
      remote_control_from_phone(shell, on);
      taken->count_down();
    });
    taken->wait();
  }

  // A task among the shell's tasks that does not hear the abort until let go.
  void hold_a_task_past_the_limit(HeadlessShell& shell) {
    auto entered = std::make_shared<std::latch>(1);
    auto gate = task_gate_;
    shell.state<Core>()->shell_tasks->add(default_runtime().spawn([entered, gate]() -> Task<> {
      entered->count_down();
      gate->wait();
      co_return;
    }));
    entered->wait();
  }
  void let_the_task_go() { task_gate_->count_down(); }

  AppOptions options_;
  std::function<Result()> restart_;
  std::function<void(bool)> hold_write_;  // on the saver's thread, before each write

 private:
  std::thread start_driver(const std::function<void(HeadlessShell&)>& drive) {
    return std::thread([this, drive] {
      HeadlessShell& shell = *wait_for_shell();
      EXPECT_TRUE(shell.wait_for_act(
          [](const json::Value& act) {
            const json::Value* kind = act.find("kind");
            return kind != nullptr && kind->is_string() && kind->as_string() == "ready";
          },
          std::chrono::duration_cast<std::chrono::milliseconds>(kProgramWait)));
      register_saver(shell);
      drive(shell);
    });
  }
  // The shell's own saver, its writes off the UI thread held as the case
  // says; registered on the UI thread, as the shell makes it.
  void register_saver(HeadlessShell& shell) {
    std::latch registered(1);
    shell.post_to_main([this, &shell, &registered] {
      auto port = remote_control_saver_port(shell);
      EXPECT_TRUE(port);
      if (port) {
        port->write = [this, ui = std::this_thread::get_id(), write = port->write](
                          bool on, const std::function<bool()>& still_wanted) {
          if (std::this_thread::get_id() != ui && hold_write_) hold_write_(on);
          return write(on, still_wanted);
        };
        EXPECT_TRUE(shell.manage(std::make_shared<RemoteControlSaver>(std::move(*port))));
      }
      registered.count_down();
    });
    registered.wait();
  }
  HeadlessShell* wait_for_shell() {
    EXPECT_TRUE(test_support::eventually([&] { return shell_.load() != nullptr; }, kProgramWait));
    return shell_.load();
  }

  test_support::TempDir dir_{"zuli-restart-exit"};
  std::atomic<HeadlessShell*> shell_{nullptr};
  std::shared_ptr<std::latch> task_gate_ = std::make_shared<std::latch>(1);
};

// Opened once by the test's thread, waited for by the saver's.
class Gate {
 public:
  void open() { opened_.count_down(); }
  void wait() { opened_.wait(); }

 private:
  std::latch opened_{1};
};

enum class End { Restart, TaskPastTheLimit };

// Ends the run as the case says and reports what settings.json held where the
// exec would run: in the restart hook, or when run_app_until_exit returned
// with the shell kept. `release` lets a held write go afterwards.
void end_and_report(ExitRun& run, End end, const std::function<void(HeadlessShell&)>& asks,
                    const std::function<void()>& release) {
  std::optional<bool> at_the_end;
  run.restart_ = [&]() -> ExitRun::Result {
    at_the_end = run.file_says_on();
    release();
    return {};
  };
  if (end == End::TaskPastTheLimit) run.options_.tasks_end_limit = std::chrono::seconds(0);
  const int status = run.run([&](HeadlessShell& shell) {
    asks(shell);
    if (end == End::Restart) {
      shell.request_restart();
    } else {
      run.hold_a_task_past_the_limit(shell);
      shell.request_exit(0);
    }
  });
  if (end == End::TaskPastTheLimit) {
    at_the_end = run.file_says_on();
    release();
    run.let_the_task_go();
  }
  std::fprintf(stderr, "status=%d remote_control=%s\n", status,
               !at_the_end   ? "unknown"
               : *at_the_end ? "true"
                             : "false");
  std::fflush(stderr);
  std::_Exit(0);
}

const char* end_name(End end) {
  return end == End::Restart ? "restart" : "task past the limit";
}

// The phone turns mouse control on while the disk is slow: the saver's write
// is still under way when the program ends, and goes on only once exit waits
// for it (its log line). The file holds the "on" where exec would run.
TEST(RestartExitDeathTest, ThePhonesLastOnIsWrittenBeforeTheProcessGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (End end : {End::Restart, End::TaskPastTheLimit}) {
    SCOPED_TRACE(end_name(end));
    auto child = [end] {
      log::Capture logs;
      ExitRun run(kWait);
      std::latch writing(1);
      run.hold_write_ = [&](bool) {
        writing.count_down();
        (void)test_support::eventually(
            [&] { return logs.contains("event=remote_control_save outcome=waiting_at_exit"); });
      };
      end_and_report(
          run, end,
          [&](HeadlessShell& shell) {
            ExitRun::phone_asks(shell, true);
            writing.wait();
          },
          [] {});
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "status=0 remote_control=true\n");
  }
}

// The phone turns mouse control off after an "on" reached the file, while a
// write of the saver (of a repeated "on") is stuck and cannot finish before
// the program ends (no wait at all here): the "off" is in the file all the
// same, so the next launch keeps it off.
TEST(RestartExitDeathTest, ThePhonesOffHoldsEvenWhenTheSaverCannotFinish) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (End end : {End::Restart, End::TaskPastTheLimit}) {
    SCOPED_TRACE(end_name(end));
    auto child = [end] {
      ExitRun run(std::chrono::seconds(0));
      std::atomic<bool> hold{false};
      std::latch stuck(1);
      Gate gate;
      run.hold_write_ = [&](bool) {
        if (!hold.exchange(false)) return;
        stuck.count_down();
        gate.wait();
      };
      end_and_report(
          run, end,
          [&](HeadlessShell& shell) {
            ExitRun::phone_asks(shell, true);
            wait_remote_control_saved(shell);
            if (!run.file_says_on()) std::_Exit(90);
            hold.store(true);
            ExitRun::phone_asks(shell, true);
            stuck.wait();
            ExitRun::phone_asks(shell, false);
          },
          [&] { gate.open(); });
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "status=0 remote_control=false\n");
  }
}

// The program file could not be started after exit's steps: the program ends
// with a failure status, the error on standard error and in the log.
TEST(RestartExitDeathTest, AnExecThatFailsAfterExitEndsTheProgramWithAFailureStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    ExitRun run(kWait);
    run.restart_ = []() -> ExitRun::Result {
      return std::unexpected(std::string("/opt/zuli/zuli-desktop: No such file or directory"));
    };
    run.run_to_the_end([](HeadlessShell& shell) { shell.request_restart(); });
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(restart_failed_exit_code),
              "event=restart outcome=failed error=/opt/zuli/zuli-desktop: No such file or "
              "directory.*cannot start the program again: /opt/zuli/zuli-desktop: No such file "
              "or directory\n");
}

}  // namespace
}  // namespace zuli
