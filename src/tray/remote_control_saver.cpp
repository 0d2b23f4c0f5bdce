#include "tray/remote_control_saver.hpp"

#include "util/log.hpp"

namespace zuli {

namespace {
constexpr std::string_view kSaverTarget = "zuli_desktop_lib::tray";
}  // namespace

RemoteControlSaver::~RemoteControlSaver() {
  std::optional<JoinHandle<void>> thread;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread) (void)thread->join();
}

void RemoteControlSaver::ask() {
  std::unique_lock guard(lock_);
  asked_ = true;
  if (!thread_) {
    // The thread holds no reference: the destructor ends it before the saver goes.
    auto thread = spawn_thread(ThreadOptions{}, [this] { run(); });
    if (!thread) {
      // No thread to be had: write on this one, so the state is not lost.
      asked_ = false;
      guard.unlock();
      log::warn(kSaverTarget, "event=remote_control_save outcome=inline error={}",
                thread.error().text);
      write_until_settled();
      return;
    }
    thread_ = std::move(*thread);
  }
  guard.unlock();
  wake_.notify_all();
}

void RemoteControlSaver::wait_idle() {
  std::unique_lock guard(lock_);
  wake_.wait(guard, [this] { return !asked_ && !writing_; });
}

bool RemoteControlSaver::wait_idle_for(std::chrono::nanoseconds limit) {
  std::unique_lock guard(lock_);
  return wake_.wait_for(guard, limit, [this] { return !asked_ && !writing_; });
}

void RemoteControlSaver::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return asked_ || stopping_; });
    if (!asked_) return;  // stopping, with nothing left to write
    asked_ = false;
    writing_ = true;
    guard.unlock();
    write_until_settled();
    guard.lock();
    writing_ = false;
    wake_.notify_all();
  }
}

bool RemoteControlSaver::off_must_be_written(bool file_holds_on) {
  std::lock_guard guard(lock_);
  if (pass_keeps_on_ && off_followed_pass_ != pass_) {
    off_followed_pass_ = pass_;
    return true;
  }
  return file_holds_on;
}

void RemoteControlSaver::write_until_settled() {
  struct PassEnd {
    RemoteControlSaver& saver;
    ~PassEnd() {
      std::lock_guard guard(saver.lock_);
      saver.pass_keeps_on_ = false;
    }
  };
  for (;;) {
    bool value = false;
    {
      // Read under the lock, so that a caller that switched to "off" before
      // sees this pass keep "on" (off_must_be_written), or this pass keeps "off".
      std::lock_guard guard(lock_);
      value = port_.current();
      ++pass_;
      pass_keeps_on_ = value;
    }
    PassEnd pass_end{*this};
    if (port_.saved() != value) {
      if (auto written = port_.write(value); !written) {
        bool stopping = false;
        {
          std::lock_guard guard(lock_);
          stopping = stopping_;
        }
        // While the saver goes (the shell with it), the failure is only logged.
        if (stopping)
          log::warn(kSaverTarget, "event=remote_control_save outcome=failed error={}",
                    written.error().kind_name());
        else
          port_.write_failed(value, written.error());
        return;
      }
    }
    if (port_.current() == value) return;
  }
}

}  // namespace zuli
