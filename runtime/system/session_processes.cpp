#include "runtime/system/session_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kb {
namespace {

// What a process's stat line tells after its name: the state letter, then the parent, the
// process group and the session.
struct StatFields {
  pid_t parent = 0;
  pid_t session = 0;
};

// Reads a decimal number at `at`, moving `at` past it; false when there is none.
bool readNumber(const char*& at, const char* end, long& value) {
  const char* const start = at;
  value = 0;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) value = value * 10 + (*at - '0');
  return at > start;
}

bool skipBlanks(const char*& at, const char* end) {
  const char* const start = at;
  while (at < end && *at == ' ') ++at;
  return at > start;
}

// The parent and session of the process whose stat line is `bytes`. The name in parentheses
// may hold any byte, a ')' and a blank among them: the fields begin after its last ')'.
bool parseStat(const char* bytes, std::size_t count, StatFields& fields) {
  const char* end = bytes + count;
  const char* at = end;
  while (at > bytes && at[-1] != ')') --at;
  if (at == bytes) return false;
  long parent = 0;
  long group = 0;
  long session = 0;
  if (!skipBlanks(at, end) || at == end) return false;
  ++at;  // the state letter
  if (!skipBlanks(at, end) || !readNumber(at, end, parent)) return false;
  if (!skipBlanks(at, end) || !readNumber(at, end, group)) return false;
  if (!skipBlanks(at, end) || !readNumber(at, end, session)) return false;
  fields.parent = static_cast<pid_t>(parent);
  fields.session = static_cast<pid_t>(session);
  return true;
}

// The fields of the process `process`; false when it has ended or cannot be read.
bool statOf(long process, StatFields& fields) {
  char path[40] = "/proc/";
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + process % 10);
    process /= 10;
  } while (process > 0);
  char* out = path + std::strlen(path);
  while (count > 0) *out++ = digits[--count];
  std::memcpy(out, "/stat", sizeof "/stat");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A name is at most 64 bytes, the fields before the session a few dozen more.
  char bytes[512];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t part = ::read(fd, bytes + got, sizeof bytes - got);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;
    got += static_cast<std::size_t>(part);
  }
  ::close(fd);
  return parseStat(bytes, got, fields);
}

}  // namespace

std::size_t processesOfSession(pid_t session, std::span<ListedProcess> into) {
  std::size_t filled = 0;
  const int processes = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (processes < 0) return 0;
  alignas(8) char entries[2048];
  while (filled < into.size()) {
    const long got = ::syscall(SYS_getdents64, processes, entries, sizeof entries);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (long at = 0; at < got && filled < into.size();) {
      unsigned short length = 0;
      std::memcpy(&length, entries + at + offsetof(dirent64, d_reclen), sizeof length);
      const char* name = entries + at + offsetof(dirent64, d_name);
      at += length;
      long process = 0;
      const char* const nameEnd = name + std::strlen(name);
      if (!readNumber(name, nameEnd, process) || name != nameEnd) continue;
      StatFields fields;
      if (statOf(process, fields) && fields.session == session) {
        into[filled++] = ListedProcess{static_cast<pid_t>(process), fields.parent};
      }
    }
  }
  ::close(processes);
  return filled;
}

}  // namespace kb
