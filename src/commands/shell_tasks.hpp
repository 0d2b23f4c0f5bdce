// Keeping the tasks that hold the shell in Core::shell_tasks, which the
// program ends before its shell goes.
#pragma once

namespace zuli {

class Shell;
class TaskHandle;

// Keeps the task in the shell's Core; does nothing when no Core is managed.
void keep_shell_task(const Shell& app, const TaskHandle& task);

}  // namespace zuli
