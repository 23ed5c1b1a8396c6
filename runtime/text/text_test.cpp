#include "runtime/text/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "runtime/errors/errors.h"
#include "runtime/text/text_search.h"
#include "testing/stop_code.h"
#include "testing/text_store_test.h"

namespace kb {
namespace {

using TextTest = TextStoreTest;

TEST_F(TextTest, RoomOfAStoredText) {
  struct Case {
    std::size_t length;
    std::int32_t room;
  };
  for (const Case& c :
       std::vector<Case>{{0, 0}, {1, 4}, {2, 4}, {3, 6}, {60, 62}, {32767, 32770}}) {
    EXPECT_EQ(roomFor(c.length), c.room) << c.length;
    const Text text(std::string(c.length, 'x'));
    EXPECT_EQ(textStore::used(), c.room) << c.length;
  }
  const Text literal = constant("CALLER");
  EXPECT_EQ(textStore::used(), 0) << "a constant occupies nothing";
  Text copy;
  assign(copy, literal);
  EXPECT_EQ(textStore::used(), 8) << "a constant copied into a variable is stored";
}

TEST_F(TextTest, LeftAndRightText) {
  struct Case {
    std::string text;
    Count count;
    std::string left, right;
    std::optional<RunTimeError> error;
  };
  const std::string nineteen = "ABCDEFGHIJKLMNOPQRS";
  const std::vector<Case> cases{
      {"abc", 0, "", "", std::nullopt},
      {"", 0, "", "", std::nullopt},
      {"abc", 5, "abc", "abc", std::nullopt},
      {"abc", 3, "abc", "abc", std::nullopt},
      {"", 4, "", "", std::nullopt},
      {nineteen, 8, "ABCDEFGH", "LMNOPQRS", std::nullopt},
      {"abc", -1, "", "", error::illegalFunctionCall},
      {"", -1, "", "", error::illegalFunctionCall},
      {"abc", -32768, "", "", error::illegalFunctionCall},
  };
  for (const Case& c : cases) {
    const Text text = stored(c.text);
    Text left = constant("unchanged");
    EXPECT_EQ(errorOf([&] { assign(left, leftText(text, c.count)); }), c.error) << c.text;
    Text right = constant("unchanged");
    EXPECT_EQ(errorOf([&] { assign(right, rightText(text, c.count)); }), c.error) << c.text;
    if (c.error) {
      EXPECT_EQ(left.bytes(), "unchanged") << "the destination keeps its text";
    } else {
      EXPECT_EQ(left.bytes(), c.left) << c.text << " " << c.count;
      EXPECT_EQ(right.bytes(), c.right) << c.text << " " << c.count;
    }
  }
}

TEST_F(TextTest, TrimmingRemovesBlanksOnly) {
  struct Case {
    std::string text, trimmedLeft, trimmedRight, both;
  };
  const std::vector<Case> cases{
      {"", "", "", ""},
      {"    ", "", "", ""},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"word\t", "word\t", "word\t", "word\t"},
      {"\tword ", "\tword ", "\tword", "\tword"},
      {"abc", "abc", "abc", "abc"},
  };
  for (const Case& c : cases) {
    const Text text = stored(c.text);
    EXPECT_EQ(trimLeft(text).bytes(), c.trimmedLeft) << "[" << c.text << "]";
    EXPECT_EQ(trimRight(text).bytes(), c.trimmedRight) << "[" << c.text << "]";
    EXPECT_EQ(trimLeft(trimRight(text)).bytes(), c.both) << "[" << c.text << "]";
  }
}

TEST_F(TextTest, SameTextComparesEveryByte) {
  EXPECT_TRUE(sameText(Text(), Text()));
  EXPECT_TRUE(sameText(stored("JOE "), constant("JOE ")));
  EXPECT_FALSE(sameText(stored("JOE"), stored("JOE ")));
  EXPECT_FALSE(sameText(stored("joe"), stored("JOE")));
}

TEST_F(TextTest, RepeatChar) {
  struct Case {
    Count count;
    std::string text, result;
    std::optional<RunTimeError> error;
  };
  const std::vector<Case> cases{
      {80, "*", std::string(80, '*'), std::nullopt},
      {3, "-=", "---", std::nullopt},
      {0, "*", "", std::nullopt},
      {0, "", "", error::illegalFunctionCall},
      {5, "", "", error::illegalFunctionCall},
      {-1, "*", "", error::illegalFunctionCall},
  };
  for (const Case& c : cases) {
    Text result;
    EXPECT_EQ(errorOf([&] { assign(result, repeatChar(c.count, stored(c.text))); }), c.error);
    EXPECT_EQ(result.bytes(), c.result);
  }
}

TEST_F(TextTest, JoinTextChecksLengthBeforeRoom) {
  struct Case {
    std::size_t left, right;
    std::optional<RunTimeError> error;
  };
  const std::vector<Case> cases{
      {0, 0, std::nullopt},
      {3, 4, std::nullopt},
      {16384, 16384, error::illegalFunctionCall},  // 32,768 bytes: too long
      {16383, 16384, error::outOfStringSpace},     // allowed length, but no room beside operands
      {32767, 1, error::illegalFunctionCall},
  };
  for (const Case& c : cases) {
    resetRunTimeRecords();
    std::optional<RunTimeError> error;
    {
      const Text left(std::string(c.left, 'a'));
      const Text right(std::string(c.right, 'b'));
      Text joined;
      error = errorOf([&] { assign(joined, joinText(left, right)); });
      if (!error) {
        EXPECT_EQ(joined.size(), c.left + c.right);
      }
    }
    EXPECT_EQ(error, c.error) << c.left << " + " << c.right;
  }
}

TEST_F(TextTest, ToCountRoundsHalvesToEven) {
  struct Case {
    Number value;
    std::optional<Count> count;
  };
  const Number infinity = std::numeric_limits<Number>::infinity();
  const std::vector<Case> cases{
      {0.0f, 0},
      {2.5f, 2},
      {3.5f, 4},
      {-2.5f, -2},
      {-0.5f, 0},
      {1.4f, 1},
      {-1.6f, -2},
      {32767.0f, 32767},
      {-32768.0f, -32768},
      {32767.5f, std::nullopt},
      {32768.0f, std::nullopt},
      {-32768.5f, -32768},
      {-32769.0f, std::nullopt},
      {infinity, std::nullopt},
      {-infinity, std::nullopt},
      {std::nanf(""), std::nullopt},
      {-std::nanf(""), std::nullopt},
      {std::nextafter(32767.5f, 0.0f), 32767},
      {std::nextafter(-32768.5f, -infinity), std::nullopt},
      {-32767.5f, -32768},
  };
  for (const Case& c : cases) {
    Count count = 0;
    const std::optional<RunTimeError> error = errorOf([&] { count = toCount(c.value); });
    if (c.count) {
      EXPECT_EQ(error, std::nullopt) << c.value;
      EXPECT_EQ(count, *c.count) << c.value;
    } else {
      EXPECT_EQ(error, error::overflow) << c.value;
    }
  }
}

TEST_F(TextTest, AssignmentPlacesTheCopyBeforeReleasingTheOldText) {
  // Two texts of 28,000 bytes fill the store (28,002 each); a copy of one into the other's
  // variable needs room while the old text is still held.
  Text a(std::string(28000, 'a'));
  Text b(std::string(28000, 'b'));
  EXPECT_EQ(errorOf([&] { assign(b, a); }), error::outOfStringSpace);
  EXPECT_EQ(b.bytes().front(), 'b') << "the destination keeps its text";
  // Assigning an operation's result stores nothing further: the destination takes it over.
  Text c;
  assign(c, std::move(a));
  EXPECT_EQ(textStore::used(), 2 * 28002);
}

TEST_F(TextTest, StoreHoldsAsManyTextsAsTheirRoomAllows) {
  struct Case {
    std::size_t length;
    int count;
    std::optional<RunTimeError> error;
  };
  // 60-byte texts occupy 62 bytes: 922 fit into 57,194; 40-byte texts occupy 42: 1,361 fit.
  for (const Case& c : std::vector<Case>{{60, 922, std::nullopt},
                                         {60, 923, error::outOfStringSpace},
                                         {60, 1000, error::outOfStringSpace},
                                         {40, 1000, std::nullopt}}) {
    resetRunTimeRecords();
    std::vector<Text> held;
    held.reserve(static_cast<std::size_t>(c.count));
    const Text line = constant(std::string(c.length, 'x'));
    const std::optional<RunTimeError> error = errorOf([&] {
      for (int i = 0; i < c.count; ++i) {
        held.emplace_back();
        assign(held.back(), line);
      }
    });
    EXPECT_EQ(error, c.error) << c.count << " texts of " << c.length;
  }
}

// The store's own bookkeeping: giving back more room than was ever placed is the store's fault,
// reported as such and not as a lack of room.
TEST_F(TextTest, GivingBackRoomThatWasNeverPlacedIsStringSpaceCorrupt) {
  ASSERT_TRUE(textStore::tryCharge(4));
  EXPECT_EQ(errorOf([] { textStore::release(4); }), std::nullopt);
  EXPECT_EQ(errorOf([] { textStore::release(2); }), error::stringSpaceCorrupt);
  resetRunTimeRecords();
}

// Each result of a nested chain gives its room back once the next operation has used it: the
// chain holds at most two of them at once, beside its operand (three cuts of 18,000 bytes and
// their operand would not fit).
TEST_F(TextTest, NestedResultsAreReleasedOnceUsed) {
  const Text name(std::string(18000, 'N') + "  ");
  Text cut;
  EXPECT_EQ(errorOf([&] { assign(cut, trimLeft(trimRight(leftText(name, 18001)))); }),
            std::nullopt);
  EXPECT_EQ(cut.bytes(), std::string(18000, 'N'));
  EXPECT_EQ(textStore::used(), roomFor(18002) + roomFor(18000));
}

TEST_F(TextTest, FreedRoomIsNeverLostToFragmentation) {
  std::vector<Text> texts;
  for (int i = 0; i < 900; ++i) texts.emplace_back(std::string(60, 'x'));
  for (std::size_t i = 0; i < texts.size(); i += 2) assign(texts[i], Text());
  // Every other text released: the free room is one piece for the next text.
  const std::int32_t free = textStore::freeRoom();
  const std::size_t largest = static_cast<std::size_t>(free - 3) | 1;
  EXPECT_EQ(errorOf([&] { Text big(std::string(largest, 'y')); }), std::nullopt);
}

// Lengths on both sides of the bytes a text holds inside itself, so that copies, moves and
// assignments run between inline texts and texts with blocks of their own in every pairing.
const std::vector<std::size_t> boundaryLengths{
    0, 1, Text::inlineCapacity - 1, Text::inlineCapacity, Text::inlineCapacity + 1, 300};

std::string patterned(std::size_t length, char first) {
  std::string bytes(length, ' ');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(first + i % 23);
  return bytes;
}

TEST_F(TextTest, CopiesAndMovesKeepBytesAndRoomAcrossTheInlineBoundary) {
  for (const std::size_t from : boundaryLengths) {
    for (const std::size_t to : boundaryLengths) {
      const std::string source = patterned(from, 'a');
      const std::string old = patterned(to, 'A');
      const auto where = testing::Message() << from << " into " << to;
      {
        Text value(source);
        Text copy(value);
        EXPECT_EQ(copy.bytes(), source) << where;
        EXPECT_EQ(textStore::used(), 2 * roomFor(from)) << where;
        Text destination(old);
        assign(destination, value);
        EXPECT_EQ(destination.bytes(), source) << where;
        EXPECT_EQ(value.bytes(), source) << where << ": the copied text is unchanged";
        EXPECT_EQ(textStore::used(), 3 * roomFor(from)) << where;
        Text moved(std::move(copy));
        EXPECT_EQ(moved.bytes(), source) << where;
        EXPECT_TRUE(copy.empty()) << where;
        EXPECT_EQ(copy.room(), 0) << where;
        Text target(old);
        target = std::move(moved);
        EXPECT_EQ(target.bytes(), source) << where;
        EXPECT_TRUE(moved.empty()) << where;
        EXPECT_EQ(textStore::used(), 3 * roomFor(from)) << where << ": the old text released";
        assign(target, Text::stored(old));
        EXPECT_EQ(target.bytes(), old) << where;
        EXPECT_EQ(target.room(), roomFor(to)) << where;
        assign(target, Text::constant(source));
        EXPECT_EQ(target.bytes(), source) << where << ": a constant result is stored as a copy";
        EXPECT_EQ(target.room(), roomFor(from)) << where;
      }
      EXPECT_EQ(textStore::used(), 0) << where;
    }
  }
}

TEST_F(TextTest, SelfAssignmentKeepsTheTextButNeedsRoomForTheCopy) {
  for (const std::size_t length : boundaryLengths) {
    const std::string bytes = patterned(length, 'a');
    Text text(bytes);
    assign(text, text);
    EXPECT_EQ(text.bytes(), bytes) << length;
    EXPECT_EQ(textStore::used(), roomFor(length)) << length;
    Text& alias = text;  // a move of a text onto itself, as through a reference
    text = std::move(alias);
    EXPECT_EQ(text.bytes(), bytes) << length;
    EXPECT_EQ(textStore::used(), roomFor(length)) << length;
    Text literal = Text::constant(bytes);
    assign(literal, literal);
    EXPECT_EQ(literal.bytes(), bytes) << length;
    EXPECT_EQ(literal.room(), roomFor(length)) << length << ": the copy of a constant is stored";
    assign(text, Text());
    assign(literal, Text());
  }
  // The copy is placed while the text still holds its own room.
  Text big(std::string(30000, 'x'));
  EXPECT_EQ(errorOf([&] { assign(big, big); }), error::outOfStringSpace);
  EXPECT_EQ(big.bytes(), std::string(30000, 'x'));
  EXPECT_EQ(textStore::used(), roomFor(30000));
}

// The last bytes of a text assigned back to it, to another text, or to nothing: the bytes
// are right, and the store holds the room of what each destination holds and nothing else.
TEST_F(TextTest, RightTextAssignedBackToItsTextOrElsewhere) {
  for (const std::size_t length : boundaryLengths) {
    const std::string bytes = patterned(length, 'a');
    for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, length / 2, length}) {
      if (kept > length) continue;
      const Count count = static_cast<Count>(kept);
      const std::string last = bytes.substr(length - kept);
      Text own(bytes);
      assign(own, rightText(own, count));
      EXPECT_EQ(own.bytes(), last) << length << " " << kept;
      EXPECT_EQ(textStore::used(), roomFor(kept)) << length << " " << kept;
      Text other(patterned(length + 1, 'b'));
      const Text source(bytes);
      assign(other, rightText(source, count));
      EXPECT_EQ(other.bytes(), last) << length << " " << kept;
      EXPECT_EQ(textStore::used(), roomFor(kept) * 2 + roomFor(length)) << length << " " << kept;
      EXPECT_EQ(rightText(source, count).room(), roomFor(kept));
      EXPECT_EQ(textStore::used(), roomFor(kept) * 2 + roomFor(length)) << length << " " << kept;
    }
  }
}

