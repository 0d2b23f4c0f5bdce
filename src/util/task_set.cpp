/*
 * Keeps handles of spawned tasks under one mutex until end_all closes the set; after that, add
 * aborts each newcomer, and end_all puts back only the tasks its wait left unfinished.
 */
#include "util/task_set.hpp"

#include <algorithm>
#include <utility>

namespace zuli {

void TaskSet::add(const TaskHandle& task) {
  {
    std::lock_guard guard(lock_);
    if (!ended_) {
      // Finished tasks are pruned on each add, so the vector does not grow with every task ever
      // spawned.
      std::erase_if(tasks_, [](const TaskHandle& kept) { return kept.is_finished(); });
      tasks_.push_back(task);
      return;
    }
  }
  task.abort();
}

bool TaskSet::end_all(std::chrono::nanoseconds timeout) {
  std::vector<TaskHandle> tasks;
  {
    std::lock_guard guard(lock_);
    ended_ = true;
    tasks = std::exchange(tasks_, {});
  }
  for (const auto& task : tasks) task.abort();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool all = true;
  for (const auto& task : tasks) {
    // All waits share one deadline: each later task gets what the earlier waits left, down to
    // zero, so the total stays near timeout.
    const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    all = task.wait_for(left) && all;
  }
  // Those still running stay kept, so that size() names them.
  std::lock_guard guard(lock_);
  for (const auto& task : tasks)
    if (!task.is_finished()) tasks_.push_back(task);
  return all;
}

std::size_t TaskSet::size() const {
  std::lock_guard guard(lock_);
  return static_cast<std::size_t>(
      std::ranges::count_if(tasks_, [](const TaskHandle& kept) { return !kept.is_finished(); }));
}

}  // namespace zuli
