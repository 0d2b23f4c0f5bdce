// Slide-show control and slide pictures: "slide_key", "slide_result", "slide_picture_ask",
// "slide_picture", "slide_screen_next", "slide_screens", "show_key", "show_result". Placeholders
// until their fields are described: each kind is refused on reading and cannot be written. To
// describe one, replace its line with the record and its ZULI_RECORD line (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct SlideKey : Placeholder {};
struct SlideResult : Placeholder {};
struct SlidePictureAsk : Placeholder {};
struct SlidePicture : Placeholder {};
struct SlideScreenNext : Placeholder {};
struct SlideScreens : Placeholder {};
struct ShowKey : Placeholder {};
struct ShowResult : Placeholder {};

}  // namespace zuli::protocol
