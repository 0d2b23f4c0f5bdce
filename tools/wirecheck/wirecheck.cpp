// Reads one relay frame per line from standard input and answers one line per
// frame: "OK " and the message written back, or "ERR ", the error category, a
// blank and the error text.
#include "protocol/message.hpp"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    out.clear();
    auto message = zuli::protocol::read_message(line);
    if (!message) {
      out.append("ERR ");
      out.append(zuli::json::category_name(message.error().category));
      out.push_back(' ');
      out.append(message.error().text);
    } else if (auto text = zuli::protocol::write_message(*message)) {
      out.append("OK ");
      out.append(*text);
    } else {
      out.append("ERR Data ");
      out.append(text.error());
    }
    out.push_back('\n');
    std::cout << out;
  }
  std::cout.flush();
  return 0;
}
