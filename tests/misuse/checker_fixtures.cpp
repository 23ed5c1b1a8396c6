// Cases that check_misuse.sh must reject, each a way for a compile-fail test to pass without
// showing what it names: the error at another line, another diagnostic at the marked line, no
// error at all, an error elsewhere beside the one meant. Compiled by the CompileFailCheck tests
// of CMakeLists.txt, never linked.
#include "runtime/text/text.h"

namespace kb {

void misuseCheckerFixtures(Text& a, Text& b, Text& c) {
#if KBUD_MISUSE == 1
  auto part = leftText(a, 3);
  assign(b, part);
  assign(c, leftText(a, 3));  // misuse: part copied
#elif KBUD_MISUSE == 2
  auto part = leftText(a, 3);
  assign(b, part);  // misuse: join copied
#elif KBUD_MISUSE == 3
  assign(b, leftText(a, 3));  // misuse: part copied
#elif KBUD_MISUSE == 4
  auto part = leftText(a, 3);
  assign(b, part);  // misuse: part copied
  assign(c, undeclared);
#elif KBUD_MISUSE == 5
  c = a;  // misuse: part assigned
#endif
  (void)b;
  (void)c;
}

}  // namespace kb
