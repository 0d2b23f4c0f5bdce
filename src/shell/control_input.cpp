/*
 * Reads a control file or FIFO of JSON lines on a thread of its own, turns one line into a typed
 * request, and opens and writes the append-only trace. ControlInput::open spawns the reader, which
 * splits the bytes it reads into lines and hands each to the caller's callback. An eventfd shared
 * by the object and its thread is the only way to stop that reader; the destructor signals it,
 * joins the thread and then closes both descriptors. parse_control_line gives a request variant or
 * a refusal text, which control_error_act wraps as a trace act, and control_word maps a request
 * back to its word.
 */
#include "shell/control_input.hpp"

#include "json/json.hpp"
#include "util/thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace zuli {
namespace {

// Hands every complete line of the control input to on_line until stop_fd is
// signalled. A FIFO wakes the poll when data comes; a plain file is read again
// every 20 ms, like a tail.
void read_control_input(int fd, int stop_fd, bool fifo,
                        const std::function<void(std::string_view)>& on_line) {
  std::string pending;
  char buffer[4096];
  while (true) {
    while (true) {
      // The descriptor is non-blocking, so this drains whatever is there: 0 (end of a plain file)
      // or -1 with EAGAIN (an empty FIFO) ends the inner loop and moves on to the wait.
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      // Each newline ends one line, handed on without it; a trailing "\r" stays in the line. For
      // pending "a\nb", on_line gets "a", start becomes 2, and "b" waits for more bytes.
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
        on_line(std::string_view(pending).substr(start, end - start));
      pending.erase(0, start);
    }
    // The stop signal comes first so that a plain file can poll it alone; a regular file always
    // polls as readable, so polling it would spin.
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    // A FIFO waits with no timeout for data or the stop; a plain file waits at most 20 ms for the
    // stop and then reads again to pick up appended lines.
    int rc = ::poll(fds, fifo ? 2 : 1, fifo ? -1 : 20);
    // An interrupted poll just loops; any other poll error ends the reader thread with no report.
    if (rc < 0 && errno != EINTR) return;
    // Lines already complete have been delivered; an unfinished last line is dropped.
    if (fds[0].revents != 0) return;
  }
}

}  // namespace

// -1 marks a descriptor not yet opened, so after a failed open the destructor releases only what
// exists.
struct ControlInput::State {
  int fd = -1;
  int stop_fd = -1;
  // Empty until the thread has started, so a failed open skips the join.
  std::optional<JoinHandle<void>> reader;
};

// The thread is told to stop and joined before its descriptors close; closing first could leave it
// polling or reading a closed or reused descriptor.
ControlInput::~ControlInput() {
  if (!state_) return;
  if (state_->stop_fd >= 0) {
    // An eventfd takes an 8-byte counter; adding 1 makes it readable, which wakes the reader's
    // poll.
    std::uint64_t one = 1;
    (void)!::write(state_->stop_fd, &one, sizeof one);
  }
  if (state_->reader) (void)state_->reader->join();
  if (state_->fd >= 0) ::close(state_->fd);
  if (state_->stop_fd >= 0) ::close(state_->stop_fd);
}

std::expected<std::unique_ptr<ControlInput>, std::string> ControlInput::open(
    const std::filesystem::path& path, std::function<void(std::string_view)> on_line) {
  std::unique_ptr<ControlInput> input(new ControlInput());
  // State exists before anything can fail, so on each early return below the discarded input's
  // destructor closes whatever was already opened.
  input->state_ = std::make_unique<State>();
  State& state = *input->state_;
  struct stat info {};
  // A path that is missing or cannot be stat'ed counts as a plain file and is created below with
  // mode 0600.
  const bool fifo = ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  // A FIFO is opened for reading and writing so that it neither blocks here
  // nor reports end-of-file when a writer goes away.
  const int flags = fifo ? O_RDWR : O_RDONLY | O_CREAT;
  // Non-blocking, so the reader drains and then waits in poll instead of stalling in read.
  state.fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
  if (state.fd < 0)
    return std::unexpected("cannot open the shell control " + path.string() + ": " +
                           std::strerror(errno));
  state.stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state.stop_fd < 0)
    return std::unexpected(std::string("cannot make the control stop signal: ") +
                           std::strerror(errno));
  // Copied as plain ints so the thread needs nothing from State; on_line is moved into the thread.
  const int fd = state.fd;
  const int stop_fd = state.stop_fd;
  auto reader = spawn_thread(ThreadOptions{"shell-control", 0},
                             [fd, stop_fd, fifo, on_line = std::move(on_line)] {
                               read_control_input(fd, stop_fd, fifo, on_line);
                             });
  if (!reader) return std::unexpected("cannot start the control reader: " + reader.error().text);
  state.reader.emplace(std::move(*reader));
  return input;
}

