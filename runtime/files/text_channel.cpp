#include "runtime/files/text_channel.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "runtime/files/file_names.h"
#include "runtime/files/line_end_look.h"
#include "runtime/system/system.h"

namespace kb {
namespace {

// The run-time base's record of the file numbers: the channel bound to each, index 0 unused.
std::array<std::unique_ptr<TextChannel>, lastFileNumber + 1> channels;

// Binds `number` to `channel` in the record the inline paths look at (unboundChannel for none).
void showToInlinePaths(int number, TextChannel* channel) {
  channelTable::inlineView[static_cast<std::size_t>(number)] = channel;
}

// Which file a regular file is, whatever name it is reached by.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& status) {
  return FileIdentity{status.st_dev, status.st_ino};
}

// A regular file opened for reading, and the names it was opened by: the full path and the name
// as given (the run never leaves its current folder, so that name still names the same place).
struct FileRead {
  FileIdentity identity;
  std::string fullPath;
  std::string givenName;
};

// The channel table's record of every regular file opened for reading since the files were last
// all closed. A file the run has read is data it depends on: no output open may cut it, even
// after its channel has been closed (the callers log, once the extraction pass is done), nor the
// file its names name now (a log that the board has replaced by a rename is still the log).
std::vector<FileRead> filesRead;

// The run-time base's record of whether writing channels on regular files gather their blocks.
bool gatheringOn = true;

void rememberFileRead(const struct stat& status, const std::string& fullPath,
                      const std::string& givenName) {
  if (!S_ISREG(status.st_mode)) return;
  const FileIdentity identity = identityOf(status);
  const bool known = std::any_of(filesRead.begin(), filesRead.end(), [&](const FileRead& read) {
    return read.identity == identity && read.fullPath == fullPath && read.givenName == givenName;
  });
  if (!known) filesRead.push_back(FileRead{identity, fullPath, givenName});
}

constexpr char ctrlZ = 0x1A;

bool inNumberRange(int number) {
  return number >= firstFileNumber && number <= lastFileNumber;
}

// True when the regular file named `name` now is `identity`.
bool nameNames(const std::string& name, const FileIdentity& identity) {
  struct stat now {};
  return systemInForce().pathStatus(name, now) == 0 && S_ISREG(now.st_mode) &&
         identityOf(now) == identity;
}

// True when the regular file `opened` (an output just opened, not yet bound) is open on a channel,
// has been read by the run, or is what the name of a file read names now.
bool fileIsInUse(const FileIdentity& opened) {
  for (const FileRead& read : filesRead) {
    if (read.identity == opened || nameNames(read.fullPath, opened) ||
        nameNames(read.givenName, opened)) {
      return true;
    }
  }
  for (const std::unique_ptr<TextChannel>& channel : channels) {
    struct stat open {};
    if (channel && systemInForce().fileStatus(channel->handle, open) == 0 &&
        identityOf(open) == opened) {
      return true;
    }
  }
  return false;
}

// Frees the number and gives the room back. The handle is closed unless it already has been.
void release(TextChannel& channel, bool closeHandle) {
  if (closeHandle) systemInForce().close(channel.handle);
  textStore::release(channel.room);
  showToInlinePaths(channel.number, &channelTable::unboundChannel);
  channels[channel.number].reset();
}

bool isDevice(const struct stat& status) {
  return S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
}

// Opens the file at the system level; the descriptor, what the file is and whether the open made
// it, or the run-time error of the refusal. A device is never read: an endless one would be read
// for ever. It is looked at before the open too, so that it is not even opened when the name
// already names one.
int openHandle(ChannelMode mode, const std::string& name, struct stat& status, bool& created) {
  const bool reading = mode == ChannelMode::reading;
  if (reading) {
    struct stat named {};
    if (systemInForce().pathStatus(name, named) == 0 && isDevice(named)) {
      raiseRunTimeError(error::deviceUnavailable);
    }
  }
  const OpenedOutput opened =
      reading
          ? OpenedOutput{systemInForce().open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0), false}
          : systemInForce().openForWriting(name, 0666);
  const int fd = opened.descriptor;
  created = opened.created;
  if (fd < 0) {
    raiseRunTimeError(reading ? inputOpenError(-fd, isFolder(folderOf(name)))
                              : outputOpenError(-fd));
  }
  const int cleared = systemInForce().clearNonBlocking(fd);
  const int described = cleared == 0 ? systemInForce().fileStatus(fd, status) : cleared;
  if (described != 0 || S_ISDIR(status.st_mode)) {
    systemInForce().close(fd);
    if (described == 0) raiseRunTimeError(error::pathFileAccessError);
    raiseRunTimeError(reading ? inputOpenError(-described, true) : outputOpenError(-described));
  }
  if (reading && isDevice(status)) {
    systemInForce().close(fd);
    raiseRunTimeError(error::deviceUnavailable);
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
      fileIsInUse(identityOf(status))) {
    systemInForce().close(fd);
    raiseRunTimeError(error::fileAlreadyOpen);
  }
  const std::int32_t room = channelRoom(fullPath.size());
  if (!textStore::tryPlace(room)) {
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
// its failure raised. Out of line, so that the common case saves no registers for it.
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
  filesRead.clear();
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
  filesRead.clear();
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
