// The writer of "remote_control" for the phone's set_remote: the UI thread
// only asks, and one thread of the saver writes the file, so a phone that
// flips the switch frame after frame neither blocks the UI thread on the disk
// nor rewrites the file once per frame.
//
// At most one write is in flight; asks that come while it runs share the next
// one. Each write takes the value to keep when it starts (`current`, the
// switch in memory) and is skipped when the file holds it already; when the
// switch changed while a write ran, another follows, so the file ends with
// the last state even when another writer (the tray) saved the key meanwhile.
//
// Before the process is replaced or left to end on its own (a restart, or an
// exit that keeps the shell), exit waits for the saver a bounded time
// (wait_idle_for): the destructor's join is only for an orderly end.
#pragma once

#include "util/files.hpp"
#include "util/thread.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace zuli {

class RemoteControlSaver {
 public:
  struct Port {
    std::function<bool()> current;              // the state to keep (read only: under the lock)
    std::function<bool()> saved;                // what the file holds now
    std::function<IoResult<void>(bool)> write;  // writes one state
    // On the saver's thread, unless the saver is being destroyed (then the
    // failure is only logged).
    std::function<void(bool, IoError)> write_failed;
  };
  explicit RemoteControlSaver(Port port) : port_(std::move(port)) {}
  // Writes what is still asked for, then ends the thread.
  ~RemoteControlSaver();
  RemoteControlSaver(const RemoteControlSaver&) = delete;
  RemoteControlSaver& operator=(const RemoteControlSaver&) = delete;

  // A write of the current state is wanted; returns at once.
  void ask();
  // Waits until nothing is asked for or being written (tests, orderly ends).
  void wait_idle();
  // wait_idle for at most `limit`; whether the saver is idle.
  bool wait_idle_for(std::chrono::nanoseconds limit);

  // For a caller that has just switched `current` to "off" and writes it
  // itself unless told otherwise: whether it must, because the file holds
  // "on" (`file_holds_on`) or because a write of "on" is in flight that no
  // such write has followed yet (the settings lock puts the caller's after it).
  bool off_must_be_written(bool file_holds_on);

 private:
  void run();
  void write_until_settled();

  Port port_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool asked_ = false;                      // under lock_
  bool writing_ = false;                    // under lock_
  bool stopping_ = false;                   // under lock_
  std::uint64_t pass_ = 0;                  // under lock_: the passes of write_until_settled
  bool pass_keeps_on_ = false;              // under lock_: the pass under way keeps "on"
  std::uint64_t off_followed_pass_ = 0;     // under lock_: the last pass an "off" followed
  std::optional<JoinHandle<void>> thread_;  // under lock_
};

}  // namespace zuli
