#include "runtime/files/text_channel.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/errors/errors.h"
#include "runtime/errors/held_output.h"
#include "runtime/files/file_errors.h"
#include "runtime/files/file_in_use.h"
#include "runtime/files/file_names.h"
#include "runtime/files/folder_lock.h"
#include "runtime/files/line_end_look.h"
#include "runtime/system/long_path.h"
#include "runtime/system/system.h"

namespace kb {
namespace {

// The run-time base's record of the file numbers: the channel bound to each, index 0 unused.
std::array<std::unique_ptr<TextChannel>, lastFileNumber + 1> channels;

// Binds `number` to `channel` in the record the inline paths look at (unboundChannel for none).
void showToInlinePaths(int number, TextChannel* channel) {
  channelTable::inlineView[static_cast<std::size_t>(number)] = channel;
}

// The run-time base's record of whether writing channels on regular files gather their blocks.
bool gatheringOn = true;

constexpr char ctrlZ = 0x1A;

bool inNumberRange(int number) {
  return number >= firstFileNumber && number <= lastFileNumber;
}

// Frees the number and gives the room back. The handle is closed unless it already has been.
void release(TextChannel& channel, bool closeHandle) {
  if (closeHandle) systemInForce().close(channel.handle);
  textStore::release(channel.room);
  showToInlinePaths(channel.number, &channelTable::unboundChannel);
  channels[channel.number].reset();
}

// Opens the file at the system level by the walk of its name, under one rule for an input and an
// output: another user's link is followed only to what that user owns, or a file that the
// folder's owner planted a link to would be read into, or written over by, this run's outputs.
// The descriptor, what the file is and whether the open made it, or the run-time error of the
// refusal. A device is never read (an endless one would be read for ever), nor even opened: the
// walk looks at it first. An output's folder is locked before anything is opened or made in it.
int openHandle(ChannelMode mode, const std::string& name, struct stat& status, bool& created) {
  const bool reading = mode == ChannelMode::reading;
  FileOpening how;
  if (reading) {
    how.devicesRefused = true;
  } else {
    how.access = O_WRONLY;
    how.create = true;
    how.mode = 0666;
  }
  WalkedFile walked = openWalking(systemInForce(), name, how, reading ? nullptr : lockOutputFolder);
  if (walked.end == WalkedFile::End::notRegular) raiseRunTimeError(error::deviceUnavailable);
  if (walked.end == WalkedFile::End::refusedLink) raiseRunTimeError(error::pathFileAccessError);
  if (walked.end == WalkedFile::End::failed) {
    raiseRunTimeError(reading ? inputOpenError(walked.error, isFolder(folderOf(name)))
                              : outputOpenError(walked.error));
  }
  const int fd = walked.file.release();
  created = walked.created;
  const int cleared = systemInForce().clearNonBlocking(fd);
  const int described = cleared == 0 ? systemInForce().fileStatus(fd, status) : cleared;
  if (described != 0) {
    systemInForce().close(fd);
    raiseRunTimeError(reading ? inputOpenError(-described, true) : outputOpenError(-described));
  }
  return fd;
}

// Gives a new writing channel on a regular file its gather, when no other channel writes; with
// two writing channels, neither gathers (what is gathered was written before the open).
void setUpGathering(TextChannel& channel, const struct stat& status) {
  bool otherWriter = false;
  for (const std::unique_ptr<TextChannel>& other : channels) {
    if (other && other->mode == ChannelMode::writing) {
      otherWriter = true;
      other->gather.reset();
    }
  }
  if (otherWriter || !gatheringOn || !S_ISREG(status.st_mode)) return;
  channel.gather.reset(new (std::nothrow) WriteGather);
  nameHeldOutputWriter(writeGatheredBlocks);
}

void openChannel(ChannelMode mode, int number, const Text& name) {
  // An open can be seen (it makes a file; the file opened may be one being written).
  writeGatheredBlocks();
  const std::string given(name.bytes());
  if (given.empty()) raiseRunTimeError(error::badFileNameOrNumber);
  const bool device = namesDevice(given);
  std::string fullPath;
  if (!device) {
    checkNameBytes(given);
    fullPath = fullPathOf(given);
  }
  if (!inNumberRange(number)) raiseRunTimeError(error::badFileNameOrNumber);
  if (channels[number]) raiseRunTimeError(error::fileAlreadyOpen);
  if (device) raiseRunTimeError(error::deviceUnavailable);
  if (mode == ChannelMode::writing) {
    for (const std::unique_ptr<TextChannel>& channel : channels) {
      if (channel && channel->fullPath == fullPath) raiseRunTimeError(error::fileAlreadyOpen);
    }
  }
  struct stat status {};
  bool created = false;
  const int fd = openHandle(mode, given, status, created);
  // The file itself, as opened, whatever names were changed meanwhile; nothing has been cut yet.
  // A file this open has made is none of them, though it may have the inode number of a file
  // read and removed since.
  if (mode == ChannelMode::writing && !created && S_ISREG(status.st_mode) &&
      fileIsInUse(status, channels)) {
    systemInForce().close(fd);
    raiseRunTimeError(error::fileAlreadyOpen);
  }
  const std::int32_t room = channelRoom(fullPath.size());
  if (!textStore::tryCharge(room)) {
    systemInForce().close(fd);
    raiseRunTimeError(error::outOfMemory);
  }
  auto channel = std::make_unique<TextChannel>();
  channel->number = static_cast<std::uint8_t>(number);
  channel->mode = mode;
  channel->handle = fd;
  channel->moreData = mode == ChannelMode::reading;
  // Only a regular file can be cut; a terminal or a null device is written as it is.
  channel->cutPending = mode == ChannelMode::writing && S_ISREG(status.st_mode);
  if (mode == ChannelMode::reading) {
    // A regular file is read many blocks per call, into a buffer of its own (when there is no
    // memory for it, a block per call, as any other file).
    if (S_ISREG(status.st_mode)) {
      channel->fetched.reset(new (std::nothrow) char[regularFileReadSize]);
    }
    rememberFileRead(status, fullPath, given);
    channel->givenName = given;
  } else {
    setUpGathering(*channel, status);
  }
  channel->fullPath = std::move(fullPath);
  channel->room = room;
  channels[number] = std::move(channel);
  showToInlinePaths(number, channels[number].get());
}

// Thirty-two bytes moved together by the block copy.
using WideGroup = unsigned char __attribute__((vector_size(32)));

// Copies a whole block, 32 bytes at a time where the processor has the instructions for it
// (sixteen at a time elsewhere): half the instructions of a copy of eight bytes at a time.
[[gnu::target_clones("avx2", "default")]] void copyBlock(char* to, const char* from) {
  for (int at = 0; at < channelBufferSize; at += sizeof(WideGroup)) {
    WideGroup group;
    std::memcpy(&group, from + at, sizeof group);
    std::memcpy(to + at, &group, sizeof group);
  }
}

// Raises the failure of a block's write call that gave `accepted` (bytes, or -errno) for
// `waiting` bytes; nothing when it took them all. A full disk closes and releases the channel
// before diskFull is raised.
void raiseFailedWrite(TextChannel& channel, long accepted, std::size_t waiting) {
  const bool diskFull = accepted < 0 ? transferError(static_cast<int>(-accepted)) == error::diskFull
                                     : static_cast<std::size_t>(accepted) < waiting;
  if (diskFull) {
    release(channel, true);
    raiseRunTimeError(error::diskFull);
  }
  if (accepted < 0) raiseRunTimeError(transferError(static_cast<int>(-accepted)));
}

// Writes the channel's gathered blocks. The failure of one is raised at the statement that
// filled it, the channel left as that block's own call would have left it: what later
// statements put into the waiting block never reaches the file.
void writeChannelGathered(TextChannel& channel) {
  if (!channel.gather || channel.gather->blocks == 0) return;
  const std::optional<GatheredFailure> failure = writeGathered(channel.handle, *channel.gather);
  if (!failure) return;
  channel.cursor = 0;
  const StatementScope statement(failure->site);
  raiseFailedWrite(channel, failure->result, channelBufferSize);
}

// Writes the waiting bytes, cutting the file first when that is still pending. A block that a
// statement has filled (`filled`), on a gathering channel, is gathered instead, the cut still
// made now; any other write first writes what is gathered, so the bytes reach the file in their
// order.
void writeBlock(TextChannel& channel, bool filled = false) {
  assert(channel.mode == ChannelMode::writing && channelStateHolds(channel));
  if (channel.cutPending) {
    // The cut stays pending until it has been done: new data written over an uncut file would
    // leave the tail of its old content behind them.
    const int cut = systemInForce().cutToLengthZero(channel.handle);
    if (cut < 0) raiseRunTimeError(transferError(-cut));
    channel.cutPending = false;
  }
  if (filled && channel.gather) {
    WriteGather& gather = *channel.gather;
    copyBlock(gather.bytes.data() + gather.blocks * channelBufferSize, channel.buffer.data());
    gather.sites[gather.blocks] = currentStatement();
    ++gather.blocks;
    channel.cursor = 0;
    if (gather.blocks == gatheredBlockLimit) writeChannelGathered(channel);
    return;
  }
  writeChannelGathered(channel);
  if (channel.cursor == 0) return;
  const std::size_t waiting = channel.cursor;
  channel.cursor = 0;
  const long accepted = systemInForce().write(channel.handle, channel.buffer.data(), waiting);
  raiseFailedWrite(channel, accepted, waiting);
}

// Puts a text's bytes into the block, writing the block whenever it is full. They are copied as
// writeLine copies a line that fits: a text may be read a group past its end, and what the last
// group writes past the bytes lands in the block's unused part or its slack.
void putText(TextChannel& channel, std::string_view bytes) {
  // Kept in a local: a store into the block could otherwise be the cursor's bytes.
  std::size_t cursor = channel.cursor;
  while (!bytes.empty()) {
    if (cursor == channelBufferSize) {
      channel.cursor = static_cast<std::uint16_t>(cursor);
      writeBlock(channel, true);
      cursor = channel.cursor;
    }
    const std::size_t n = std::min(channelBufferSize - cursor, bytes.size());
    copyGroups(channel.buffer.data() + cursor, bytes.substr(0, n));
    cursor += n;
    bytes.remove_prefix(n);
  }
  channel.cursor = static_cast<std::uint16_t>(cursor);
}

// Puts CR LF, writing the block first whenever it is full. Both fit, nearly always, and are put
// at once.
void putLineEnd(TextChannel& channel) {
  const std::size_t cursor = channel.cursor;
  if (cursor + 2 <= channelBufferSize) {
    channel.buffer[cursor] = '\r';
    channel.buffer[cursor + 1] = '\n';
    channel.cursor = static_cast<std::uint16_t>(cursor + 2);
    return;
  }
  for (const char byte : {'\r', '\n'}) {
    if (channel.cursor == channelBufferSize) writeBlock(channel, true);
    channel.buffer[channel.cursor++] = byte;
  }
}

// Puts the next block of the file into the channel's buffer: how many bytes (0 at the end of the
// file), or -errno. From a regular file, a block of up to 512 bytes of what the last read call
// delivered, the next call made when they are used up; what a call delivers is handed out as the
// blocks that calls of a block each would have delivered, a short rest as a short block.
long deliverBlock(TextChannel& channel) {
  if (!channel.fetched) {
    const long delivered =
        systemInForce().read(channel.handle, channel.buffer.data(), channelBufferSize);
    if (delivered > 0 && !channel.firstLineEndSeen) {
      lookAtFirstLineEnd(channel, {channel.buffer.data(), static_cast<std::size_t>(delivered)});
    }
    return delivered;
  }
  if (channel.fetchedAt == channel.fetchedEnd) {
    const long delivered =
        systemInForce().read(channel.handle, channel.fetched.get(), regularFileReadSize);
    if (delivered <= 0) return delivered;
    channel.fetchedAt = 0;
    channel.fetchedEnd = static_cast<std::uint32_t>(delivered);
    if (!channel.firstLineEndSeen) {
      lookAtFirstLineEnd(channel, {channel.fetched.get(), static_cast<std::size_t>(delivered)});
    }
  }
  const char* const from = channel.fetched.get() + channel.fetchedAt;
  const std::uint32_t size = channel.fetchedEnd - channel.fetchedAt;
  if (size >= channelBufferSize) {
    copyBlock(channel.buffer.data(), from);
    channel.fetchedAt += channelBufferSize;
    return channelBufferSize;
  }
  std::memcpy(channel.buffer.data(), from, size);
  channel.fetchedAt = channel.fetchedEnd;
  return size;
}

// readNextBlock for any block but a whole one already fetched: a read call may be made, and
// its failure raised. Out of line, to keep the common case small (docs/speed.md, Files).
[[gnu::noinline]] bool readBlockFromFile(TextChannel& channel) {
  const long delivered = deliverBlock(channel);
  if (delivered < 0) raiseRunTimeError(transferError(static_cast<int>(-delivered)));
  if (delivered == 0) {
    channel.moreData = false;
    return false;
  }
  channel.filled = static_cast<std::uint16_t>(delivered);
  channel.cursor = 0;
  channel.buffer[channel.filled] = dataEndMark;
  assert(channelStateHolds(channel));
  return true;
}

}  // namespace

TextChannel& boundChannel(int number) {
  if (!inNumberRange(number) || !channels[number]) {
    raiseRunTimeError(error::badFileNameOrNumber);
  }
  return *channels[number];
}

bool readNextBlock(TextChannel& channel) {
  assert(channel.mode == ChannelMode::reading && channel.moreData &&
         channel.cursor == channel.filled && channelStateHolds(channel));
  // Nearly every block of a regular file is a whole block that is already fetched: it is taken
  // with no test of how the file is read (a channel that reads a block per call fetches none).
  if (channel.fetchedEnd - channel.fetchedAt >= channelBufferSize) [[likely]] {
    copyBlock(channel.buffer.data(), channel.fetched.get() + channel.fetchedAt);
    channel.fetchedAt += channelBufferSize;
    channel.filled = channelBufferSize;
    channel.cursor = 0;
    channel.buffer[channelBufferSize] = dataEndMark;
    return true;
  }
  return readBlockFromFile(channel);
}

int readByte(TextChannel& channel) {
  assert(channelStateHolds(channel));
  if (!channel.moreData) return endOfData;
  if (channel.cursor == channel.filled && !readNextBlock(channel)) return endOfData;
  const char byte = channel.buffer[channel.cursor++];
  if (byte == ctrlZ) {
    --channel.cursor;
    channel.moreData = false;
    return endOfData;
  }
  return static_cast<unsigned char>(byte);
}

void openForInput(int number, const Text& name, CallSite site) {
  const StatementScope statement(site);
  openChannel(ChannelMode::reading, number, name);
}

void openForOutput(int number, const Text& name, CallSite site) {
  const StatementScope statement(site);
  openChannel(ChannelMode::writing, number, name);
}

void openFile(int modeCode, int number, const Text& name, int /*bufferSize*/, CallSite site) {
  const StatementScope statement(site);
  if (modeCode == modeCodeInput) return openChannel(ChannelMode::reading, number, name);
  if (modeCode == modeCodeOutput) return openChannel(ChannelMode::writing, number, name);
  // Random, append and binary channels are not part of this run-time base.
  raiseRunTimeError(error::badFileMode);
}

void writeLineChecked(int number, const Text& text, CallSite site) {
  const StatementScope statement(site);
  TextChannel& channel = boundChannel(number);
  if (channel.mode != ChannelMode::writing) raiseRunTimeError(error::badFileMode);
  putText(channel, text.bytes());
  putLineEnd(channel);
}

void writeLineChecked(int number, std::span<const std::string_view> parts, CallSite site) {
  const StatementScope statement(site);
  TextChannel& channel = boundChannel(number);
  if (channel.mode != ChannelMode::writing) raiseRunTimeError(error::badFileMode);
  for (const std::string_view bytes : parts) putText(channel, bytes);
  putLineEnd(channel);
}

void closeChannel(int number, CallSite site) {
  const StatementScope statement(site);
  // Before anything of the close: a gathered block that fails was met before it.
  writeGatheredBlocks();
  if (!inNumberRange(number) || !channels[number]) return;
  TextChannel& channel = *channels[number];
  if (channel.mode == ChannelMode::writing) {
    try {
      writeBlock(channel);
    } catch (const ErrorStop&) {
      if (channels[number]) release(*channels[number], true);
      throw;
    }
  }
  const int closed = systemInForce().close(channel.handle);
  release(channel, false);
  if (closed < 0) raiseRunTimeError(transferError(-closed));
}

void closeAll(CallSite site) {
  const StatementScope statement(site);
  // Forgotten first, so that a close that fails leaves no record behind; a channel it leaves
  // bound is still refused to an output open as an open one.
  forgetFilesRead();
  for (int number = firstFileNumber; number <= lastFileNumber; ++number) {
    closeChannel(number, site);
  }
}

void writeGatheredBlocks() {
  for (const std::unique_ptr<TextChannel>& channel : channels) {
    if (channel) writeChannelGathered(*channel);
  }
}

bool gatherWritesOfRegularFiles(bool on) {
  return std::exchange(gatheringOn, on);
}

void resetChannelTable() {
  forgetFilesRead();
  releaseFolderLocks();
  for (std::unique_ptr<TextChannel>& channel : channels) channel.reset();
  channelTable::inlineView.fill(&channelTable::unboundChannel);
}

namespace channelTable {
// Not constinit: its full path's empty string is not a constant for every compiler's library.
// Only its address is taken before main, and that is a constant.
TextChannel unboundChannel;
constinit std::array<TextChannel*, lastFileNumber + 1> inlineView = [] {
  std::array<TextChannel*, lastFileNumber + 1> view{};
  view.fill(&unboundChannel);
  return view;
}();
}  // namespace channelTable

TextChannel* channelBoundTo(int number) {
  return inNumberRange(number) ? channels[number].get() : nullptr;
}

}  // namespace kb
