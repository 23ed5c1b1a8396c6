// Whether the text's lines are already in order or in reverse order, which are then written
// without a sort.
#pragma once

#include <string_view>

namespace kb::sorting {

enum class TextOrder { rising, falling, mixed };

struct TextShape {
  TextOrder order;
  bool endsInCrLf;  // every line, the last one too, ends with CR LF
};

// Whether the text's lines are already in order (each at or after the one before) or in reverse
// order (each at or before the one before). Both are common (a file sorted before, or written in
// reverse) and are then written without a sort. With two threads each looks at half the text.
TextShape shapeOfText(std::string_view text, unsigned threads);

}  // namespace kb::sorting
