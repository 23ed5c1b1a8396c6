/*
 * Carries out the System interface with Linux calls and holds the pointer to the system in force.
 * That pointer starts at the single static LinuxSystem; a SystemOverride swaps it and puts the
 * former one back when it ends. Integer results carry failures as negative errno values, while
 * bool and optional results drop the reason. The free helpers below work with any System: the
 * spawn builds its argument and environment arrays with pointersTo.
 */
#include "runtime/system/system.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/system/long_path.h"

extern char** environ;

namespace kb {
namespace {

// Repeats a call that the system interrupted; returns the result or -errno.
template <typename Call>
long retrying(Call call) {
  // A result of 0 is a success here, so an end of file or a poll timeout returns at once. A read
  // that fails with EBADF (9) gives -9.
  for (;;) {
    const long result = call();
    if (result >= 0) return result;
    if (errno != EINTR) return -errno;
  }
}

class LinuxSystem final : public System {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    return static_cast<int>(retrying([&] { return ::open(path.c_str(), flags, mode); }));
  }
  OpenedOutput openForWriting(const std::string& path, mode_t mode) override {
    return openCheckingLinks(path, mode);
  }
  long read(int fd, void* buffer, std::size_t count) override {
    return retrying([&] { return ::read(fd, buffer, count); });
  }
  long write(int fd, const void* buffer, std::size_t count) override {
    return retrying([&] { return ::write(fd, buffer, count); });
  }
  int cutToLengthZero(int fd) override {
    return static_cast<int>(retrying([&] { return ::ftruncate(fd, 0); }));
  }
  int close(int fd) override {
    // A close interrupted by a signal has still released the descriptor: never repeat it.
    return ::close(fd) == 0 || errno == EINTR ? 0 : -errno;
  }
  int fileStatus(int fd, struct stat& status) override {
    return ::fstat(fd, &status) == 0 ? 0 : -errno;
  }
  int pathStatus(const std::string& path, struct stat& status) override {
    return ::stat(path.c_str(), &status) == 0 ? 0 : -errno;
  }
  std::optional<std::string> realPath(const std::string& path) override {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
    // realpath stops at PATH_MAX; a file in a deeper folder is resolved a folder at a time.
    if (errno == ENAMETOOLONG) return resolvedPath(path);
    return std::nullopt;
  }
  std::optional<std::string> currentDirectory() override { return currentFolderPath(); }
  int clearNonBlocking(int fd) override {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -errno;
    return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : -errno;
  }

  bool isTerminal(int fd) override { return ::isatty(fd) == 1; }
  int openTerminal() override {
    return static_cast<int>(
        retrying([] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }));
  }
  bool windowSize(int fd, WindowSize& size) override {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
    size.rows = ws.ws_row;
    size.columns = ws.ws_col;
    return true;
  }
  bool terminalModes(int fd, termios& modes) override { return ::tcgetattr(fd, &modes) == 0; }
  bool setTerminalModes(int fd, const termios& modes) override {
    return retrying([&] { return ::tcsetattr(fd, TCSANOW, &modes); }) == 0;
  }
  void discardInput(int fd) override { ::tcflush(fd, TCIFLUSH); }
  bool waitReadable(int fd, int milliseconds) override {
    pollfd request{fd, POLLIN, 0};
    // A timeout (0) and an error (negative) both come out as false.
    return retrying([&] { return ::poll(&request, 1, milliseconds); }) > 0;
  }

  bool inForeground(int fd) override {
    const pid_t front = ::tcgetpgrp(fd);
    // tcgetpgrp fails when fd is not this process's controlling terminal; that counts as being in
    // front.
    return front < 0 || front == ::getpgrp();
  }

  SpawnOutcome spawnAndWait(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            const std::vector<int>& signalsToDefault,
                            void (*noteRunning)(int processId)) override {
    // Every signal waits while the child is started and noted, so that a handler finds it
    // noted; the child starts with the mask as it was.
    sigset_t everything;
    sigset_t before;
    sigfillset(&everything);
    ::pthread_sigmask(SIG_BLOCK, &everything, &before);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : signalsToDefault) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &before);
    // The two sets take effect only through these flags. Without the mask flag the child would
    // inherit the block on every signal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);
    pid_t child = 0;
    // posix_spawn returns the error number itself, not through errno, so it goes into the outcome
    // unchanged.
    const int started =
        ::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (started == 0 && noteRunning != nullptr) noteRunning(child);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started != 0) return SpawnOutcome{started};
    // The ended child is left unreaped until it is no longer noted: its id cannot be given to
    // another process while a handler may still send to it.
    siginfo_t ended{};
    // WNOWAIT leaves the child waitable, so the waitpid below can still collect its status.
    retrying([&] { return static_cast<long>(::waitid(P_PID, child, &ended, WEXITED | WNOWAIT)); });
    if (noteRunning != nullptr) noteRunning(0);
    int status = 0;
    retrying([&] { return static_cast<long>(::waitpid(child, &status, 0)); });
    // A child killed by SIGKILL gives {0, 0, 9}; one that exits with 3 gives {0, 3, 0}.
    if (WIFSIGNALED(status)) return SpawnOutcome{0, 0, WTERMSIG(status)};
    return SpawnOutcome{0, WEXITSTATUS(status), 0};
  }
  std::vector<std::string> environment() override {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      entries.emplace_back(*entry);
    }
    return entries;
  }

  bool isExecutableFile(const std::string& path) override {
    struct stat status {};
    // For a folder the execute bit means search, hence the regular-file test. AT_EACCESS checks
    // with the effective ids, as an exec does.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
  }
  std::optional<std::string> programFolder() override {
    std::string target(256, '\0');
    for (;;) {
      const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
      if (length < 0) return std::nullopt;
      // readlink cuts a long path silently and adds no null, so a full buffer may hold only part
      // of it. A 255-byte path fits the first buffer; a 256-byte one is read again with 512.
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      target.resize(target.size() * 2);
    }
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // "/usr/bin/tool" gives "/usr/bin"; for "/tool" the slash is at 0 and the root is kept instead
    // of an empty string.
    return slash == 0 ? std::string("/") : target.substr(0, slash);
  }

  void pause(int milliseconds) override {
    // 1500 ms becomes 1 s and 500000000 ns, as nanoseconds must stay below one second. nanosleep
    // stores the unslept time back here, so an interrupted pause goes on with the rest.
    timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }

  // _Exit runs no destructors and no atexit handlers.
  void exitProcess(int code) override { std::_Exit(code); }
};

// Made before the program starts (it holds no state), so that no call needs to test whether it
// has been made yet.
constinit LinuxSystem theSystem;

}  // namespace

namespace systemSeam {
constinit System* inForce = &theSystem;
}  // namespace systemSeam

System& realSystem() {
  return theSystem;
}

// Guards nest, and must end in the reverse order of their making, since each restores what it
// found. The replacement has to outlive its guard.
SystemOverride::SystemOverride(System& replacement) : previous_(systemSeam::inForce) {
  systemSeam::inForce = &replacement;
}

SystemOverride::~SystemOverride() {
  systemSeam::inForce = previous_;
}

void writeAll(System& system, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long written = system.write(fd, bytes.data(), bytes.size());
    // Stopping at 0 as well keeps a descriptor that takes nothing from looping forever.
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  // The cast only meets the exec signature; the strings keep ownership of the bytes.
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace kb
