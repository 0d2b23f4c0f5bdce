// Runs the real zuli-desktop as a child process (end-to-end tests): its standard
// output and error go to files, its headless-shell trace is read back as JSON.
#pragma once

#include "json/json.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuli::test_support {

// The program as the end-to-end tests build it: the program's command line and
// start-up, with its update source on a closed loopback port
// ($ZULI_TEST_BIN_DIR/tests/e2e/zuli-desktop-e2e).
inline std::filesystem::path desktop_program() {
  const char* dir = std::getenv("ZULI_TEST_BIN_DIR");
  return std::filesystem::path(dir != nullptr ? dir : ".") / "tests" / "e2e" / "zuli-desktop-e2e";
}

// A folder under the temporary directory for a run's files, removed with
// everything in it.
struct ScratchDir {
  TempDir dir{"zuli-run"};
  const std::filesystem::path& path = dir.path();
};

// One run of a program with exactly the given environment. A run still going
// when the object dies is killed.
class ProgramRun {
 public:
  ProgramRun(const std::filesystem::path& output_dir, std::vector<std::string> args,
             std::vector<std::string> env, std::filesystem::path program = desktop_program())
      : out_(output_dir / "stdout"), err_(output_dir / "stderr") {
    std::vector<std::string> argv_text = {program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << argv_text[0];
    if (rc != 0) pid_ = -1;
  }
  ~ProgramRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool running() {
    poll_exit();
    return pid_ > 0 && !status_;
  }

  // The exit status, or nothing when the program did not end in time (or was
  // ended by a signal). The default bound only catches a hang: a sanitizer
  // build starting on a busy machine can take tens of seconds.
  std::optional<int> wait(std::chrono::milliseconds timeout = test_support::kProgramWait) {
    eventually([&] { return !running(); }, timeout, std::chrono::milliseconds(5));
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

  std::string out() const { return read_file(out_).value_or(""); }
  std::string err() const { return read_file(err_).value_or(""); }

 private:
  void poll_exit() {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }

  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The complete lines of a headless-shell trace, each read as JSON.
inline std::vector<json::Value> read_trace(const std::filesystem::path& path) {
  std::vector<json::Value> acts;
  std::string text = read_file(path).value_or("");
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    auto act = json::parse(std::string_view(text).substr(start, end - start));
    if (act) acts.push_back(*act);
  }
  return acts;
}

// A member of an act as text: strings as they are, other values as JSON, ""
// when missing.
inline std::string act_member(const json::Value& act, std::string_view key) {
  const json::Value* v = act.find(key);
  if (v == nullptr) return "";
  return v->is_string() ? v->as_string() : json::write(*v);
}

}  // namespace zuli::test_support
