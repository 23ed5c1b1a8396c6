#include "runtime/text/text_search.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/text_store_test.h"

namespace kb {
namespace {

using TextSearchTest = TextStoreTest;

Count countOf(std::size_t position) {
  return static_cast<Count>(position);
}

TEST_F(TextSearchTest, FindText) {
  struct Case {
    std::string subject, pattern;
    Count position;
  };
  const std::vector<Case> cases{
      {"", "", 0},
      {"", "x", 0},
      {"abc", "", 1},
      {"ab", "abc", 0},
      {"a CALLER b CALLER", "CALLER", 3},
      {"a caller", "CALLER", 0},
      {"\\DIR\\F", "\\", 1},
      {"file Downloa", "Downloaded", 0},
      {"JOE  Downloaded X at 9", " at", 18},
      {std::string("a\0b", 3), std::string("\0b", 2), 2},
      {"abc", "abc", 1},
      {"xabc", "abc", 2},
      {"abxc", "abc", 0},
      {"aXc abc", "abc", 5},
      {"ab", "b", 2},
      {"aaab", "aab", 2},
      {"  at", " at", 2},
      {"a t at", " at", 4},
      {"abca", "aa", 0},
      {"b\\c\\", "\\", 2},
      {"abab", "bab", 2},
      {"aXYc", "aXc", 0},
      // Patterns of sixteen bytes and of more, each after a start whose first, middle and
      // last bytes match where another byte does not.
      {"0123456X89ABCDEF 0123456789ABCDEF", "0123456789ABCDEF", 18},
      {"0123456X89ABCDEFG 0123456789ABCDEFG", "0123456789ABCDEFG", 19},
      {"0123456X89ABCDEF", "0123456789ABCDEF", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findText(stored(c.subject), stored(c.pattern)), c.position)
        << c.subject << " / " << c.pattern;
    EXPECT_EQ(findText(stored(c.subject), constant(c.pattern)), c.position)
        << c.subject << " / constant " << c.pattern;
  }
}

// A constant is searched for by the probe it keeps after its bytes: moved, it takes the probe
// along (and leaves an empty text); cut in place, it occupies room and is searched for by its
// new bytes, not by the probe of the old ones.
TEST_F(TextSearchTest, ConstantPatternsMovedOrCutInPlace) {
  Text moved = constant("CALLER");
  const Text movedOn(std::move(moved));
  Text cut = constant("XCALLERY");
  assign(cut, leftText(cut, 3));
  const std::string longBytes = std::string(Text::inlineCapacity, 'q') + "Z";
  const Text longConstant = constant(longBytes);
  struct Case {
    const Text& pattern;
    std::string subject;
    Count position;
  };
  const std::vector<Case> cases{
      {movedOn, "a CALLER", 3},
      {movedOn, "a CALLEX", 0},
      {moved, "abc", 1},
      {cut, "..XCA..", 3},
      {cut, "..XCALLERY", 3},
      {cut, "..XCB..", 0},
      {longConstant, "." + longBytes, 2},
      {longConstant, "." + longBytes.substr(1), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findText(stored(c.subject), c.pattern), c.position)
        << c.subject << " / " << c.pattern.bytes();
  }
}

// The search looks at sixteen starts at a time: a pattern at the very end of texts of every
// length around those groups and around the inline boundary is found, and one whose first and
// last bytes match where its middle does not, or that would run past the end, is not.
TEST_F(TextSearchTest, FindTextAtTheEndOfTextsOfEveryLength) {
  std::vector<std::size_t> lengths;
  for (std::size_t length = 1; length <= 50; ++length) lengths.push_back(length);
  for (const std::size_t length : {Text::inlineCapacity - 1, Text::inlineCapacity,
                                   Text::inlineCapacity + 1, std::size_t{300}}) {
    lengths.push_back(length);
  }
  for (const std::size_t length : lengths) {
    const std::string filler(length, '.');
    EXPECT_EQ(findText(stored(filler + "Z"), constant("Z")), countOf(length + 1)) << length;
    EXPECT_EQ(findText(stored(filler + "CALLER"), constant("CALLER")), countOf(length + 1))
        << length;
    EXPECT_EQ(findText(stored(filler + "CALXER"), constant("CALLER")), 0) << length;
    EXPECT_EQ(findText(stored(filler + "CALLE"), constant("CALLER")), 0) << length;
    EXPECT_EQ(findText(stored(filler), constant("..")), length >= 2 ? 1 : 0) << length;
    // Patterns compared as one group (up to sixteen bytes) and longer ones (a group, then the
    // rest byte by byte): found at the end, and not where one inner byte differs.
    for (const std::string pattern :
         {" at", "0123456789ABCDEF", "0123456789ABCDEFG", "0123456789ABCDEFGHIJ"}) {
      EXPECT_EQ(findText(stored(filler + pattern), constant(pattern)), countOf(length + 1))
          << length << " / " << pattern;
      for (const std::size_t changed : {pattern.size() / 2, pattern.size() - 2}) {
        std::string nearMiss = pattern;
        nearMiss[changed] = 'x';
        EXPECT_EQ(findText(stored(filler + nearMiss), constant(pattern)), 0)
            << length << " / " << nearMiss;
      }
    }
  }
}

// A keyword is searched for with its length and groups as constants of the code: on subjects of
// every length around the groups and the inline boundary, holding the keyword at the start, at
// the end, twice, with one of its bytes changed (first, middle, last) or cut short at the end, it
// is found where the same bytes as a stored pattern are, and at the expected position.
template <std::size_t length>
void expectKeywordFoundAsStoredPattern(const Keyword<length>& keyword) {
  const std::string pattern(keyword.bytes());
  std::vector<std::size_t> fillers;
  for (std::size_t filler = 0; filler <= 50; ++filler) fillers.push_back(filler);
  for (const std::size_t filler : {Text::inlineCapacity - length, Text::inlineCapacity,
                                   Text::inlineCapacity + 1, std::size_t{300}}) {
    fillers.push_back(filler);
  }
  for (const std::size_t filler : fillers) {
    const std::string dots(filler, '.');
    struct Case {
      std::string subject;
      std::size_t position;  // 0: not found
    };
    std::vector<Case> cases{
        {dots, 0},
        {dots + pattern, filler + 1},
        {pattern + dots, 1},
        {dots + pattern + dots + pattern, filler + 1},
        {dots + pattern.substr(0, length - 1), 0},
    };
    for (const std::size_t changed : {std::size_t{0}, length / 2, length - 1}) {
      std::string nearMiss = pattern;
      nearMiss[changed] = 'x';
      cases.push_back({dots + nearMiss, 0});
      cases.push_back({dots + nearMiss + pattern, filler + length + 1});
    }
    for (const Case& c : cases) {
      const Text subject = Text::stored(c.subject);
      EXPECT_EQ(findText(subject, keyword), countOf(c.position)) << c.subject << " / " << pattern;
      EXPECT_EQ(findText(subject, keyword), findText(subject, Text::stored(pattern)))
          << c.subject << " / " << pattern;
    }
  }
}

TEST_F(TextSearchTest, KeywordsFoundAsStoredPatterns) {
  static constexpr Keyword backslash{"\\"};
  static constexpr Keyword at{" at"};
  static constexpr Keyword caller{"CALLER"};
  static constexpr Keyword placed{"  Downloaded"};
  static constexpr Keyword wholeGroup{"0123456789ABCDEF"};
  static constexpr Keyword longerThanAGroup{"0123456789ABCDEFGHIJ"};
  expectKeywordFoundAsStoredPattern(backslash);
  expectKeywordFoundAsStoredPattern(at);
  expectKeywordFoundAsStoredPattern(caller);
  expectKeywordFoundAsStoredPattern(placed);
  expectKeywordFoundAsStoredPattern(wholeGroup);
  expectKeywordFoundAsStoredPattern(longerThanAGroup);
  // A keyword made from a string view, as the listing pass makes its words.
  static constexpr std::string_view word = "Uploaded";
  static constexpr Keyword<word.size()> uploaded{word};
  expectKeywordFoundAsStoredPattern(uploaded);
}

}  // namespace
}  // namespace kb
