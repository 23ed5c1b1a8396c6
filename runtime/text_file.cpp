#include "runtime/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "runtime/errors.h"
#include "runtime/file_errors.h"
#include "runtime/system.h"

namespace kb {
namespace {

// The run-time base's record of the file numbers: the channel bound to each, index 0 unused.
std::array<std::unique_ptr<TextChannel>, lastFileNumber + 1> channels;

// The bytes of the field being read, in one fixed array so that collecting allocates nothing,
// and the room its full 255-byte pieces hold in the text store.
struct FieldCollection {
  std::array<char, maxTextLength> bytes;  // a field is refused when it reaches this length
  std::size_t length = 0;
  std::int32_t room = 0;
};
FieldCollection collection;

constexpr std::size_t pieceSize = 255;
constexpr int endOfData = -1;
constexpr char ctrlZ = 0x1A;
constexpr char blank = ' ';
constexpr char quote = '"';
constexpr char comma = ',';
constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';

bool inNumberRange(int number) {
  return number >= firstFileNumber && number <= lastFileNumber;
}

char upper(char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 32) : byte;
}

bool isLetter(char byte) {
  return upper(byte) >= 'A' && upper(byte) <= 'Z';
}

// A name of five or more bytes whose fifth byte is a colon after one of the device words.
bool namesDevice(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  static constexpr std::string_view devices[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                 "LPT1", "LPT2", "LPT3", "PIPE"};
  for (const std::string_view device : devices) {
    if (std::equal(device.begin(), device.end(), name.begin(),
                   [](char d, char n) { return d == upper(n); })) {
      return true;
    }
  }
  return false;
}

bool forbiddenInName(unsigned char byte) {
  if (byte < 0x20) return true;
  switch (byte) {
    case '*':
    case '?':
    case '"':
    case '+':
    case ',':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// 64 for a wildcard, control or forbidden byte, or a colon anywhere but after a leading letter;
// 68 for a drive prefix, as this system has no drive letters.
void checkNameBytes(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char byte = name[i];
    const bool drivePrefix = byte == ':' && i == 1 && isLetter(name[0]);
    if (forbiddenInName(static_cast<unsigned char>(byte)) || (byte == ':' && !drivePrefix)) {
      raiseRunTimeError(error::badFileName);
    }
  }
  if (name.size() >= 2 && name[1] == ':') raiseRunTimeError(error::deviceUnavailable);
}

std::string folderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// The absolute, normalised path of the name: all of it resolved when the file exists, else its
// folder resolved and the final part added; spelled out from the current directory when even
// the folder is missing (the open will then report it). 68 when the current directory that a
// relative name needs cannot be read.
std::string fullPathOf(const std::string& name) {
  if (std::optional<std::string> whole = os().realPath(name)) return *whole;
  const std::size_t slash = name.find_last_of('/');
  const std::string finalPart = slash == std::string::npos ? name : name.substr(slash + 1);
  if (std::optional<std::string> folder = os().realPath(folderOf(name))) {
    return (*folder == "/" ? std::string() : *folder) + "/" + finalPart;
  }
  if (name.front() == '/') return name;
  const std::optional<std::string> current = os().currentDirectory();
  if (!current) raiseRunTimeError(error::deviceUnavailable);
  return (*current == "/" ? std::string() : *current) + "/" + name;
}

bool isFolder(const std::string& path) {
  struct stat status {};
  return os().pathStatus(path, status) == 0 && S_ISDIR(status.st_mode);
}

// True when `name` is a regular file that is one of the files open on a channel.
bool sameFileIsOpen(const std::string& name) {
  struct stat wanted {};
  if (os().pathStatus(name, wanted) != 0 || !S_ISREG(wanted.st_mode)) return false;
  for (const std::unique_ptr<TextChannel>& channel : channels) {
    struct stat open {};
    if (channel && os().fileStatus(channel->handle, open) == 0 && open.st_dev == wanted.st_dev &&
        open.st_ino == wanted.st_ino) {
      return true;
    }
  }
  return false;
}

// Frees the number and gives the room back. The handle is closed unless it already has been.
void release(TextChannel& channel, bool closeHandle) {
  if (closeHandle) os().close(channel.handle);
  textStore::release(channel.room);
  channels[channel.number].reset();
}

TextChannel& boundChannel(int number) {
  if (!inNumberRange(number) || !channels[number]) {
    raiseRunTimeError(error::badFileNameOrNumber);
  }
  return *channels[number];
}

// Opens the file at the system level; the descriptor, or the run-time error of the refusal.
int openHandle(ChannelMode mode, const std::string& name, bool& regularFile) {
  const bool reading = mode == ChannelMode::reading;
  const int flags = (reading ? O_RDONLY : O_WRONLY | O_CREAT) | O_NONBLOCK | O_CLOEXEC;
  const int fd = os().open(name, flags, 0666);
  if (fd < 0) {
    raiseRunTimeError(reading ? inputOpenError(-fd, isFolder(folderOf(name)))
                              : outputOpenError(-fd));
  }
  const int cleared = os().clearNonBlocking(fd);
  struct stat status {};
  const int described = cleared == 0 ? os().fileStatus(fd, status) : cleared;
  if (described != 0 || S_ISDIR(status.st_mode)) {
    os().close(fd);
    if (described == 0) raiseRunTimeError(error::pathFileAccessError);
    raiseRunTimeError(reading ? inputOpenError(-described, true) : outputOpenError(-described));
  }
  regularFile = S_ISREG(status.st_mode);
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
    if (sameFileIsOpen(given)) raiseRunTimeError(error::fileAlreadyOpen);
  }
  bool regularFile = false;
  const int fd = openHandle(mode, given, regularFile);
  const std::int32_t room = channelRoom(fullPath.size());
  if (!textStore::tryPlace(room)) {
    os().close(fd);
    raiseRunTimeError(error::outOfMemory);
  }
  auto channel = std::make_unique<TextChannel>();
  channel->number = static_cast<std::uint8_t>(number);
  channel->mode = mode;
  channel->handle = fd;
  channel->moreData = mode == ChannelMode::reading;
  // Only a regular file can be cut; a terminal or a null device is written as it is.
  channel->cutPending = mode == ChannelMode::writing && regularFile;
  channel->fullPath = std::move(fullPath);
  channel->room = room;
  channels[number] = std::move(channel);
}

// The next byte of the data, or endOfData. A Ctrl-Z stays where it is and ends the data.
int readByte(TextChannel& channel) {
  if (!channel.moreData) return endOfData;
  if (channel.cursor == channel.filled) {
    const long delivered = os().read(channel.handle, channel.buffer.data(), channelBufferSize);
    if (delivered < 0) raiseRunTimeError(transferError(static_cast<int>(-delivered)));
    if (delivered == 0) {
      channel.moreData = false;
      return endOfData;
    }
    channel.filled = static_cast<std::uint16_t>(delivered);
    channel.cursor = 0;
  }
  const char byte = channel.buffer[channel.cursor++];
  if (byte == ctrlZ) {
    --channel.cursor;
    channel.moreData = false;
    return endOfData;
  }
  return static_cast<unsigned char>(byte);
}

void putBack(TextChannel& channel) {
  --channel.cursor;
}

// The bytes that end a run of ordinary bytes, each then handled on its own by the field rules:
// control bytes and one mark, the comma or the quote. A Ctrl-Z is among them everywhere, so that
// a run never reaches past the end of the data.
struct StopBytes {
  std::array<bool, 256> isStop{};
  std::uint64_t markInEveryByte = 0;
};

constexpr std::uint64_t inEveryByte(unsigned char byte) {
  return 0x0101010101010101ULL * byte;
}

constexpr StopBytes stopBytesOf(char mark, std::string_view controls) {
  StopBytes stops;
  stops.isStop[static_cast<unsigned char>(mark)] = true;
  for (const char byte : controls) stops.isStop[static_cast<unsigned char>(byte)] = true;
  stops.markInEveryByte = inEveryByte(static_cast<unsigned char>(mark));
  return stops;
}

constexpr StopBytes unquotedStops = stopBytesOf(comma, std::string_view("\r\n\0\x1a", 4));
constexpr StopBytes quotedStops = stopBytesOf(quote, std::string_view("\0\x1a", 2));

// True when some byte of the eight is below 0x20 or is the mark: only then can one of them be a
// stop byte. Each half is the usual test for a byte below n (n at most 0x80) in a word; it
// never misses one.
bool mayHoldStop(std::uint64_t eight, const StopBytes& stops) {
  constexpr std::uint64_t highBits = 0x8080808080808080ULL;
  const std::uint64_t marked = eight ^ stops.markInEveryByte;
  const std::uint64_t belowBlank = (eight - inEveryByte(0x20)) & ~eight;
  const std::uint64_t isMark = (marked - inEveryByte(1)) & ~marked;
  return ((belowBlank | isMark) & highBits) != 0;
}

// How many bytes from the cursor on, within the bytes already read, are not stop bytes. Eight
// bytes are tested at a time; a group that may hold a stop byte is looked at byte by byte.
std::size_t ordinaryRunLength(const TextChannel& channel, const StopBytes& stops) {
  if (!channel.moreData) return 0;
  const char* const first = channel.buffer.data() + channel.cursor;
  const char* const last = channel.buffer.data() + channel.filled;
  const char* group = first;
  for (; last - group >= 8; group += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, group, sizeof eight);
    if (!mayHoldStop(eight, stops)) continue;
    for (int i = 0; i < 8; ++i) {
      if (stops.isStop[static_cast<unsigned char>(group[i])]) {
        return static_cast<std::size_t>(group + i - first);
      }
    }
  }
  const char* end = group;
  while (end != last && !stops.isStop[static_cast<unsigned char>(*end)]) ++end;
  return static_cast<std::size_t>(end - first);
}

