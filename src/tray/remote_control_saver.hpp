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
#pragma once

#include "util/files.hpp"
#include "util/thread.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace zuli {

class RemoteControlSaver {
 public:
  struct Port {
    std::function<bool()> current;              // the state to keep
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

 private:
  void run();
  void write_until_settled();

  Port port_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool asked_ = false;                      // under lock_
  bool writing_ = false;                    // under lock_
  bool stopping_ = false;                   // under lock_
  std::optional<JoinHandle<void>> thread_;  // under lock_
};

}  // namespace zuli
