// The writer of "remote_control" for the phone's set_remote: the UI thread
// asks for an "on", and one thread of the saver writes the file, so a phone
// that flips the switch frame after frame neither blocks the UI thread on the
// disk nor rewrites the file once per frame.
//
// At most one write is in flight; asks that come while it runs share the next
// one. Each write takes the value to keep when it starts (`current`, the
// switch in memory); the port writes it only while the switch still holds it
// and the file does not hold it already, both decided under the lock that
// orders every write of the file. When the switch changed while a write ran,
// another follows, so the file ends with the last state even when another
// writer (the tray) saved the key meanwhile.
//
// An "off" is written by the caller that switched to it (save_off), before
// that caller answers: decided under the same lock, after the switch went
// off, so once it returns the file holds "off" and no "on" of this saver can
// land after it (that "on" is no longer wanted). Only when that write fails
// is the "off" left to the saver's thread, which reports a second failure.
//
// Before the process is replaced or left to end on its own (a restart, or an
// exit that keeps the shell), exit waits for the saver a bounded time
// (wait_idle_for): the destructor's join is only for an orderly end.
#pragma once

#include "util/files.hpp"
#include "util/thread.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace zuli {

class RemoteControlSaver {
 public:
  struct Port {
    std::function<bool()> current;  // the state to keep: the switch
    // Writes `on` unless the file holds it already or `still_wanted()` no
    // longer holds, both decided under the lock that orders every write of the
    // file (save_setting_if); whether it wrote. Called on the saver's thread,
    // and on save_off's caller.
    std::function<IoResult<bool>(bool on, const std::function<bool()>& still_wanted)> write;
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

  // For a caller that has just switched `current` to "off": writes it on the
  // calling thread unless the file holds it already, so the file holds "off"
  // when this returns. When that write fails, asks for one on the saver's
  // thread (which reports its failure) and returns at once.
  void save_off();

 private:
  void run();
  void write_until_settled();
  // Port::write of `on`, wanted while the switch holds it.
  IoResult<bool> write_while_current(bool on);

  Port port_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool asked_ = false;                      // under lock_
  bool writing_ = false;                    // under lock_
  bool stopping_ = false;                   // under lock_
  std::optional<JoinHandle<void>> thread_;  // under lock_
};

}  // namespace zuli