// Skips the blanks from the cursor on within the bytes already read.
void skipBufferedBlanks(TextChannel& channel) {
  if (!channel.moreData) return;
  while (channel.cursor != channel.filled && channel.buffer[channel.cursor] == blank) {
    ++channel.cursor;
  }
}

void releaseCollection() {
  textStore::release(collection.room);
  collection.room = 0;
}

// The checks made whenever the field has grown: a field that reaches 32,767 bytes is refused
// before any room is sought for it; the collection's room grows with each full piece of 255.
void checkCollectedLength() {
  const std::size_t length = collection.length;
  if (length >= static_cast<std::size_t>(maxTextLength)) {
    raiseRunTimeError(error::illegalFunctionCall);
  }
  if (length % pieceSize == 0) {
    const std::int32_t grown = roomFor(length);
    if (!textStore::tryPlace(grown - collection.room)) {
      raiseRunTimeError(error::outOfStringSpace);
    }
    collection.room = grown;
  }
}

// Adds a byte to the field; a NUL is dropped.
void collect(int byte) {
  if (byte == 0) return;
  collection.bytes[collection.length++] = static_cast<char>(byte);
  checkCollectedLength();
}

// Adds the `length` bytes at the cursor to the field and moves the cursor past them, as
// collecting them one by one would: the run is cut at every length where the checks can act,
// and the cursor stands just after the byte that reached such a length when a check fails.
void collectRun(TextChannel& channel, std::size_t length) {
  while (length > 0) {
    const std::size_t held = collection.length;
    const std::size_t toNextCheck =
        std::min(pieceSize - held % pieceSize, static_cast<std::size_t>(maxTextLength) - held);
    const std::size_t taken = std::min(length, toNextCheck);
    std::memcpy(collection.bytes.data() + held, channel.buffer.data() + channel.cursor, taken);
    collection.length = held + taken;
    channel.cursor = static_cast<std::uint16_t>(channel.cursor + taken);
    length -= taken;
    if (taken == toNextCheck) checkCollectedLength();
  }
}

