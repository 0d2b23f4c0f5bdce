// The stand-alone devrelay program, driven through its JSON-lines channel.
#include "connection/relay_link.hpp"

#include "json/json.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace zuli {
namespace {

using namespace std::chrono_literals;

// Bounds a hang only: the program (a sanitizer build started afresh) may take
// seconds to start on a busy machine, and every wait below ends at an event.
constexpr auto kHang = 60s;

class DevRelayProgram {
 public:
  explicit DevRelayProgram(const std::string& path) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~DevRelayProgram() {
    write_line(R"({"cmd":"quit"})");
    ::close(to_child_);
    ::close(from_child_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0; }

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = ::write(to_child_, text.data(), text.size());
    (void)ignored;
  }

  // The next output line that holds `part`, or none after the timeout. Every
  // line waited for is expected; the timeout only bounds a hang (a sanitizer
  // build of the relay on busy cores can take seconds to start listening).
  std::optional<json::Value> line_with(const std::string& part,
                                       std::chrono::milliseconds timeout = kHang) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (std::size_t end = buffer_.find('\n'); end != std::string::npos;
           end = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.find(part) != std::string::npos) {
          auto value = json::parse(line);
          if (value) return *value;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{from_child_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(from_child_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
};

TEST(DevRelayProgramTest, ScriptsAndRecordsOverItsControlChannel) {
  const char* bin = std::getenv("ZULI_TEST_BIN_DIR");
  if (!bin) GTEST_SKIP() << "run through CTest";
  DevRelayProgram program(std::string(bin) + "/tools/devrelay/devrelay");
  ASSERT_TRUE(program.running());
  auto listening = program.line_with(R"("event":"listening")");
  ASSERT_TRUE(listening);
  const std::string url = listening->find("url")->as_string();
  program.write_line(R"({"cmd":"script","steps":[{"wait_frames":1},{"welcome":"u7"},)"
                     R"({"send":"{\"type\":\"utt_started\",\"utt_id\":\"p\"}"},{"close":4410}]})");
  program.write_line(R"({"cmd":"bogus"})");
  ASSERT_TRUE(program.line_with("unknown command"));

  Runtime rt(Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .name = "prog"});
  auto [out_tx, out_rx] = unbounded_channel<protocol::Message>();
  auto [ev_tx, ev_rx] = unbounded_channel<RelayEvent>();
  OwnedTask task(rt.spawn(relay_connection_loop(relay_ws_base(url) + "/ws", "tok", RelayTimings{},
                                                std::move(ev_tx), std::move(out_rx))));
  std::vector<std::size_t> kinds;
  // The link stops after the 4410 and closes its queue: the loop ends there.
  while (auto event = ev_rx.recv_for(kHang)) kinds.push_back(event->value.index());
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 2}));  // Connected, Message, Disconnected
  auto frame = program.line_with(R"("event":"frame")");
  ASSERT_TRUE(frame);
  EXPECT_NE(frame->find("text")->as_string().find(R"("type":"hello")"), std::string::npos);
}

}  // namespace
}  // namespace zuli
