// Uses of the string operations' results that must not compile: a result points into its
// operands, so it may be used only within the expression that made it, and a text is given a
// copy only through assign(), which can fail for lack of room. Each case is compiled on its own
// (KBUD_MISUSE=n) and must fail with the diagnostic that its marked line names ("misuse:",
// read by check_misuse.sh), at that line and nowhere else; without KBUD_MISUSE the same
// statements, written as they may be, compile. Compiled by the CompileFail tests of
// CMakeLists.txt, never linked.
#include <utility>

#include "runtime/files/text_file.h"

namespace kb {

void useResults(Text& a, Text& b, Text& c) {
#if !defined(KBUD_MISUSE)
  assign(b, leftText(a, 150));
  assign(c, joinText(joinText(a, b), a));
  assign(b, trimLeft(trimRight(a)));
  assign(c, readField(1));
  const Text own = joinText(a, b);
  writeLine(1, own);
  assign(c, a);
#elif KBUD_MISUSE == 1
  auto part = leftText(a, 150);
  assign(b, part);  // misuse: part copied
#elif KBUD_MISUSE == 2
  auto joined = joinText(a, b);
  assign(c, joined);  // misuse: join copied
#elif KBUD_MISUSE == 3
  auto part = trimRight(a);
  const Text own = std::move(part);  // misuse: part copied
#elif KBUD_MISUSE == 4
  auto field = readField(1);
  assign(b, std::move(field));  // misuse: part copied
#elif KBUD_MISUSE == 5
  auto part = leftText(a, 3);
  auto kept = std::move(part);  // misuse: part copied
#elif KBUD_MISUSE == 6
  auto part = trimRight(a);
  assign(b, trimLeft(std::move(part)));  // misuse: part copied
#elif KBUD_MISUSE == 7
  auto joined = joinText(a, b);
  assign(c, joinText(std::move(joined), a));  // misuse: join copied
#elif KBUD_MISUSE == 8
  auto joined = joinText(a, b);
  writeLine(1, std::move(joined));  // misuse: join copied
#elif KBUD_MISUSE == 9
  leftText(a, 3);  // misuse: result dropped
#elif KBUD_MISUSE == 10
  auto part = leftText(a, 3);
  part = trimRight(b);  // misuse: part assigned
#elif KBUD_MISUSE == 11
  c = a;  // misuse: text assigned a copy
#endif
}

}  // namespace kb
