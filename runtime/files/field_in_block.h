// The field reader's path for an unquoted field that lies whole in its channel's block, and the
// stop bytes of the field rules that it shares with the byte-by-byte reader. Kept inline, so that
// the passes' loops take such a field, nearly every one, without a call.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "runtime/files/text_channel.h"
#include "runtime/text/byte_group.h"

namespace kb::fieldRules {

// A field that reaches this length seeks room for its collected bytes.
inline constexpr std::size_t pieceSize = 255;
inline constexpr char blank = ' ';
inline constexpr char tab = '\t';
inline constexpr char quote = '"';
inline constexpr char comma = ',';
inline constexpr char carriageReturn = '\r';
inline constexpr char lineFeed = '\n';
inline constexpr char ctrlZ = 0x1a;

// The bytes that end a run of ordinary bytes, each then handled on its own by the field rules:
// control bytes and one mark, the comma or the quote. A Ctrl-Z is among them everywhere, so that
// a run never reaches past the end of the data, and so is a NUL, the mark after the bytes read.
struct StopBytes {
  std::array<bool, 256> isStop{};
  // The mark with its 0x20 bit cleared. A byte XORed with it is 0x20 or less exactly when it is
  // the mark (which becomes 0x20) or a control byte (which stays one), for a mark from 0x20 to
  // 0x3f: one compare then finds both.
  unsigned char candidateKey = 0;
};

constexpr StopBytes stopBytesOf(char mark, std::string_view controls) {
  StopBytes stops;
  stops.isStop[static_cast<unsigned char>(mark)] = true;
  for (const char byte : controls) stops.isStop[static_cast<unsigned char>(byte)] = true;
  stops.candidateKey = static_cast<unsigned char>(mark ^ 0x20);
  return stops;
}

inline constexpr StopBytes unquotedStops = stopBytesOf(comma, std::string_view("\r\n\0\x1a", 4));
inline constexpr StopBytes quotedStops = stopBytesOf(quote, std::string_view("\0\x1a", 2));
static_assert(unquotedStops.candidateKey < 0x20 && quotedStops.candidateKey < 0x20);

// The bytes among sixteen that may be stop bytes: the mark and the control bytes. The unsigned
// test (byte ^ key) <= 0x20 is made as a signed one on the bytes with their top bit flipped as
// well, which one compare with no copy of its operand makes.
inline unsigned candidateStops(ByteGroup group, const StopBytes& stops) {
  using SignedGroup = signed char __attribute__((vector_size(16)));
  constexpr signed char highestCandidate = static_cast<signed char>(0x20 ^ 0x80);
  const SignedGroup flipped =
      std::bit_cast<SignedGroup>(group ^ static_cast<unsigned char>(stops.candidateKey ^ 0x80));
  return matchBits(std::bit_cast<ByteGroup>(flipped <= highestCandidate));
}

// The first candidate stop byte from the group at `from` on, whose candidates are `candidates`:
// `from` and `candidates` are left at its group. There is always one: the mark after the data,
// at the latest.
inline std::size_t firstCandidate(const char* block, std::size_t& from, unsigned& candidates,
                                  const StopBytes& stops) {
  while (candidates == 0) {
    from += sizeof(ByteGroup);
    candidates = candidateStops(groupAt(block + from), stops);
  }
  return from + static_cast<std::size_t>(std::countr_zero(candidates));
}

// The first stop byte from the group at `from` on, whose candidates are `candidates`. Sixteen
// bytes are looked at once; a control byte that is no stop byte (a tab, say, which is rare) is
// passed over by itself. There is always one: the mark after the data, at the latest.
inline std::size_t firstStop(const char* block, std::size_t from, unsigned candidates,
                             const StopBytes& stops) {
  for (;;) {
    const std::size_t at = firstCandidate(block, from, candidates, stops);
    if (stops.isStop[static_cast<unsigned char>(block[at])]) return at;
    candidates &= candidates - 1;
  }
}

// An unquoted field that lies whole inside the block: where its value begins and ends, and
// where the next read begins.
struct FieldInBlock {
  std::size_t valueStart = 0;
  std::size_t valueEnd = 0;
  std::uint16_t next = 0;
};

// What fieldInBlock leaves in its restInBlock for a field whose rest in the block the
// byte-by-byte rules would not take whole as it stands.
inline constexpr std::size_t noRestInBlock = ~std::size_t{0};

// Two bytes as one number, the first in the low byte: a CR LF is lineEndPair.
inline std::uint16_t bytePairAt(const char* bytes) {
  std::uint16_t pair;
  std::memcpy(&pair, bytes, sizeof pair);
  return pair;
}
inline constexpr std::uint16_t lineEndPair =
    static_cast<std::uint16_t>(carriageReturn | lineFeed << 8);

// Where the next read begins after the stop byte of an unquoted field at `stop`: past a comma,
// or past a CR and the LF after it, or just past a CR whose next byte is in the block and is no
// LF. Zero for the other stop bytes (a NUL, which is dropped, an LF, a Ctrl-Z, the mark after
// the data) and for a CR whose next byte is still to be read: the byte-by-byte rules take those.
// A Ctrl-Z after the CR is left under the cursor, where those rules leave it too. The byte after
// a stop byte may always be read (the mark after the data, at the latest, or the slack), so a
// CR LF is found in one compare (docs/speed.md, Files).
inline std::size_t nextAfterStop(const TextChannel& channel, std::size_t stop) {
  const char* const block = channel.buffer.data();
  const std::size_t next = stop + 1;
  if (bytePairAt(block + stop) == lineEndPair) return next + 1;
  if (block[stop] == comma) return next;
  if (block[stop] != carriageReturn) return 0;
  return next == channel.filled ? 0 : next;
}

// The first stop byte from the cursor on, within the bytes already read.
inline std::size_t stopFromCursor(const TextChannel& channel, const StopBytes& stops) {
  const char* const block = channel.buffer.data();
  const std::size_t cursor = channel.cursor;
  return firstStop(block, cursor, candidateStops(groupAt(block + cursor), stops), stops);
}

// The unquoted field at the cursor when the block holds all of it and all that the field rules
// look at after it: no quote after its leading blanks and tabs; it ends where nextAfterStop
// gives a next read, and what collecting it takes (its bytes from the first that is no blank,
// leading tabs included) is shorter than a piece, so collecting it seeks no room. Then no
// byte of it is dropped and nothing is read from the file, and its value is taken straight from
// the block. Anything else is left to the byte-by-byte rules (nothing when it is not found
// here). The bytes are looked at once: the first group gives the leading blanks and the first
// candidate stops.
// When the field's bytes from its first that is no blank on run to the block's end, hold no
// stop byte, are shorter than a piece and begin with no quote after blanks and tabs, where they
// begin is left in `restInBlock` (else noRestInBlock): the byte-by-byte rules would collect them
// as they stand and read the next block, so its reader need not look at them again.
[[gnu::always_inline]] inline std::optional<FieldInBlock> fieldInBlock(const TextChannel& channel,
                                                                       std::size_t& restInBlock) {
  if (!channel.moreData) return std::nullopt;
  // The search stops at the data-end mark at the latest, its groups reaching into the slack.
  assert(channelStateHolds(channel));
  const char* const block = channel.buffer.data();
  const std::size_t cursor = channel.cursor;
  const ByteGroup first = groupAt(block + cursor);
  // The blanks of the first group: the field's own start, or for a group of sixteen blanks the
  // byte after it, which the tab and blank skip below passes when it is a blank too. Adding one
  // to the blanks' bits carries through those at the start and stops at the first other byte,
  // or at the bit above the group's sixteen.
  std::size_t start = cursor + lowestSetBit(matchBits(first == blank) + 1);
  // Collecting skips blanks only: from the first other byte on, leading tabs and the blanks
  // after them are collected, and count toward a piece, though the value drops them.
  std::size_t collectedStart = start;
  // A tab, a blank and a quote are all at most the quote, so one compare passes most starts.
  if (static_cast<unsigned char>(block[start]) <= quote) [[unlikely]] {
    // Leading blanks and tabs are no part of the value either; a quote after them makes it a
    // quoted value, left to the byte-by-byte rules. Neither is a stop byte, so they end before
    // the field's stop byte (the mark after the data, at the latest).
    while (block[start] == blank) ++start;
    collectedStart = start;
    while (block[start] == tab || block[start] == blank) ++start;
    if (block[start] == quote) return std::nullopt;
  }
  // Blanks are no candidates: the group at the cursor is searched whole. The first candidate is
  // nearly always the stop byte, a CR before an LF or a comma, which give the next read at once;
  // any other goes by the stop bytes and the byte-by-byte rules' ends.
  std::size_t from = cursor;
  unsigned candidates = candidateStops(first, unquotedStops);
  std::size_t stop = firstCandidate(block, from, candidates, unquotedStops);
  std::size_t next = stop + 1;
  if (bytePairAt(block + stop) == lineEndPair) [[likely]] {
    ++next;
  } else if (block[stop] != comma) {
    stop = firstStop(block, from, candidates, unquotedStops);
    next = nextAfterStop(channel, stop);
    if (next == 0) {
      // The mark after the data: the block holds no stop byte of the field.
      if (stop == channel.filled && stop != collectedStart && stop - collectedStart < pieceSize) {
        restInBlock = collectedStart;
      }
      return std::nullopt;
    }
  }
  if (stop - collectedStart >= pieceSize) return std::nullopt;
  std::size_t valueEnd = stop;
  while (valueEnd != start && block[valueEnd - 1] == blank) --valueEnd;
  return FieldInBlock{start, valueEnd, static_cast<std::uint16_t>(next)};
}

}  // namespace kb::fieldRules
