// UTF-8 checks and repair, shared by every place that takes text from outside:
// JSON text is UTF-8, and so are the program's logs, files and error words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuli {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the bytes with each maximal ill-formed part replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

// The number of Unicode scalar values of well-formed UTF-8 (bytes that do not
// continue a sequence).
std::size_t utf8_char_count(std::string_view text);

}  // namespace zuli
