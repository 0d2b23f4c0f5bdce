// The restart after an update: the program file renamed over the old one is the
// one that runs, and no descriptor of the old process (its relay socket above
// all) survives into the new one.
#include "shell/gtk/gtk_shell.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

void write_program(const fs::path& path, const std::string& text) {
  ASSERT_TRUE(write_file(path, text).has_value());
  fs::permissions(path, fs::perms::owner_all);
}

TEST(GtkRestart, RunsTheFileNowAtTheProgramPathAndPassesOnNoSocket) {
  ScratchDir dir;
  const fs::path program = dir.path / "zuli-desktop";
  const fs::path out = dir.path / "out";
  write_program(program, "#!/bin/sh\necho old > \"$1\"\n");
  // The new program says which it is and lists the descriptors it got.
  write_program(dir.path / "zuli-desktop.new",
                "#!/bin/sh\n{ echo new; ls -l /proc/$$/fd; } > \"$1\"\n");

  // A relay on loopback that the old process is connected to.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  // The installer renames the new file over the program.
  fs::rename(dir.path / "zuli-desktop.new", program);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The old program: its sockets are made as Asio makes them, inheritable.
    const int link = ::socket(AF_INET, SOCK_STREAM, 0);
    if (link < 0 || ::connect(link, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ::_exit(90);
    (void)exec_program(program, {program.string(), out.string()});
    ::_exit(91);
  }
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  // The relay sees its connection closed.
  pollfd wait{accepted, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, int(std::chrono::milliseconds(test_support::kWait).count())), 1);
  char byte = 0;
  EXPECT_EQ(::read(accepted, &byte, 1), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(accepted);
  ::close(listener);

  const std::string ran = read_file(out).value_or("");
  EXPECT_TRUE(ran.starts_with("new\n")) << ran;
  EXPECT_EQ(ran.find("socket:"), std::string::npos) << ran;
}

// A program file that cannot be run: the shell says so before any restart,
// and a restart asked all the same reports the exec's error instead of
// ending quietly. Run in a child: the exec's sweep marks every descriptor.
TEST(GtkRestart, AProgramFileThatCannotRunIsReportedBeforeAndAfterTheRequest) {
  ScratchDir dir;
  const fs::path program = dir.path / "zuli-desktop";
  ASSERT_TRUE(write_file(program, "#!/bin/sh\nexit 0\n"));
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path out = dir.path / "out";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GtkShellOptions options;
    options.program = program;
    options.argv = {program.string()};
    auto shell = make_gtk_shell(options);
    const auto possible = shell->restart_possible();
    shell->request_restart();
    const auto restarted = shell->restart_if_requested();
    (void)write_file(out, (possible ? std::string("possible") : possible.error()) + "\n" +
                              (restarted ? std::string("restarted") : restarted.error()) + "\n");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(out).value_or(""), program.string() + ": Permission denied\n" +
                                             program.string() + ": Permission denied\n");
}

TEST(GtkRestart, TheProgramPathIsTheFileThisProcessRuns) {
  const fs::path path = running_program_path();
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe")) << path;
  // A program as the linker leaves it passes the restart's check.
  const auto possible = check_program_file(path);
  EXPECT_TRUE(possible) << possible.error();
}

}  // namespace
}  // namespace zuli
