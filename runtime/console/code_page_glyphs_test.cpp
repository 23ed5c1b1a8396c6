/*
 * Checks the UTF-8 glyphs of chosen bytes, both ends of the range included, and that no byte lacks
 * one.
 */
#include "runtime/console/code_page_glyphs.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace kb {
namespace {

TEST(GlyphTest, CodePageGlyphsInUtf8) {
  const std::pair<unsigned char, std::string_view> cases[] = {
      {0, " "},   {1, "☺"},   {31, "▼"},  {32, " "},  {65, "A"},  {126, "~"}, {127, "⌂"},
      {128, "Ç"}, {176, "░"}, {196, "─"}, {219, "█"}, {224, "α"}, {254, "■"}, {255, "\u00a0"},
  };
  for (const auto& [byte, glyph] : cases) EXPECT_EQ(glyphOf(byte), glyph) << int{byte};
  // Counted in an int, because an unsigned char would wrap to 0 and never reach 256.
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_FALSE(glyphOf(static_cast<unsigned char>(byte)).empty()) << byte;
  }
}

}  // namespace
}  // namespace kb
