// Reads one relay frame per line from standard input and answers one line per
// frame: "OK " and the message written back, or "ERR ", the error category, a
// blank and the error text.
//
//   --ui       answers "OK " and the message's window value instead
//   --from-ui  takes each line as a window's message (a JSON value) and answers
//              "OK " and the message written, or "ERR " and the refusal text
#include "json/json.hpp"
#include "protocol/message.hpp"
#include "protocol/ui_message.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace {

enum class Mode { Frames, Ui, FromUi };

void answer_frame(const std::string& line, Mode mode, std::string& out) {
  auto message = zuli::protocol::read_message(line);
  if (!message) {
    out.append("ERR ");
    out.append(zuli::json::category_name(message.error().category));
    out.push_back(' ');
    out.append(message.error().text);
    return;
  }
  if (mode == Mode::Ui) {
    if (auto value = zuli::protocol::message_to_value(*message)) {
      out.append("OK ");
      out.append(zuli::json::write(*value));
    } else {
      out.append("ERR Data ");
      out.append(value.error());
    }
    return;
  }
  if (auto text = zuli::protocol::write_message(*message)) {
    out.append("OK ");
    out.append(*text);
  } else {
    out.append("ERR Data ");
    out.append(text.error());
  }
}

void answer_from_ui(const std::string& line, std::string& out) {
  auto value = zuli::json::parse(line);
  if (!value) {
    out.append("ERR ");
    out.append(value.error().text);
    return;
  }
  auto message = zuli::protocol::read_ui_message(*value);
  if (!message) {
    out.append("ERR ");
    out.append(message.error());
    return;
  }
  if (auto text = zuli::protocol::write_message(*message)) {
    out.append("OK ");
    out.append(*text);
  } else {
    out.append("ERR ");
    out.append(text.error());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Mode mode = Mode::Frames;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--ui") {
      mode = Mode::Ui;
    } else if (arg == "--from-ui") {
      mode = Mode::FromUi;
    } else {
      std::cerr << "usage: wirecheck [--ui | --from-ui] < frames\n";
      return 2;
    }
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    out.clear();
    if (mode == Mode::FromUi)
      answer_from_ui(line, out);
    else
      answer_frame(line, mode, out);
    out.push_back('\n');
    std::cout << out;
  }
  std::cout.flush();
  return 0;
}
