// Runs the real zuli-desktop with the headless shell, drives it through its
// control FIFO and reads its trace, exit code and log.
#include "json/json.hpp"
#include "util/files.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

fs::path program() {
  const char* dir = std::getenv("ZULI_TEST_BIN_DIR");
  return fs::path(dir != nullptr ? dir : ".") / "src" / "zuli-desktop";
}

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/zuli-e2e-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// One run of the program with its output in files.
class Program {
 public:
  Program(const fs::path& dir, std::vector<std::string> args, std::vector<std::string> env)
      : out_(dir / "stdout"), err_(dir / "stderr") {
    std::vector<std::string> argv_text = {program().string()};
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
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool running() {
    poll_exit();
    return pid_ > 0 && !status_;
  }

  // The exit status, or nothing when the program did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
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

  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::vector<json::Value> trace_of(const fs::path& path) {
  std::vector<json::Value> acts;
  std::string text = read_file(path).value_or("");
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    auto act = json::parse(std::string_view(text).substr(start, end - start));
    if (act) acts.push_back(*act);
  }
  return acts;
}

std::string member(const json::Value& act, std::string_view key) {
  const json::Value* v = act.find(key);
  if (v == nullptr) return "";
  return v->is_string() ? v->as_string() : json::write(*v);
}

bool has_act(const std::vector<json::Value>& acts, std::string_view kind,
             std::string_view label = {}) {
  for (const auto& act : acts)
    if (member(act, "act") == kind && (label.empty() || member(act, "label") == label)) return true;
  return false;
}

TEST(HeadlessApp, StartsDrivenThroughItsControlFifoAndExitsWithTheRequestedCode) {
  TempDir dir;
  fs::path trace = dir.path / "trace.jsonl";
  fs::path control = dir.path / "control";
  ASSERT_EQ(::mkfifo(control.c_str(), 0600), 0);
  fs::create_directories(dir.path / "home");
  Program app(
      dir.path, {"--headless"},
      {"HOME=" + (dir.path / "home").string(), "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
       "XDG_DATA_HOME=" + (dir.path / "data").string(), "ZULI_LOG_STYLE=never",
       "ZULI_RELAY_URL=https://someone:pw@relay.example///", "ZULI_SHELL_TRACE=" + trace.string(),
       "ZULI_SHELL_CONTROL=" + control.string(),
       "ZULI_SECRET_FILE=" + (dir.path / "secrets.json").string()});

  // The FIFO has a reader once the shell is built.
  int fd = -1;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (fd < 0 && app.running() && std::chrono::steady_clock::now() < deadline) {
    fd = ::open(control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(fd, 0) << app.err();
  while (!has_act(trace_of(trace), "run_event") && app.running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);

  std::string requests = R"({"request":"close","label":"bubble"})"
                         "\n"
                         R"({"request":"close","label":"main"})"
                         "\n"
                         R"({"request":"command","name":"is_paired","id":1})"
                         "\n"
                         R"({"request":"exit","code":4})"
                         "\n";
  ASSERT_EQ(::write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  auto code = app.wait();
  ::close(fd);
  ASSERT_TRUE(code.has_value()) << app.err();
  EXPECT_EQ(*code, 4);

  auto acts = trace_of(trace);
  ASSERT_FALSE(acts.empty());
  EXPECT_EQ(member(acts.front(), "type"), "zuli::Core");
  int created = 0;
  for (const auto& act : acts)
    if (member(act, "act") == "window_created") ++created;
  EXPECT_EQ(created, 11);  // the ten fixed windows and the pairing window
  EXPECT_TRUE(has_act(acts, "window_hidden", "bubble"));
  EXPECT_FALSE(has_act(acts, "window_closed", "bubble"));
  EXPECT_TRUE(has_act(acts, "window_closed", "main"));
  EXPECT_TRUE(has_act(acts, "command_result"));
  EXPECT_EQ(json::write(acts.back()), R"({"act":"exit","code":4})");

  std::string log = app.err();
  EXPECT_THAT(log, HasSubstr("zuli_desktop_lib: relay url: https://relay.example\n"));
  EXPECT_THAT(log, Not(HasSubstr("pw")));
  EXPECT_THAT(log, Not(HasSubstr("debug")));  // the default filter is "info"
}

TEST(HeadlessApp, HelpListsOptionsAndEnvironment) {
  TempDir dir;
  Program app(dir.path, {"--help"}, {});
  ASSERT_EQ(app.wait(), 0);
  for (auto text :
       {"--headless", "--help", "ZULI_RELAY_URL", "ZULI_LOG", "ZULI_LOG_STYLE", "ZULI_SHELL_TRACE",
        "ZULI_SHELL_CONTROL", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"})
    EXPECT_THAT(app.out(), HasSubstr(text));
}

TEST(HeadlessApp, RefusesAnUnknownOptionWithStatusTwo) {
  TempDir dir;
  Program app(dir.path, {"--headless", "--frobnicate"}, {});
  ASSERT_EQ(app.wait(), 2);
  EXPECT_THAT(app.err(), HasSubstr("unknown option '--frobnicate'"));
  EXPECT_EQ(app.out(), "");
}

}  // namespace
}  // namespace zuli
