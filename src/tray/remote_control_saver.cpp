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

void RemoteControlSaver::save_off() {
  if (write_while_current(false)) return;
  // The saver's thread writes it again and reports a second failure.
  ask();
}

IoResult<bool> RemoteControlSaver::write_while_current(bool on) {
  return port_.write(on, [this, on] { return port_.current() == on; });
}

void RemoteControlSaver::write_until_settled() {
  for (;;) {
    const bool value = port_.current();
    if (auto written = write_while_current(value); !written) {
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
    if (port_.current() == value) return;
  }
}

}  // namespace zuli