// After a closing quote: blanks skipped, then a comma, or a CR with the LF after it, consumed.
void finishQuotedField(TextChannel& channel) {
  int byte = readByte(channel);
  while (byte == blank) byte = readByte(channel);
  if (byte == endOfData || byte == comma) return;
  if (byte == carriageReturn) {
    if (readByte(channel) != lineFeed && channel.moreData) putBack(channel);
    return;
  }
  putBack(channel);
}

// Everything up to the closing quote, ordinary bytes taken run by run.
void collectQuotedField(TextChannel& channel) {
  collect(quote);
  for (;;) {
    collectRun(channel, ordinaryRunLength(channel, quotedStops));
    const int byte = readByte(channel);
    if (byte == endOfData) return;
    if (byte == quote) {
      finishQuotedField(channel);
      return;
    }
    collect(byte);
  }
}

// Up to a comma or a line end, starting with `byte`; ordinary bytes taken run by run. A lone
// LF is dropped, and so is a CR right after one.
void collectUnquotedField(TextChannel& channel, int byte) {
  bool afterDroppedLineFeed = false;
  for (; byte != endOfData; byte = readByte(channel)) {
    if (byte == comma) return;
    if (byte == carriageReturn && !afterDroppedLineFeed) {
      if (readByte(channel) != lineFeed && channel.moreData) putBack(channel);
      return;
    }
    afterDroppedLineFeed = byte == lineFeed;
    if (byte != lineFeed && byte != carriageReturn) collect(byte);
    const std::size_t run = ordinaryRunLength(channel, unquotedStops);
    if (run > 0) {
      afterDroppedLineFeed = false;
      collectRun(channel, run);
    }
  }
}

// The value of the collected bytes: leading blanks and tabs skipped; a quoted value up to the
// next quote; otherwise the rest less its trailing blanks.
std::string_view extractedValue(std::string_view collected) {
  const std::size_t first = collected.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  collected.remove_prefix(first);
  if (collected.front() == quote) {
    collected.remove_prefix(1);
    return collected.substr(0, collected.find(quote));
  }
  const std::size_t last = collected.find_last_not_of(blank);
  return collected.substr(0, last + 1);
}

