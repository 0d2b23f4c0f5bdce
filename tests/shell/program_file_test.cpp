// check_program_file against the kernel: for each file, the check's verdict
// and a real exec of it in a child agree, so that a restart the check lets
// through starts the program again and one it refuses would not have.
#include "shell/shell.hpp"
#include "util/files.hpp"

#include "support/temp_dir.hpp"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

extern char** environ;

namespace zuli {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr fs::perms kRunnable = fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec;
constexpr fs::perms kReadable = fs::perms::owner_read | fs::perms::owner_write;

// Runs `path` in a child and waits for it: "exit 0" when it ran to a clean
// end, else how it ended or why exec refused it.
std::string run(const fs::path& path) {
  const std::string file = path.string();
  char* argv[] = {const_cast<char*>(file.c_str()), nullptr};
  pid_t child = 0;
  if (const int error = ::posix_spawn(&child, file.c_str(), nullptr, nullptr, argv, environ);
      error != 0)
    return std::string("exec: ") + std::strerror(error);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "lost";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

std::string refusal_of(const std::expected<void, std::string>& verdict) {
  return verdict ? std::string() : verdict.error();
}

std::string bytes_of(const fs::path& path) {
  auto bytes = read_file(path);
  EXPECT_TRUE(bytes) << path;
  return bytes.value_or(std::string());
}

// The ELF program `bytes` with the last letter of its interpreter's name
// changed, or nothing when it names none.
std::optional<std::string> with_loader_renamed(std::string bytes) {
  ElfW(Ehdr) header{};
  if (bytes.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, bytes.data(), sizeof header);
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    const std::size_t at = header.e_phoff + i * sizeof segment;
    if (at + sizeof segment > bytes.size()) return std::nullopt;
    std::memcpy(&segment, bytes.data() + at, sizeof segment);
    if (segment.p_type != PT_INTERP || segment.p_filesz < 2) continue;
    bytes[segment.p_offset + segment.p_filesz - 2] ^= 0x20;
    return bytes;
  }
  return std::nullopt;
}

TEST(ProgramFile, TheCheckAndExecAgree) {
  TempDir dir{"zuli-program"};
  const fs::path& d = dir.path();
  const std::string program = bytes_of("/bin/true");
  ASSERT_GT(program.size(), 1024u);
  const auto loader_gone = with_loader_renamed(program);
  ASSERT_TRUE(loader_gone) << "/bin/true names no interpreter";
  std::string other_machine = program;
  other_machine[offsetof(ElfW(Ehdr), e_machine)] ^= 0x40;
  ASSERT_TRUE(write_file(d / "sh-unrunnable", bytes_of("/bin/sh")));
  fs::permissions(d / "sh-unrunnable", kReadable);
  ASSERT_TRUE(write_file(d / "wrapper", "#!/bin/sh\nexec /bin/sh \"$@\"\n"));
  fs::permissions(d / "wrapper", kRunnable);
  fs::create_directory(d / "folder");

  struct Case {
    const char* name;
    std::string bytes;
    fs::perms mode;
    std::string refusal;  // after "{path}: "; empty: runs
    // Linux would run it, the check refuses it all the same.
    bool stricter = false;
  };
  const Case cases[] = {
      {"a copy of /bin/true", program, kRunnable, ""},
      {"empty", "", kRunnable, "not a program this system can run"},
      {"ELF cut to 10 bytes", program.substr(0, 10), kRunnable, "a program cut short"},
      {"ELF cut to 64 bytes", program.substr(0, 64), kRunnable, "a program cut short"},
      {"ELF cut in half", program.substr(0, program.size() / 2), kRunnable, "a program cut short"},
      {"ELF for another machine", other_machine, kRunnable, "not a program this system can run"},
      {"ELF whose loader is gone", *loader_gone, kRunnable, "its interpreter "},
      {"text without #!", "echo hello\n", kRunnable, "not a program this system can run"},
      {"#!/bin/sh", "#!/bin/sh\nexit 0\n", kRunnable, ""},
      {"#! with blanks, no newline", "#! \t/bin/sh", kRunnable, ""},
      {"interpreter missing", "#!" + (d / "gone").string() + "\n", kRunnable,
       "its interpreter " + (d / "gone").string() + ": No such file or directory"},
      {"interpreter not executable", "#!" + (d / "sh-unrunnable").string() + " -e\n", kRunnable,
       "its interpreter " + (d / "sh-unrunnable").string() + ": Permission denied"},
      {"#! names nothing", "#!\nexit 0\n", kRunnable, "not a program this system can run"},
      {"#! line past what the kernel reads", "#!/" + std::string(300, 'a') + "\n", kRunnable,
       "its #! line is longer than this system reads"},
      {"script without execute permission", "#!/bin/sh\nexit 0\n", kReadable, "Permission denied"},
      {"interpreter is a script", "#!" + (d / "wrapper").string() + "\nexit 0\n", kRunnable,
       "its interpreter " + (d / "wrapper").string() + ": a script, not a program", true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = d / ("program-" + std::to_string(index++));
    ASSERT_TRUE(write_file(path, c.bytes));
    fs::permissions(path, c.mode);
    const auto verdict = check_program_file(path);
    const std::string ran = run(path);
    EXPECT_EQ(verdict.has_value(), ran == "exit 0" && !c.stricter)
        << "check: " << (verdict ? std::string("runs") : verdict.error()) << "; exec: " << ran;
    if (c.stricter) {
      EXPECT_EQ(ran, "exit 0");
    }
    const std::string refusal = refusal_of(verdict);
    EXPECT_TRUE(c.refusal.empty() ? refusal.empty()
                                  : refusal.starts_with(path.string() + ": " + c.refusal))
        << refusal;
  }

  // No file to run: exec refuses a folder and a name that leads nowhere.
  EXPECT_EQ(run(d / "folder"), "exec: Permission denied");
  EXPECT_EQ(refusal_of(check_program_file(d / "folder")),
            (d / "folder").string() + ": not a regular file");
  EXPECT_EQ(run(d / "gone"), "exec: No such file or directory");
  EXPECT_EQ(refusal_of(check_program_file(d / "gone")),
            (d / "gone").string() + ": No such file or directory");
}

}  // namespace
}  // namespace zuli