// Parts of every length up to past four groups, assigned to another text and back to their own
// text from its first byte (a copy onto themselves) or a few bytes on (onto bytes not yet read
// when the shift is short): a group that is copied twice, or not at all, at the end of the
// first, second, third or fourth group shows as a wrong byte or a wrong length.
TEST_F(TextTest, PartsOfEveryLengthCopiedGroupByGroup) {
  for (std::size_t length = 0; length <= 5 * sizeof(ByteGroup) + 1; ++length) {
    for (const std::size_t shift :
         {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}}) {
      const std::string bytes = patterned(length + shift, 'a');
      const std::string last = bytes.substr(shift);
      const auto where = testing::Message() << length << " after " << shift;
      const Count count = static_cast<Count>(length);
      Text other(patterned(3, 'A'));
      const Text source(bytes);
      assign(other, rightText(source, count));
      EXPECT_EQ(other.bytes(), last) << where;
      Text own(bytes);
      assign(own, rightText(own, count));
      EXPECT_EQ(own.bytes(), last) << where;
    }
  }
}

TEST_F(TextTest, OperationResultsAcrossTheInlineBoundary) {
  for (const std::size_t length : boundaryLengths) {
    const std::string bytes = patterned(length, 'a');
    const Text text(bytes);
    const Count count = static_cast<Count>(length);
    EXPECT_EQ(leftText(text, count).bytes(), bytes) << length;
    EXPECT_EQ(rightText(text, count).bytes(), bytes) << length;
    EXPECT_EQ(trimLeft(joinText(Text::constant("  "), text)).bytes(), bytes) << length;
    const Text joined = joinText(text, text);
    EXPECT_EQ(joined.bytes(), bytes + bytes) << length;
    EXPECT_EQ(joined.room(), roomFor(2 * length)) << length;
    if (length > 0) {
      EXPECT_EQ(repeatChar(count, text).bytes(), std::string(length, 'a')) << length;
    }
  }
}

