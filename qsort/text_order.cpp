#include "qsort/text_order.h"

#include <cassert>
#include <cstddef>
#include <thread>

#include "qsort/line_scan.h"

namespace kb::sorting {

namespace {

// Whether a line ends with CR LF: two bytes between its end and the next line's start.
bool endsInCrLf(std::string_view text, const TextLine& line) {
  return line.next - static_cast<std::size_t>(line.line.data() - text.data()) - line.line.size() ==
         2;
}

// What one pass over a part of the text finds: whether its lines are in order, in reverse
// order, all ended by CR LF, and its first and last lines.
struct PartShape {
  bool rising = true;
  bool falling = true;
  bool endsInCrLf = true;
  std::string_view first;
  std::string_view last;
};

// The shape of the lines that start in [from, to), which ends at a line end or at the end of the
// text and holds at least one line unless the text is empty. The pass stops at the first line that
// shows neither order, which in a text of no order comes within its first lines.
PartShape shapeOfPart(std::string_view text, std::size_t from, std::size_t to) {
  assert(from <= to && to <= text.size() && (to == text.size() || text[to - 1] == '\n'));
  PartShape shape;
  TextLine previous = lineAt(text, from);
  shape.first = previous.line;
  shape.endsInCrLf = endsInCrLf(text, previous);
  while (previous.next < to && (shape.rising || shape.falling)) {
    const TextLine current = lineAt(text, previous.next);
    if (lineBefore(current.line, previous.line)) shape.rising = false;
    if (lineBefore(previous.line, current.line)) shape.falling = false;
    shape.endsInCrLf = shape.endsInCrLf && endsInCrLf(text, current);
    previous = current;
  }
  shape.last = previous.line;
  return shape;
}

}  // namespace

TextShape shapeOfText(std::string_view text, unsigned threads) {
  const std::size_t middle =
      threads >= 2 && text.size() >= worthHalving ? halfAtLineEnd(text) : text.size();
  if (middle == text.size()) {
    const PartShape whole = shapeOfPart(text, 0, text.size());
    if (whole.rising) return {TextOrder::rising, whole.endsInCrLf};
    return {whole.falling ? TextOrder::falling : TextOrder::mixed, whole.endsInCrLf};
  }
  PartShape second;
  std::thread secondHalf([&] { second = shapeOfPart(text, middle, text.size()); });
  const PartShape first = shapeOfPart(text, 0, middle);
  secondHalf.join();
  const bool rising = first.rising && second.rising && !lineBefore(second.first, first.last);
  const bool falling = first.falling && second.falling && !lineBefore(first.last, second.first);
  const bool crLf = first.endsInCrLf && second.endsInCrLf;
  if (rising) return {TextOrder::rising, crLf};
  return {falling ? TextOrder::falling : TextOrder::mixed, crLf};
}

}  // namespace kb::sorting
