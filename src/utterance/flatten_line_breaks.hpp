// Makes a text fit to type on one line.
#pragma once

#include <string>
#include <string_view>

namespace zuli {

// Each run of line breaks (LF, CR, U+0085, U+2028, U+2029) becomes one space;
// other control characters (below U+0020 and U+007F..U+009F, so TAB too) are
// dropped, and a dropped character also ends a run of line breaks. Nothing is
// trimmed: one line break alone gives one space. Malformed UTF-8 becomes U+FFFD.
std::string flatten_line_breaks(std::string_view text);

}  // namespace zuli