// The bytes are compared a group at a time: a difference in the first or the last byte of texts
// that end before, at and after a group's end, and equal texts whose bytes past the end differ
// (a text cut back in place keeps its old bytes there).
TEST_F(TextTest, SameTextAtTheEndsOfGroups) {
  for (const std::size_t length : {1, 15, 16, 17, 31, 32, 33, 96, 97, 300}) {
    const std::string bytes = patterned(length, 'a');
    const Text text(bytes);
    Text cutBack(bytes + "tail of other bytes");
    assign(cutBack, leftText(cutBack, static_cast<Count>(length)));
    EXPECT_TRUE(sameText(text, cutBack)) << length;
    EXPECT_TRUE(sameText(cutBack, text)) << length;
    for (const std::size_t at : {std::size_t{0}, length - 1}) {
      std::string other = bytes;
      other[at] = '#';
      EXPECT_FALSE(sameText(text, Text(other))) << length << " at " << at;
    }
  }
}

TEST_F(TextTest, ToCountAtTheEdgesOfItsRange) {
  struct Case {
    Number value;
    std::optional<Count> count;
  };
  const std::vector<Case> cases{
      {std::nextafter(32767.5f, 0.0f), 32767},
      {std::nextafter(-32768.5f, 0.0f), -32768},
      {std::nextafter(-32768.5f, -40000.0f), std::nullopt},
      {32766.5f, 32766},
      {-32767.5f, -32768},
      {0.5f, 0},
      {1.5f, 2},
      {-0.0f, 0},
      {std::numeric_limits<Number>::max(), std::nullopt},
      {std::numeric_limits<Number>::lowest(), std::nullopt},
  };
  for (const Case& c : cases) {
    Count count = 0;
    const std::optional<RunTimeError> error = errorOf([&] { count = toCount(c.value); });
    EXPECT_EQ(error, c.count ? std::nullopt : std::optional(error::overflow)) << c.value;
    if (c.count) {
      EXPECT_EQ(count, *c.count) << c.value;
    }
  }
}

