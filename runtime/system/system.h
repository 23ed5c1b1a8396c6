// The one seam between the run-time base and the operating system. Everything that can fail at
// the system level goes through it, so tests can put an in-memory system with injectable failures
// in place of the real one. Calls return a negative errno on failure; an EINTR is the system's own
// interruption and is retried inside the real implementation, never returned.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

struct WindowSize {
  int rows = 0;
  int columns = 0;
};

// An output opened for writing: its descriptor, or -errno; and whether the open made the file.
struct OpenedOutput {
  int descriptor = -1;
  bool created = false;
};

// How a command that spawnAndWait ran has ended, or why it did not start.
struct SpawnOutcome {
  int startError = 0;    // the errno of a start that failed; 0 once it was started
  int exitStatus = 0;    // what it exited with (0 to 255), when it exited
  int endingSignal = 0;  // the signal that ended it; 0 when it exited
};

class System {
 public:
  virtual ~System() = default;

  // Files. open returns a descriptor (>= 0) or -errno.
  virtual int open(const std::string& path, int flags, mode_t mode) = 0;
  // Opens `path` for writing as an output is opened: write only, without waiting, closed on
  // exec, created with `mode` (less the umask) when missing. A symbolic link on the way that is
  // owned by another user than the one running the program (other than the superuser) is
  // followed only when its owner also owns what it leads to, and no file is created through it;
  // -EACCES otherwise, with nothing opened.
  virtual OpenedOutput openForWriting(const std::string& path, mode_t mode) = 0;
  virtual long read(int fd, void* buffer, std::size_t count) = 0;
  virtual long write(int fd, const void* buffer, std::size_t count) = 0;
  // Cuts the file to length zero.
  virtual int cutToLengthZero(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int fileStatus(int fd, struct stat& status) = 0;
  virtual int pathStatus(const std::string& path, struct stat& status) = 0;
  // The absolute path with every link and . or .. resolved, or nothing when it cannot be. Either
  // may be longer than PATH_MAX.
  virtual std::optional<std::string> realPath(const std::string& path) = 0;
  virtual std::optional<std::string> currentDirectory() = 0;
  // Takes O_NONBLOCK off an open descriptor (opens use it so that they never wait). 0 or
  // -errno.
  virtual int clearNonBlocking(int /*fd*/) { return 0; }

  // Terminal and standard handles.
  virtual bool isTerminal(int fd) = 0;
  // Opens the controlling terminal for reading and writing; a descriptor or -errno.
  virtual int openTerminal() = 0;
  virtual bool windowSize(int fd, WindowSize& size) = 0;
  virtual bool terminalModes(int fd, termios& modes) = 0;
  virtual bool setTerminalModes(int fd, const termios& modes) = 0;
  // Discards input typed but not yet read.
  virtual void discardInput(int fd) = 0;
  // Waits up to `milliseconds` (-1: without limit) until fd can be read; true when it can.
  virtual bool waitReadable(int fd, int milliseconds) = 0;

  // Job control. True when the program's process group is the foreground group of the terminal
  // `fd`, or when `fd` is a terminal without job control for this process (not its controlling
  // terminal); false while another job holds it.
  virtual bool inForeground(int fd) = 0;

  // Process. Starts `program` with `arguments` (arguments[0] is its name) and the environment,
  // and waits for it to end. The child gets the default disposition for each signal of
  // `signalsToDefault`. `noteRunning` (when given) is called with the child's process id as
  // soon as it runs, before any signal can arrive in between, and with 0 once it has ended
  // and before its id is given back to the system. Hands back how it ended, or the errno of
  // the start.
  virtual SpawnOutcome spawnAndWait(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment,
                                    const std::vector<int>& signalsToDefault,
                                    void (*noteRunning)(int processId)) = 0;
  virtual std::vector<std::string> environment() = 0;
  // True when `path` names a regular file that this process may execute.
  virtual bool isExecutableFile(const std::string& path) = 0;
  // The folder that holds the running program's file, or nothing when it cannot be told.
  virtual std::optional<std::string> programFolder() = 0;

  // Clock.
  virtual void pause(int milliseconds) = 0;

  // Ends the process with `code`. The in-memory system returns instead, so that a test or fuzz
  // target goes on after a whole run.
  virtual void exitProcess(int code) = 0;
};

// The run-time base's record of the system in force: the real one unless a test has put
// another in its place (SystemOverride). Read by every call through the seam, so it is a
// pointer set before the program starts and read inline, with no test of its own.
namespace systemSeam {
extern System* inForce;
}  // namespace systemSeam

// The system in force: the real one unless a test has put another in its place.
inline System& systemInForce() {
  return *systemSeam::inForce;
}

// Puts `replacement` in force for the lifetime of the guard.
class SystemOverride {
 public:
  explicit SystemOverride(System& replacement);
  ~SystemOverride();
  SystemOverride(const SystemOverride&) = delete;
  SystemOverride& operator=(const SystemOverride&) = delete;

 private:
  System* previous_;
};

// The real Linux system.
System& realSystem();

// Writes the bytes to `fd` through `system` until all are written or a write fails or writes
// nothing; what is left then is not written, and the failure is not reported (the screen, the
// console output and the NO87 echo have no one to report it to).
void writeAll(System& system, int fd, std::string_view bytes);

// The argument or environment array of an exec: a pointer to each string, then a null pointer.
// Valid while `strings` is left unchanged.
std::vector<char*> pointersTo(const std::vector<std::string>& strings);

}  // namespace kb
