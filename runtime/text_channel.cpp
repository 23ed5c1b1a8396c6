#include "runtime/text_channel.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/errors.h"
#include "runtime/file_errors.h"
#include "runtime/file_names.h"
#include "runtime/system.h"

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

// The channel table's record of every regular file opened for reading since the files were last
// all closed. A file the run has read is data it depends on: no output open may cut it, even
// after its channel has been closed (the callers log, once the extraction pass is done).
std::vector<FileIdentity> filesRead;

void rememberFileRead(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return;
  const FileIdentity identity = identityOf(status);
  if (std::find(filesRead.begin(), filesRead.end(), identity) == filesRead.end()) {
    filesRead.push_back(identity);
  }
}

constexpr char ctrlZ = 0x1A;

bool inNumberRange(int number) {
  return number >= firstFileNumber && number <= lastFileNumber;
}

// True when `name` is a regular file that is open on a channel or has been read by the run.
bool sameFileIsInUse(const std::string& name) {
  struct stat wanted {};
  if (systemInForce().pathStatus(name, wanted) != 0 || !S_ISREG(wanted.st_mode)) return false;
  const FileIdentity identity = identityOf(wanted);
  if (std::find(filesRead.begin(), filesRead.end(), identity) != filesRead.end()) return true;
  for (const std::unique_ptr<TextChannel>& channel : channels) {
    struct stat open {};
    if (channel && systemInForce().fileStatus(channel->handle, open) == 0 &&
        identityOf(open) == identity) {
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

// Opens the file at the system level; the descriptor and what the file is, or the run-time error
// of the refusal.
int openHandle(ChannelMode mode, const std::string& name, struct stat& status) {
  const bool reading = mode == ChannelMode::reading;
  const int flags = (reading ? O_RDONLY : O_WRONLY | O_CREAT) | O_NONBLOCK | O_CLOEXEC;
  const int fd = systemInForce().open(name, flags, 0666);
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
  return fd;
}

void openChannel(ChannelMode mode, int number, const Text& name) {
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
    if (sameFileIsInUse(given)) raiseRunTimeError(error::fileAlreadyOpen);
  }
  struct stat status {};
  const int fd = openHandle(mode, given, status);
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
  channel->fullPath = std::move(fullPath);
  channel->room = room;
  channels[number] = std::move(channel);
  showToInlinePaths(number, channels[number].get());
  if (mode == ChannelMode::reading) rememberFileRead(status);
}

// Writes the waiting bytes, cutting the file first when that is still pending. A full disk
// closes and releases the channel before 61 is raised.
void writeBlock(TextChannel& channel) {
  if (channel.cutPending) {
    // The cut stays pending until it has been done: new data written over an uncut file would
    // leave the tail of its old content behind them.
    const int cut = systemInForce().cutToLengthZero(channel.handle);
    if (cut < 0) raiseRunTimeError(transferError(-cut));
    channel.cutPending = false;
  }
  if (channel.cursor == 0) return;
  const std::size_t waiting = channel.cursor;
  channel.cursor = 0;
  const long accepted = systemInForce().write(channel.handle, channel.buffer.data(), waiting);
  const bool diskFull = accepted < 0 ? transferError(static_cast<int>(-accepted)) == error::diskFull
                                     : static_cast<std::size_t>(accepted) < waiting;
  if (diskFull) {
    release(channel, true);
    raiseRunTimeError(error::diskFull);
  }
  if (accepted < 0) raiseRunTimeError(transferError(static_cast<int>(-accepted)));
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
      writeBlock(channel);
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
    if (channel.cursor == channelBufferSize) writeBlock(channel);
    channel.buffer[channel.cursor++] = byte;
  }
}

}  // namespace

TextChannel& boundChannel(int number) {
  if (!inNumberRange(number) || !channels[number]) {
    raiseRunTimeError(error::badFileNameOrNumber);
  }
  return *channels[number];
}

bool readNextBlock(TextChannel& channel) {
  const long delivered =
      systemInForce().read(channel.handle, channel.buffer.data(), channelBufferSize);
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

void closeChannel(int number, CallSite site) {
  const StatementScope statement(site);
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