// A trimmed or cut text assigned back to its own variable, or handed on as a text of its own:
// its bytes move to the front sixteen at a time, so lengths and cuts around those groups and
// around the inline boundary; the store holds the room of what the variables hold and nothing
// else.
TEST_F(TextTest, PartsAssignedBackToTheirTextOrHandedOnAsTexts) {
  struct Case {
    std::size_t leading, kept, trailing;
  };
  const std::vector<Case> cases{
      {0, 0, 0},   {3, 0, 4},  {1, 15, 1}, {1, 16, 0}, {0, 16, 16}, {17, 17, 1},
      {16, 33, 2}, {2, 94, 0}, {1, 95, 1}, {0, 96, 1}, {1, 96, 0},  {5, 200, 3},
  };
  for (const Case& c : cases) {
    const std::string kept = patterned(c.kept, 'a');
    const std::string bytes = std::string(c.leading, ' ') + kept + std::string(c.trailing, ' ');
    const auto where = testing::Message() << c.leading << "+" << c.kept << "+" << c.trailing;
    Text own(bytes);
    assign(own, trimLeft(trimRight(own)));
    EXPECT_EQ(own.bytes(), kept) << where;
    EXPECT_EQ(textStore::used(), roomFor(c.kept)) << where;
    const Count half = static_cast<Count>(c.kept / 2);
    assign(own, leftText(own, half));
    EXPECT_EQ(own.bytes(), kept.substr(0, c.kept / 2)) << where;
    EXPECT_EQ(textStore::used(), roomFor(c.kept / 2)) << where;
    const Text source(bytes);
    Text joined;
    assign(joined, joinText(trimLeft(source), rightText(source, half)));
    const std::string withoutLeading = c.kept == 0 ? "" : bytes.substr(c.leading);
    EXPECT_EQ(joined.bytes(), withoutLeading + bytes.substr(bytes.size() - c.kept / 2)) << where;
    EXPECT_EQ(textStore::used(), roomFor(c.kept / 2) + roomFor(bytes.size()) + joined.room())
        << where;
  }
}