// Writes the waiting bytes, cutting the file first when that is still pending. A full disk
// closes and releases the channel before 61 is raised.
void writeBlock(TextChannel& channel) {
  if (channel.cutPending) {
    // The cut stays pending until it has been done: new data written over an uncut file would
    // leave the tail of its old content behind them.
    const int cut = os().cut(channel.handle);
    if (cut < 0) raiseRunTimeError(transferError(-cut));
    channel.cutPending = false;
  }
  if (channel.cursor == 0) return;
  const std::size_t waiting = channel.cursor;
  channel.cursor = 0;
  const long accepted = os().write(channel.handle, channel.buffer.data(), waiting);
  const bool diskFull = accepted < 0 ? transferError(static_cast<int>(-accepted)) == error::diskFull
                                     : static_cast<std::size_t>(accepted) < waiting;
  if (diskFull) {
    release(channel, true);
    raiseRunTimeError(error::diskFull);
  }
  if (accepted < 0) raiseRunTimeError(transferError(static_cast<int>(-accepted)));
}

void put(TextChannel& channel, std::string_view bytes) {
  while (!bytes.empty()) {
    if (channel.cursor == channelBufferSize) writeBlock(channel);
    const std::size_t room = channelBufferSize - channel.cursor;
    const std::size_t n = std::min(room, bytes.size());
    std::memcpy(channel.buffer.data() + channel.cursor, bytes.data(), n);
    channel.cursor = static_cast<std::uint16_t>(channel.cursor + n);
    bytes.remove_prefix(n);
  }
}

}  // namespace

void openForInput(int number, const Text& name, CallSite site) {
  const StatementScope statement(site);
  openChannel(ChannelMode::reading, number, name);
}

void openForOutput(int number, const Text& name, CallSite site) {
  const StatementScope statement(site);
  openChannel(ChannelMode::writing, number, name);
}

void openFile(const Text& mode, int number, const Text& name, int /*bufferSize*/, CallSite site) {
  const StatementScope statement(site);
  const char letter = mode.empty() ? '\0' : upper(mode.bytes().front());
  if (letter == 'I') return openChannel(ChannelMode::reading, number, name);
  if (letter == 'O') return openChannel(ChannelMode::writing, number, name);
  // Random, append and binary channels are not part of this run-time base.
  raiseRunTimeError(error::badFileMode);
}

void openFile(int modeCode, int number, const Text& name, int /*bufferSize*/, CallSite site) {
  const StatementScope statement(site);
  if (modeCode == modeCodeInput) return openChannel(ChannelMode::reading, number, name);
  if (modeCode == modeCodeOutput) return openChannel(ChannelMode::writing, number, name);
  raiseRunTimeError(error::badFileMode);
}

bool atEnd(int number, CallSite site) {
  const StatementScope statement(site);
  TextChannel& channel = boundChannel(number);
  if (channel.mode != ChannelMode::reading) raiseRunTimeError(error::badFileMode);
  if (readByte(channel) == endOfData) return true;
  putBack(channel);
  return false;
}

Text readField(int number, CallSite site) {
  const StatementScope statement(site);
  TextChannel& channel = boundChannel(number);
  skipBufferedBlanks(channel);
  int byte = readByte(channel);
  while (byte == blank) {
    skipBufferedBlanks(channel);
    byte = readByte(channel);
  }
  if (byte == endOfData) raiseRunTimeError(error::inputPastEndOfFile);
  collection.length = 0;
  try {
    if (byte == quote) {
      collectQuotedField(channel);
    } else {
      collectUnquotedField(channel, byte);
    }
    const std::string_view value = extractedValue({collection.bytes.data(), collection.length});
    // Placed while the collection still holds its room.
    Text field = Text::stored(value);
    releaseCollection();
    return field;
  } catch (...) {
    releaseCollection();
    throw;
  }
}

void writeLine(int number, const Text& text, CallSite site) {
  const StatementScope statement(site);
  TextChannel& channel = boundChannel(number);
  if (channel.mode != ChannelMode::writing) raiseRunTimeError(error::badFileMode);
  put(channel, text.bytes());
  put(channel, "\r\n");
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
  const int closed = os().close(channel.handle);
  release(channel, false);
  if (closed < 0) raiseRunTimeError(transferError(-closed));
}

void closeAll(CallSite site) {
  const StatementScope statement(site);
  for (int number = firstFileNumber; number <= lastFileNumber; ++number) {
    closeChannel(number, site);
  }
}

const TextChannel* channelBoundTo(int number) {
  return inNumberRange(number) ? channels[number].get() : nullptr;
}

}  // namespace kb
