// UTF-16 <-> UTF-8 for texts that cross the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace zuli {

// UTF-8 from UTF-16; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);
// UTF-16 from UTF-8; malformed sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// The Unicode scalar values of a UTF-8 text; malformed sequences become U+FFFD.
std::u32string utf8_to_utf32(std::string_view text);
void append_utf8(std::string& out, char32_t c);

}  // namespace zuli
