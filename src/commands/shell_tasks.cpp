/*
 * Registers a task in the managed Core's shell_tasks set, so it ends before the shell does.
 */
#include "commands/shell_tasks.hpp"

#include "core/core.hpp"
#include "shell/shell.hpp"
#include "util/task_set.hpp"

namespace zuli {

void keep_shell_task(const Shell& app, const TaskHandle& task) {
  if (auto core = app.state<Core>()) core->shell_tasks->add(task);
}

}  // namespace zuli
