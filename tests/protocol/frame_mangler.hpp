// Mangles a frame for the tests that feed any bytes to the reader: one to
// four edits, each a byte replaced or inserted (JSON's own characters and a
// few that break UTF-8), a short run erased, or a piece of another frame
// inserted so that members meet other kinds.
#pragma once

#include <cstddef>
#include <random>
#include <span>
#include <string>

namespace zuli::protocol {

inline std::string mangle_frame(std::string frame, std::span<const std::string> others,
                                std::mt19937& rng) {
  static constexpr char alphabet[] = "{}[]\",:\\ \n0123456789-+.eEtrufalsn\x01\x80\xc3\xff";
  auto any_char = [&] { return alphabet[rng() % (sizeof alphabet - 1)]; };
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !frame.empty(); ++e) {
    std::size_t at = rng() % frame.size();
    switch (rng() % 4) {
      case 0:
        frame[at] = any_char();
        break;
      case 1:
        frame.erase(at, 1 + rng() % 3);
        break;
      case 2:
        frame.insert(at, 1, any_char());
        break;
      default: {
        const std::string& other = others[rng() % others.size()];
        if (other.empty()) break;
        std::size_t from = rng() % other.size();
        frame.insert(at, other.substr(from, 1 + rng() % 24));
      }
    }
  }
  return frame;
}

}  // namespace zuli::protocol
