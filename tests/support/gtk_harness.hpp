// Helpers for tests that run the program with the GTK shell: a private Xvfb
// display, and the shell's control FIFO and trace (ZULI_SHELL_CONTROL,
// ZULI_SHELL_TRACE) to drive the pages and read back what the shell did.
#pragma once

#include "json/json.hpp"
#include "support/program_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuli::test_support {

// Only bounds a hang: a sanitizer build on a busy machine starts WebKit slowly.
inline constexpr std::chrono::seconds kGtkDeadline{90};

// An Xvfb server on a display it picks itself; stopped with the object.
// `display` stays empty when it did not start.
//
// -noreset: by default the server resets each time its last client leaves,
// and a client that connects during the reset is dropped ("Failed to open
// the display"). Tests run short-lived clients (xprop, xwininfo) beside the
// program and a window manager, so one of those would now and then leave
// just as another connects.
class XvfbDisplay {
 public:
  explicit XvfbDisplay(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    server_ = std::make_unique<ProgramRun>(
        dir,
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten",
                                 "tcp", "-noreset"},
        std::vector<std::string>{}, "/usr/bin/Xvfb");
    // Xvfb writes the display number to its standard output once it listens.
    eventually(
        [&] {
          std::string out = server_->out();
          if (!out.empty() && out.back() == '\n') display = ":" + out.substr(0, out.size() - 1);
          return !display.empty() || !server_->running();
        },
        kGtkDeadline, std::chrono::milliseconds(10));
  }
  static bool installed() { return std::filesystem::exists("/usr/bin/Xvfb"); }
  bool running() { return server_->running(); }
  std::string err() { return server_->err(); }

  std::string display;

 private:
  std::unique_ptr<ProgramRun> server_;
};

// The shell's control FIFO and trace in `dir` ("control", "trace.jsonl").
// `alive` says whether the program still runs; `stderr_text` explains a
// missing answer.
class ShellDriver {
 public:
  ShellDriver(const std::filesystem::path& dir, std::function<bool()> alive,
              std::function<std::string()> stderr_text)
      : dir_(dir), alive_(std::move(alive)), stderr_text_(std::move(stderr_text)) {
    EXPECT_EQ(::mkfifo(control().c_str(), 0600), 0);
    // Read-write: opening does not wait for the program, and the program's
    // reader never sees an end of file.
    fd_ = ::open(control().c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~ShellDriver() {
    if (fd_ >= 0) ::close(fd_);
  }
  ShellDriver(const ShellDriver&) = delete;
  ShellDriver& operator=(const ShellDriver&) = delete;

  std::filesystem::path trace() const { return dir_ / "trace.jsonl"; }
  std::filesystem::path control() const { return dir_ / "control"; }

  void send(const json::Value& request) {
    std::string line = json::write(request) + "\n";
    ASSERT_EQ(::write(fd_, line.data(), line.size()), ssize_t(line.size()));
  }
  // The first traced act that matches, waiting for it while the program runs.
  std::optional<json::Value> wait_act(const std::function<bool(const json::Value&)>& match) {
    std::optional<json::Value> found;
    eventually(
        [&] {
          for (const auto& act : read_trace(trace()))
            if (match(act)) {
              found = act;
              return true;
            }
          return !alive_();
        },
        kGtkDeadline, std::chrono::milliseconds(20));
    return found;
  }
  // An act with these members equal to these texts (as act_member gives them).
  std::optional<json::Value> wait_act(
      std::vector<std::pair<std::string_view, std::string_view>> members) {
    return wait_act([&](const json::Value& act) {
      for (const auto& [name, text] : members)
        if (act_member(act, name) != text) return false;
      return true;
    });
  }
  // Runs an async function body in a page and gives its JSON value, or the error.
  json::Value script(std::string_view label, std::string_view source) {
    const int id = ++next_id_;
    send(json::Value::object(
        {{"request", "script"}, {"label", label}, {"source", source}, {"id", id}}));
    auto act = wait_act([&](const json::Value& a) {
      return act_member(a, "act") == "script_result" && act_member(a, "id") == std::to_string(id);
    });
    if (!act) return json::Value("no answer; stderr: " + stderr_text_());
    if (act_member(*act, "ok") != "true") return json::Value("error: " + act_member(*act, "error"));
    return *act->find("value");
  }
  // Runs a quick script in a page again and again until its value is `want`,
  // and gives the last value. The waiting is done here: a page's own timers
  // may be throttled while its window is hidden or has just been shown.
  json::Value script_until(std::string_view label, std::string_view source,
                           const json::Value& want) {
    json::Value value = script(label, source);
    eventually(
        [&] {
          if (value == want || !alive_()) return true;
          value = script(label, source);
          return value == want;
        },
        kGtkDeadline, std::chrono::milliseconds(20));
    return value;
  }
  // Writes the page of `label` as PNG to `path`; whether it
  // was written. With ZULI_TEST_KEEP_SNAPSHOT set, the picture is also copied there.
  bool snapshot(std::string_view label, const std::filesystem::path& path) {
    const int id = ++next_id_;
    send(json::Value::object(
        {{"request", "snapshot"}, {"label", label}, {"path", path.string()}, {"id", id}}));
    auto shot = wait_act([&](const json::Value& a) {
      return act_member(a, "act") == "snapshot" && act_member(a, "id") == std::to_string(id);
    });
    if (!shot || act_member(*shot, "ok") != "true") return false;
    if (!read_file(path).value_or("").starts_with("\x89PNG")) return false;
    if (const char* keep = std::getenv("ZULI_TEST_KEEP_SNAPSHOT"); keep != nullptr && *keep != '\0')
      std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
    return true;
  }

 private:
  std::filesystem::path dir_;
  std::function<bool()> alive_;
  std::function<std::string()> stderr_text_;
  int fd_ = -1;
  int next_id_ = 0;
};

}  // namespace zuli::test_support
