// Tasks that use something which lives shorter than the runtime (the shell, for
// one). Each is added when it is spawned; before that thing goes, end_all
// aborts them and waits until they have finished.
//
//   TaskSet tasks;
//   tasks.add(runtime.spawn(...));
//   tasks.end_all(5s);               // then what they used may go
#pragma once

#include "util/runtime.hpp"

#include <chrono>
#include <mutex>
#include <vector>

namespace zuli {

class TaskSet {
 public:
  // Keeps the task until it finishes. After end_all the task is aborted at once
  // instead: nothing may start on what is going away.
  void add(const TaskHandle& task);

  // Aborts every kept task and waits until each has finished, for at most
  // `timeout` in all. True when all have finished; those that have not (one
  // blocked in a call, deaf to the abort) stay kept. Never call it from a task
  // of the runtime that carries them.
  bool end_all(std::chrono::nanoseconds timeout);

  // Tasks kept and not yet seen finished (after end_all: those it left running).
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::vector<TaskHandle> tasks_;
  bool ended_ = false;
};

}  // namespace zuli
