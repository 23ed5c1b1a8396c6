// Uses of the string operations' results that must not compile: a result points into its
// operands, so it may be used only within the expression that made it. Each case is compiled on
// its own (KBUD_MISUSE=n); without KBUD_MISUSE the same statements, written as they may be,
// compile. Compiled by the CompileFail tests of CMakeLists.txt, never linked.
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
#elif KBUD_MISUSE == 1
  auto part = leftText(a, 150);
  a.clear();
  assign(b, std::move(part));
#elif KBUD_MISUSE == 2
  auto joined = joinText(a, b);
  a.clear();
  assign(c, std::move(joined));
#elif KBUD_MISUSE == 3
  auto part = trimRight(a);
  a.clear();
  const Text own = std::move(part);
#elif KBUD_MISUSE == 4
  auto field = readField(1);
  assign(b, std::move(field));
#elif KBUD_MISUSE == 5
  auto part = leftText(a, 3);
  auto kept = std::move(part);
#elif KBUD_MISUSE == 6
  auto part = trimRight(a);
  assign(b, trimLeft(std::move(part)));
#elif KBUD_MISUSE == 7
  auto joined = joinText(a, b);
  assign(c, joinText(std::move(joined), a));
#elif KBUD_MISUSE == 8
  auto joined = joinText(a, b);
  writeLine(1, std::move(joined));
#elif KBUD_MISUSE == 9
  leftText(a, 3);
#endif
}

}  // namespace kb
