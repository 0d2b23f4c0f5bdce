// The shells' test channel: a file or FIFO of JSON lines read on its own thread
// ("shell-control"), the one reader of its requests for every shell, and the
// JSON-lines trace written beside it.
//
// A request is one JSON object a line, named by its "request" word:
//   {"request":"command","name":"is_paired","args":{...},"id":"7"}
//     "args" may be left out (or null) for {}; "id" is any JSON, echoed back
//   {"request":"close","label":"bubble"}        a user's close request
//   {"request":"tray_click","id":"quit"}
//   {"request":"exit","code":0}                  code 0 to 255, 0 when left out
//   {"request":"show","label":"consent"}
//   {"request":"script","label":"card","source":"return 1","id":1}
//   {"request":"snapshot","label":"card","path":"/tmp/card.png","id":2}
//   {"request":"terminate_web_process","label":"controller"}
//     "reported": false ends it as WebKit ends a web process for the reasons it
//     reports to no one (true when left out)
// and the screen words "displays", "pointer", "window_geometry" and "fail",
// whose members the headless shell reads. A shell refuses the words it has no
// use for; a line that is no request is refused whole, and nothing of it runs.
#pragma once

#include "json/value.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zuli {

struct ControlCommand {
  std::string name;
  json::Value args;  // an object when the request gave none
  json::Value id;    // null when the request gave none
};
struct ControlClose {
  std::string label;
};
struct ControlTrayClick {
  std::string item;
};
struct ControlExit {
  int code = 0;
};
struct ControlShow {
  std::string label;
};
struct ControlScript {
  std::string label;
  std::string source;
  json::Value id;
};
struct ControlSnapshot {
  std::string label;
  std::string path;
  json::Value id;
};
struct ControlTerminateWebProcess {
  std::string label;
  // False: the shell is not told of the end, as WebKit tells no one when the
  // network process asked for it or the process stopped answering.
  bool reported = true;
};
// A screen word and its whole request object.
struct ControlScreen {
  std::string word;
  json::Value request;
};

using ControlRequest =
    std::variant<ControlCommand, ControlClose, ControlTrayClick, ControlExit, ControlShow,
                 ControlScript, ControlSnapshot, ControlTerminateWebProcess, ControlScreen>;

// The request of one control line; none for a blank line; the refusal's text
// for a line that is no request.
std::expected<std::optional<ControlRequest>, std::string> parse_control_line(std::string_view line);
// The request word of a parsed request, as the line named it.
std::string_view control_word(const ControlRequest& request);
// The trace's act for a refused line: {"act":"control_error","error":..,"line":..}.
json::Value control_error_act(std::string error, std::string_view line);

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
