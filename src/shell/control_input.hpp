// The shells' test channel: a file or FIFO of JSON lines read on its own thread
// ("shell-control"), and the JSON-lines trace written beside it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zuli {

class ControlInput {
 public:
  // Opens the path (a FIFO is read as it is written; a plain file is created
  // when missing and read like a tail) and hands every complete line to on_line
  // on the reader thread until the object is destroyed.
  static std::expected<std::unique_ptr<ControlInput>, std::string> open(
      const std::filesystem::path& path, std::function<void(std::string_view)> on_line);
  ~ControlInput();
  ControlInput(const ControlInput&) = delete;
  ControlInput& operator=(const ControlInput&) = delete;

 private:
  ControlInput() = default;
  struct State;
  std::unique_ptr<State> state_;
};

// Opens a trace file for appending; -1 and the error text on failure.
std::expected<int, std::string> open_trace_file(const std::filesystem::path& path);
// Writes all bytes, retrying short writes; gives up on an error.
void write_all(int fd, std::string_view bytes);

}  // namespace zuli
