// The system calls of kb-ud's two passes and nothing else: run in a folder that holds a
// CALLERS.LOG, it reads the log in 512-byte blocks to its end, writes a KBD of KBD_BYTES in
// 512-byte blocks, reads that KBD back in 512-byte blocks and writes an UPDOWN.LIS of LIST_BYTES
// in 512-byte blocks, with the opens, cuts and closes kb-ud makes around them. What it writes is
// the log's bytes over again; no byte is looked at. Its time is the floor under the passes.
//
// Usage: call_floor KBD_BYTES LIST_BYTES
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long blockSize = 512;
char block[blockSize];

void stop(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Reads the file in blocks up to the read that delivers nothing, as the passes do.
void readInBlocks(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) stop(name);
  for (;;) {
    const long got = read(fd, block, blockSize);
    if (got < 0) stop(name);
    if (got == 0) break;
  }
  close(fd);
}

// Writes `bytes` bytes in full blocks and one last partial block, cutting the file first.
void writeInBlocks(const char* name, long bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) stop(name);
  if (ftruncate(fd, 0) != 0) stop(name);
  for (long left = bytes; left > 0; left -= blockSize) {
    const long size = left < blockSize ? left : blockSize;
    if (write(fd, block, static_cast<std::size_t>(size)) != size) stop(name);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: call_floor KBD_BYTES LIST_BYTES\n");
    return 2;
  }
  const long kbdBytes = std::stol(argv[1]);
  const long listBytes = std::stol(argv[2]);
  readInBlocks("CALLERS.LOG");
  writeInBlocks("KBD", kbdBytes);
  readInBlocks("KBD");
  writeInBlocks("UPDOWN.LIS", listBytes);
  return 0;
}