// A join assigned to a text that is one of its own operands, to one that holds a block, or to a
// fresh one, with lengths on both sides of the inline boundary and chains of three and four
// operands: its bytes are copied once, and the store holds the room of what the texts hold.
// A join assigned to its first operand copies that operand onto itself; one that also has the
// destination as a later operand must not read bytes the copy has already overwritten.
TEST_F(TextTest, JoinsOfATextWithItselfAssignedToIt) {
  for (const std::size_t length : {0, 1, 15, 16, 17, 31, 32, 47, 48, 49}) {
    const std::string bytes = patterned(length, 'a');
    Text text(bytes);
    assign(text, joinText(text, text));
    EXPECT_EQ(text.bytes(), bytes + bytes) << length;
    EXPECT_EQ(textStore::used(), roomFor(2 * length)) << length;
    Text shorter(bytes);
    assign(shorter, joinText(joinText(shorter, Text::constant("-")), shorter));
    EXPECT_EQ(shorter.bytes(), bytes + "-" + bytes) << length;
    EXPECT_EQ(shorter.room(), roomFor(2 * length + 1)) << length;
  }
}

TEST_F(TextTest, JoinsAssignedToTheirOwnOperandsOrElsewhere) {
  enum class Into { fresh, left, right, block };
  struct Case {
    std::size_t left, right;
    Into into;
  };
  const std::vector<Case> cases{
      {0, 0, Into::fresh},   {12, 1, Into::fresh},  {15, 17, Into::left}, {40, 56, Into::right},
      {48, 49, Into::left},  {1, 95, Into::block},  {96, 0, Into::right}, {200, 3, Into::fresh},
      {16, 16, Into::block}, {30, 40, Into::right},
  };
  for (const Case& c : cases) {
    const auto where = testing::Message()
                       << c.left << "+" << c.right << " into " << static_cast<int>(c.into);
    const std::string leftBytes = patterned(c.left, 'a');
    const std::string rightBytes = patterned(c.right, 'A');
    Text left(leftBytes);
    Text right(rightBytes);
    Text other(patterned(Text::inlineCapacity + 10, '0'));
    Text fresh;
    Text& destination = c.into == Into::left    ? left
                        : c.into == Into::right ? right
                        : c.into == Into::block ? other
                                                : fresh;
    assign(destination, joinText(left, right));
    EXPECT_EQ(destination.bytes(), leftBytes + rightBytes) << where;
    const std::int32_t others = (c.into == Into::left ? 0 : roomFor(c.left)) +
                                (c.into == Into::right ? 0 : roomFor(c.right)) +
                                (c.into == Into::block ? 0 : other.room());
    EXPECT_EQ(textStore::used(), others + roomFor(c.left + c.right)) << where;
    Text chain;
    assign(chain, joinText(joinText(joinText(destination, Text::constant(" ")), right), left));
    const std::string chained = std::string(destination.bytes()) + " " +
                                std::string(right.bytes()) + std::string(left.bytes());
    EXPECT_EQ(chain.bytes(), chained) << where;
    EXPECT_EQ(chain.room(), roomFor(chain.size())) << where;
    EXPECT_EQ(textStore::used(), others + roomFor(c.left + c.right) + chain.room()) << where;
  }
}