namespace {

using Parsed = std::expected<std::optional<ControlRequest>, std::string>;

// A text member of a request, if it is one.
std::optional<std::string> text_member(const json::Value& request, std::string_view key) {
  // A member of another kind counts as absent, so "label":5 is refused like a missing label.
  const json::Value* v = request.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// An absent id and an explicit null both become null.
json::Value id_member(const json::Value& request) {
  const json::Value* v = request.find("id");
  return v != nullptr ? *v : json::Value(nullptr);
}

Parsed refuse(std::string error) {
  return std::unexpected(std::move(error));
}

// The requests that name a window and nothing else.
template <typename Request>
Parsed labelled(const json::Value& request, std::string_view word) {
  // The word names the request in the refusal, e.g. "a close request needs a \"label\" text".
  auto label = text_member(request, "label");
  if (!label) return refuse(fmt::format("a {} request needs a \"label\" text", word));
  return Request{std::move(*label)};
}

}  // namespace

Parsed parse_control_line(std::string_view line) {
  // Empty lines and lines of only spaces, tabs and carriage returns are no request, not a refusal.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
  auto parsed = json::parse(line);
  if (!parsed) return refuse(std::move(parsed.error().text));
  const json::Value& request = *parsed;
  const auto word = text_member(request, "request");
  if (!word) return refuse("a request needs a \"request\" word");

  if (*word == "command") {
    auto name = text_member(request, "name");
    if (!name) return refuse("a command request needs a \"name\" text");
    json::Value args = json::Value::object();
    // Only an absent or null args becomes {}; any other kind is passed on unchecked for the
    // command to read.
    if (const json::Value* a = request.find("args"); a != nullptr && !a->is_null()) args = *a;
    return ControlCommand{std::move(*name), std::move(args), id_member(request)};
  }
  if (*word == "close") return labelled<ControlClose>(request, *word);
  if (*word == "show") return labelled<ControlShow>(request, *word);
  if (*word == "terminate_web_process") {
    auto label = text_member(request, "label");
    if (!label) return refuse("a terminate_web_process request needs a \"label\" text");
    const json::Value* reported = request.find("reported");
    // A present "reported" must be a boolean, so null is refused too; absent means true.
    if (reported != nullptr && !reported->is_bool())
      return refuse("the \"reported\" of a terminate_web_process request is true or false");
    return ControlTerminateWebProcess{std::move(*label),
                                      reported == nullptr || reported->as_bool()};
  }
  if (*word == "tray_click") {
    // Here "id" names the tray item, not an id echoed back as in command, script and snapshot.
    auto item = text_member(request, "id");
    if (!item) return refuse("a tray_click request needs an \"id\" text");
    return ControlTrayClick{std::move(*item)};
  }
  if (*word == "exit") {
    const json::Value* code = request.find("code");
    if (code == nullptr) return ControlExit{};
    // A present code must be an unsigned integer up to 255: null, -1 and 256 are refused; absent
    // gives 0.
    if (!code->is_u64() || code->as_u64() > 255)
      return refuse("the exit code must be an integer from 0 to 255");
    return ControlExit{static_cast<int>(code->as_u64())};
  }
  if (*word == "script") {
    auto label = text_member(request, "label");
    auto source = text_member(request, "source");
    if (!label || !source) return refuse("a script request needs \"label\" and \"source\" texts");
    return ControlScript{std::move(*label), std::move(*source), id_member(request)};
  }
  if (*word == "snapshot") {
    auto label = text_member(request, "label");
    auto path = text_member(request, "path");
    if (!label || !path) return refuse("a snapshot request needs \"label\" and \"path\" texts");
    return ControlSnapshot{std::move(*label), std::move(*path), id_member(request)};
  }
  // The screen words' members are not checked here; the whole request object is kept for the shell
  // that reads them.
  if (*word == "displays" || *word == "pointer" || *word == "window_geometry" || *word == "fail")
    return ControlScreen{*word, request};
  // For example {"request":"ping"} is refused as "unknown request ping".
  return refuse("unknown request " + *word);
}

// Each alternative maps back to the word parse_control_line matched for it; a screen request
// returns a view of its stored word, valid only while the request lives.
std::string_view control_word(const ControlRequest& request) {
  struct Word {
    std::string_view operator()(const ControlCommand&) const { return "command"; }
    std::string_view operator()(const ControlClose&) const { return "close"; }
    std::string_view operator()(const ControlTrayClick&) const { return "tray_click"; }
    std::string_view operator()(const ControlExit&) const { return "exit"; }
    std::string_view operator()(const ControlShow&) const { return "show"; }
    std::string_view operator()(const ControlScript&) const { return "script"; }
    std::string_view operator()(const ControlSnapshot&) const { return "snapshot"; }
    std::string_view operator()(const ControlTerminateWebProcess&) const {
      return "terminate_web_process";
    }
    std::string_view operator()(const ControlScreen& screen) const { return screen.word; }
  };
  return std::visit(Word{}, request);
}

json::Value control_error_act(std::string error, std::string_view line) {
  return json::Value::object(
      {{"act", "control_error"}, {"error", std::move(error)}, {"line", line}});
}

std::expected<int, std::string> open_trace_file(const std::filesystem::path& path) {
  // Append mode puts every write at the current end of the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected("cannot open the shell trace " + path.string() + ": " +
                           std::strerror(errno));
  return fd;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes or an error other than EINTR ends the loop, and the remaining bytes are
    // not written.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace zuli
