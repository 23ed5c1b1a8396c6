// The glyphs of the console's code page (437), as the terminal shows a cell's byte.
#pragma once

#include <string_view>

namespace kb {

// The UTF-8 form of the code page 437 glyph of a cell's byte (byte 0 as a blank).
std::string_view glyphOf(unsigned char byte);

}  // namespace kb