// A constant says it is one: it occupies nothing and brings the probe that a search for it reads.
// Whatever becomes of it by an assignment (of a part of its own bytes, a copy, itself) or a
// clear is a stored text, and a search for that text reads no probe; a move hands the kind on.
TEST_F(TextTest, AConstantIsAKindOfTextOfItsOwn) {
  EXPECT_FALSE(constant("").isConstant()) << "the empty constant is the empty text";
  EXPECT_FALSE(stored("abc").isConstant());
  const Text subject = stored("xxdefxabc");
  Text literal = constant("abcdef");
  ASSERT_TRUE(literal.isConstant());
  assign(literal, rightText(literal, 3));
  EXPECT_FALSE(literal.isConstant());
  EXPECT_EQ(literal.room(), roomFor(3));
  EXPECT_EQ(findText(subject, literal), 3);
  Text copied = constant("abc");
  assign(copied, copied);
  EXPECT_FALSE(copied.isConstant());
  EXPECT_EQ(copied.room(), roomFor(3));
  EXPECT_EQ(findText(subject, copied), 7);
  Text source = constant("xa");
  Text moved(std::move(source));
  EXPECT_TRUE(moved.isConstant());
  EXPECT_FALSE(source.isConstant());
  EXPECT_EQ(findText(subject, moved), 6);
  moved.clear();
  EXPECT_FALSE(moved.isConstant());
  Text joined = constant("de");
  assign(joined, joinText(Text(), stored("fx")));
  EXPECT_FALSE(joined.isConstant());
  EXPECT_EQ(findText(subject, joined), 5);
  EXPECT_EQ(textStore::used(), subject.room() + literal.room() + copied.room() + joined.room());
}

// What the types cannot keep out, a build with assertions catches: a result used after its
// operand changed, as by a callee that is handed the result and changes the operand first.
TEST(TextResultDeathTest, AResultUsedAfterItsOperandChangedStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  const auto partAfterClear = [] {
    resetRunTimeRecords();
    Text text(std::string(150, 'a'));
    const auto clearThenRead = [&text](TextPart part) {
      text.clear();
      return part.bytes().size();
    };
    static_cast<void>(clearThenRead(leftText(text, 100)));
  };
  EXPECT_DEATH(partAfterClear(), "outlived its operand");
  const auto joinAfterAssign = [] {
    resetRunTimeRecords();
    Text left(std::string(20, 'l'));
    const Text right(std::string(20, 'r'));
    const auto assignThenMeasure = [&left](JoinedText<2> joined) {
      assign(left, Text::constant("x"));
      return joined.size();
    };
    static_cast<void>(assignThenMeasure(joinText(left, right)));
  };
  EXPECT_DEATH(joinAfterAssign(), "outlived its operand");
#endif
}

}  // namespace
}  // namespace kb
