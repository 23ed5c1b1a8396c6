// The system calls of kb-ud's two passes and nothing else. Run in a folder that holds a
// CALLERS.LOG, it reads the log in calls of LOG_READ_BYTES to the read that delivers nothing,
// writing a KBD of KBD_BYTES as it goes; then reads that KBD back in calls of KBD_READ_BYTES,
// writing an UPDOWN.LIS of LIST_BYTES as it goes. Each output is filled in 512-byte blocks in step
// with its input (as much of it as the share of the input read so far) and written as kb-ud writes
// a regular file: its full blocks gathered, 256 of them (128 KiB) to a call; at the close the
// blocks gathered since, in one call, then its last block, which is never written before the
// close. The cut to length zero comes at the first block filled, or at the close. Opens, mode
// changes, status reads, cuts and closes are those kb-ud makes around them. What it writes is the
// bytes it read over again; no byte is looked at. Its time is the floor under the passes.
//
// Usage: call_floor KBD_BYTES LIST_BYTES [LOG_READ_BYTES [KBD_READ_BYTES]]
// (the read sizes default to 512, one block per call)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr long blockSize = 512;
constexpr long largestRead = 64L << 20;

[[noreturn]] void stop(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Opens as kb-ud does: never blocking, the flag cleared at once, the file's status read (its
// size given back).
int openLikeKbud(const char* name, int mode, long& size) {
  const int fd = mode == O_RDONLY ? open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                  : open(name, mode | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) stop(name);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) stop(name);
  struct stat status {};
  if (fstat(fd, &status) != 0) stop(name);
  size = status.st_size;
  return fd;
}

constexpr long gatheredBlocks = 256;

// An output filled in 512-byte blocks and written as gathered blocks, cut to length zero at its
// first block or at its close.
struct BlockOutput {
  const char* name;
  int fd;
  long total;
  long filled = 0;    // bytes of the blocks filled so far
  long gathered = 0;  // blocks filled and not yet written
  bool cut = false;

  void cutOnce() {
    if (!cut && ftruncate(fd, 0) != 0) stop(name);
    cut = true;
  }
  void write(const char* bytes, long size) {
    if (::write(fd, bytes, static_cast<std::size_t>(size)) != size) stop(name);
  }
  // The blocks of the file that a byte after them fills: all but the last.
  long lastFilled() const { return total > 0 ? (total - 1) / blockSize * blockSize : 0; }
  // Fills the blocks that bring it up to `upTo` bytes, writing every 256 of them.
  void fillBlocksTo(long upTo, const char* bytes) {
    while (filled + blockSize <= upTo && filled + blockSize <= lastFilled()) {
      cutOnce();
      filled += blockSize;
      if (++gathered == gatheredBlocks) {
        write(bytes, gathered * blockSize);
        gathered = 0;
      }
    }
  }
  void close(const char* bytes) {
    fillBlocksTo(total, bytes);
    if (gathered > 0) write(bytes, gathered * blockSize);
    cutOnce();
    if (filled < total) write(bytes, total - filled);
    if (::close(fd) != 0) stop(name);
  }
};

// One pass: `input` read in calls of `readSize` to its end, `output` of `outputBytes` written as
// the input's share read so far.
void pass(const char* input, const char* output, long outputBytes, long readSize,
          std::vector<char>& buffer) {
  long inputBytes = 0;
  const int in = openLikeKbud(input, O_RDONLY, inputBytes);
  long outputSize = 0;
  BlockOutput out{output, openLikeKbud(output, O_WRONLY, outputSize), outputBytes};
  long consumed = 0;
  for (;;) {
    const long got = read(in, buffer.data(), static_cast<std::size_t>(readSize));
    if (got < 0) stop(input);
    if (got == 0) break;
    consumed += got;
    const long share = inputBytes > 0 ? static_cast<long>(static_cast<double>(outputBytes) *
                                                          static_cast<double>(consumed) /
                                                          static_cast<double>(inputBytes))
                                      : 0;
    out.fillBlocksTo(share, buffer.data());
  }
  if (::close(in) != 0) stop(input);
  out.close(buffer.data());
}

long argument(const char* text, long lowest, long highest) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < lowest || value > highest) {
    std::fprintf(stderr, "call_floor: %s is not a number from %ld to %ld\n", text, lowest, highest);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr,
                 "usage: call_floor KBD_BYTES LIST_BYTES [LOG_READ_BYTES [KBD_READ_BYTES]]\n");
    return 2;
  }
  const long kbdBytes = argument(argv[1], 0, 1L << 50);
  const long listBytes = argument(argv[2], 0, 1L << 50);
  const long logRead = argc > 3 ? argument(argv[3], 1, largestRead) : blockSize;
  const long kbdRead = argc > 4 ? argument(argv[4], 1, largestRead) : blockSize;
  std::vector<char> buffer(static_cast<std::size_t>(logRead > kbdRead ? logRead : kbdRead));
  if (buffer.size() < static_cast<std::size_t>(gatheredBlocks * blockSize)) {
    buffer.resize(gatheredBlocks * blockSize);
  }
  pass("CALLERS.LOG", "KBD", kbdBytes, logRead, buffer);
  pass("KBD", "UPDOWN.LIS", listBytes, kbdRead, buffer);
  return 0;
}
