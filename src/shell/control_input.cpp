#include "shell/control_input.hpp"

#include "util/thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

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
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
        on_line(std::string_view(pending).substr(start, end - start));
      pending.erase(0, start);
    }
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    int rc = ::poll(fds, fifo ? 2 : 1, fifo ? -1 : 20);
    if (rc < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
  }
}

}  // namespace

struct ControlInput::State {
  int fd = -1;
  int stop_fd = -1;
  std::optional<JoinHandle<void>> reader;
};

ControlInput::~ControlInput() {
  if (!state_) return;
  if (state_->stop_fd >= 0) {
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
  input->state_ = std::make_unique<State>();
  State& state = *input->state_;
  struct stat info {};
  const bool fifo = ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  // A FIFO is opened for reading and writing so that it neither blocks here
  // nor reports end-of-file when a writer goes away.
  const int flags = fifo ? O_RDWR : O_RDONLY | O_CREAT;
  state.fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
  if (state.fd < 0)
    return std::unexpected("cannot open the shell control " + path.string() + ": " +
                           std::strerror(errno));
  state.stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state.stop_fd < 0)
    return std::unexpected(std::string("cannot make the control stop signal: ") +
                           std::strerror(errno));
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

std::expected<int, std::string> open_trace_file(const std::filesystem::path& path) {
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
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace zuli
