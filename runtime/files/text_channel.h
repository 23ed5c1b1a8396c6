// The channels of the text files: the file-number table, opening, the 512-byte block through
// which every byte passes (handed to the reader a block at a time, from a regular file fetched
// many blocks per call; written a block at a time, to a regular file many blocks per call),
// writing lines and closing. Reading fields is the field reader's job (field_reader.h).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/errors/call_site.h"
#include "runtime/files/write_gather.h"
#include "runtime/text/byte_group.h"
#include "runtime/text/group_copy.h"
#include "runtime/text/text.h"

namespace kb {

enum class ChannelMode { reading, writing };

inline constexpr int channelBufferSize = 512;
// Bytes after the block that may be read, and written, by the copies and searches that take
// sixteen bytes at a time: never file data, never written to the file.
inline constexpr int channelBufferSlack = 16;
// The byte a reading channel keeps just after the data in its buffer: a NUL, which ends a run
// of ordinary bytes under every field rule, so a search for the end of a run needs no test of
// where the data ends until it has found one.
inline constexpr char dataEndMark = '\0';
// A reading channel on a regular file fetches this many bytes, whole blocks, in one read call and
// hands them out a block at a time, exactly as if each block had been read by a call of its own;
// any other kind of file (a FIFO, a socket) is read a block per call, so that nothing past the
// end of the data is taken from it.
inline constexpr std::size_t regularFileReadSize = 128 * 1024;
static_assert(regularFileReadSize % channelBufferSize == 0);
inline constexpr int firstFileNumber = 1;
inline constexpr int lastFileNumber = 255;

struct TextChannel {
  std::uint8_t number = 0;
  ChannelMode mode = ChannelMode::reading;
  int handle = -1;
  std::array<char, channelBufferSize + channelBufferSlack> buffer{};
  std::uint16_t filled = 0;  // reading: bytes of buffer that hold file data, dataEndMark after
  std::uint16_t cursor = 0;  // reading: next byte to hand out; writing: bytes waiting
  bool moreData = false;     // reading: cleared for good at the end of the data; never set
                             // for writing
  bool cutPending = false;   // writing: cleared once the file has been cut to length zero
  std::string fullPath;
  std::int32_t room = 0;  // what the channel occupies in the text store
  // Reading a regular file: the bytes the last read call delivered, kept outside the text store
  // (the channel's room is its block's), handed out into buffer a block at a time. Made when the
  // channel is opened; a channel without it (any other file, or no memory for it) reads a block
  // per call.
  std::unique_ptr<char[]> fetched;
  std::uint32_t fetchedAt = 0;   // the next of them to hand out
  std::uint32_t fetchedEnd = 0;  // how many the read call delivered
  // Reading: the look at the file's first line end (line_end_look.h), and the name the file was
  // opened by, which the finding names.
  bool firstLineEndSeen = false;
  char byteBeforeLook = 0;  // the last byte looked at, for an LF that begins the next delivery
  std::string givenName;
  // Writing a regular file while no other channel writes: the full blocks kept to be written many
  // in one call (write_gather.h), outside the text store like `fetched`. A channel without it
  // (any other file, a second writing channel, or no memory for it) writes a block per call.
  std::unique_ptr<WriteGather> gather;
};

// The copies and searches take a group of sixteen bytes past the block's data or a line's end.
static_assert(channelBufferSlack >= static_cast<int>(sizeof(ByteGroup)));

// What a channel's fields hold, asserted on the paths that rely on it: the cursor within its
// block (a reading channel's within the bytes read, with the data-end mark after them), and the
// fields of the other mode left as the open made them.
inline bool channelStateHolds(const TextChannel& channel) {
  if (channel.mode == ChannelMode::writing) {
    return channel.cursor <= channelBufferSize && channel.filled == 0 && !channel.moreData &&
           !channel.fetched && channel.fetchedEnd == 0;
  }
  return channel.cursor <= channel.filled && channel.filled <= channelBufferSize &&
         channel.buffer[channel.filled] == dataEndMark && !channel.cutPending &&
         channel.fetchedAt <= channel.fetchedEnd && channel.fetchedEnd <= regularFileReadSize &&
         (channel.fetched || channel.fetchedEnd == 0);
}

// Room a channel with a full path of `pathLength` bytes takes from the text store.
constexpr std::int32_t channelRoom(std::size_t pathLength) {
  return static_cast<std::int32_t>(((541 + pathLength) & ~std::size_t{1}) + 4);
}

// Mode codes of the numeric open form.
inline constexpr int modeCodeInput = 1;
inline constexpr int modeCodeOutput = 2;
// The buffer size that asks for the default (512 bytes).
inline constexpr int defaultBufferSize = -1;

// deviceUnavailable for a character or block device. A symbolic link of another user's is
// followed only to a file of that user's, as for an output: pathFileAccessError otherwise.
void openForInput(int number, const Text& name, CallSite site = CallSite::here());
// fileAlreadyOpen when the name is open on a channel by the same full path, or when the
// file opened (told by its device and inode) is open on a channel, has been opened for reading
// since the files were last all closed, or is the file that the name of such a file names now: a
// file the program reads is never cut by it. A symbolic link of another user's is followed only
// to a file of that user's: pathFileAccessError otherwise. permissionDenied when another run
// holds the lock of the output's folder (folder_lock.h).
void openForOutput(int number, const Text& name, CallSite site = CallSite::here());
// The open form with a mode code (1 input, 2 output; badFileMode for any other).
void openFile(int modeCode, int number, const Text& name, int bufferSize,
              CallSite site = CallSite::here());

// Writes the waiting block and closes. A number that is not bound is ignored.
void closeChannel(int number, CallSite site = CallSite::here());
// Closes every bound channel and forgets the files read (program end).
void closeAll(CallSite site = CallSite::here());
// The table as at program start: no channel bound (the handles of bound ones are not closed),
// no file read and no folder locked (resetRunTimeRecords).
void resetChannelTable();

// Writes the blocks that a channel has gathered, before an act that can be seen (held_output.h);
// the failure of one is raised at the statement that filled that block.
void writeGatheredBlocks();
// Off: every writing channel opened from now on writes a block per call, as one on any other
// kind of file does (the tests compare the two ways on the same failures). On unless turned off;
// gives what it was.
bool gatherWritesOfRegularFiles(bool on);

// The channel bound to `number`, or nullptr: for the paths that cannot fail, the tests and the
// fuzz targets.
TextChannel* channelBoundTo(int number);

// What the inline paths of atEnd, readField and writeLine look at: for each file number the
// channel bound to it, or for one that is not bound a channel with no data that is not writing,
// so that their tests fail as for a channel they do not take, without a test of their own, and
// the checked paths raise the error. The unbound channel is never written.
namespace channelTable {
extern TextChannel unboundChannel;
extern std::array<TextChannel*, lastFileNumber + 1> inlineView;
}  // namespace channelTable

// The channel bound to `number`, or the unbound channel.
inline TextChannel& channelForInlinePath(int number) {
  return number >= firstFileNumber && number <= lastFileNumber
             ? *channelTable::inlineView[static_cast<std::size_t>(number)]
             : channelTable::unboundChannel;
}

// The channel bound to `number`; badFileNameOrNumber when there is none.
TextChannel& boundChannel(int number);

// writeLine with its checks and the block writes, each of which can fail.
void writeLineChecked(int number, const Text& text, CallSite site);

// The text's bytes unchanged, then CR LF. A line that fits into the waiting block of a writing
// channel cannot fail (no block is written on the way): it is kept inline and needs no
// statement record.
[[gnu::always_inline]] inline void writeLine(int number, const Text& text,
                                             CallSite site = CallSite::here()) {
  TextChannel& channel = channelForInlinePath(number);
  const std::string_view bytes = text.bytes();
  // Kept in a local: a store into the block could otherwise be the cursor's bytes.
  const std::size_t cursor = channel.cursor;
  if (channel.mode == ChannelMode::writing && bytes.size() + 2 <= channelBufferSize - cursor) {
    char* const end = channel.buffer.data() + cursor;
    // The line ends within the block: the copy's last group reaches at most into the slack.
    assert(cursor + bytes.size() + 2 <= channelBufferSize);
    copyGroups(end, bytes);
    end[bytes.size()] = '\r';
    end[bytes.size() + 1] = '\n';
    channel.cursor = static_cast<std::uint16_t>(cursor + bytes.size() + 2);
    assert(channelStateHolds(channel));
    return;
  }
  writeLineChecked(number, text, site);
}

// writeLine of a join with its checks: the line is the parts' bytes in order.
void writeLineChecked(int number, std::span<const std::string_view> parts, CallSite site);

// A join written as a line: its bytes go straight from its operands into the waiting block, as
// those of a text would; the join gives its room back at the end of its statement, as a text
// made of it would.
template <std::size_t operandCount>
[[gnu::always_inline]] inline void writeLine(int number, JoinedText<operandCount> joined,
                                             CallSite site = CallSite::here()) {
  TextChannel& channel = channelForInlinePath(number);
  const std::size_t size = joined.size();
  const std::size_t cursor = channel.cursor;
  if (channel.mode == ChannelMode::writing && size + 2 <= channelBufferSize - cursor) {
    char* const end = channel.buffer.data() + cursor;
    assert(cursor + size + 2 <= channelBufferSize);
    joined.copyBytesTo(end);
    end[size] = '\r';
    end[size + 1] = '\n';
    channel.cursor = static_cast<std::uint16_t>(cursor + size + 2);
    return;
  }
  const std::array<std::string_view, operandCount> parts = joined.parts();
  writeLineChecked(number, parts, site);
}

// What readByte gives at the end of the data.
inline constexpr int endOfData = -1;
// Reads the next block into the buffer of a reading channel whose block is used up (more data,
// the cursor at the bytes read): true when it brought bytes, the cursor then at the first; false
// at the end of the file, which ends the data for good. A Ctrl-Z it brings is left for readByte.
// On a regular file the block comes from the bytes one read call fetched for many blocks; when
// they are used up, the next call is made here, and its failure is raised at this block, the
// first it was to deliver (a read that meets a failure after some bytes delivers those, so the
// failure comes from the next call, made at the block where a call per block would meet it).
bool readNextBlock(TextChannel& channel);
// The next byte of the data (0 to 255), or endOfData. A block is read when the buffer is used
// up; a Ctrl-Z stays where it is and ends the data for good.
int readByte(TextChannel& channel);
// Steps the cursor back onto the byte just read.
inline void putBack(TextChannel& channel) {
  assert(channel.cursor > 0);
  --channel.cursor;
}

}  // namespace kb
