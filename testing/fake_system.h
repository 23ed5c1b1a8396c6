// An in-memory system for tests and fuzz targets: files and folders in a map, the standard
// handles as strings, a configurable terminal, recorded spawns, and failures injected at the n-th
// call of a kind. It answers as Linux does for the cases the run-time base meets.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/system/system.h"

namespace kb {

// The user the in-memory system runs the program as, and who owns what a test adds unless it
// says otherwise.
inline constexpr uid_t fakeUser = 1000;

// One file or folder. Hard links share one FakeFile.
struct FakeFile {
  std::string bytes;
  bool directory = false;
  ino_t inode = 0;
  bool readOnly = false;
  bool executable = false;
  bool device = false;  // a character device (its bytes are what it gives)
  uid_t owner = fakeUser;
  // Its status calls it a FIFO (it is still read as a file holding `bytes`).
  bool fifo = false;
  // Reads from this byte on fail with -readError (failReadsFrom).
  std::size_t unreadableFrom = std::string::npos;
  int readError = 0;

  // Writes that reach this byte stop there, as on a full disk or at a file-size limit
  // (failWritesFrom): a write from before it takes the bytes up to it, one from it fails with
  // -writeError, or takes nothing when writeError is 0.
  std::size_t unwritableFrom = std::string::npos;
  int writeError = 0;
};

class FakeSystem final : public System {
 public:
  // The calls whose n-th use can be made to fail. An open is an open of a file (through open or
  // openAt); the walk's looks at parts on the way are not counted.
  enum class Call { open, read, write, cut, close, spawn };

  // Starts with the folders "/" and "/board", "/board" being the current directory.
  FakeSystem();

  // Paths may be relative to the current directory. Missing parent folders are created.
  void addFile(const std::string& path, const std::string& bytes, bool readOnly = false);
  // A file that isExecutableFile answers true for.
  void addProgram(const std::string& path);
  void addDirectory(const std::string& path);
  // The file `path` is described as a FIFO from now on, so that a channel reads it a block per
  // call; its bytes are read as before.
  void describeAsFifo(const std::string& path);
  // `from` becomes a second name of the file `to` (same inode). `to` must exist.
  void addHardLink(const std::string& from, const std::string& to);
  // `from` becomes a symbolic link holding `target`, owned by `owner`.
  void addSymbolicLink(const std::string& from, const std::string& target, uid_t owner = fakeUser);
  // A character device that gives `bytes`.
  void addDevice(const std::string& path, const std::string& bytes);
  // The file or folder `path` (links followed) now belongs to `owner`.
  void setOwner(const std::string& path, uid_t owner);
  void removeFile(const std::string& path);
  bool exists(const std::string& path);
  // The bytes of the file; empty when there is none.
  std::string fileBytes(const std::string& path);
  // Makes the current directory `path` (created when missing).
  void changeDirectory(const std::string& path);

  // The n-th (1-based, counting from now on as from the start) call of `call` fails with
  // -error (spawn: returns `error`). A close that fails still releases the descriptor, as on
  // Linux.
  void failNth(Call call, int n, int error);
  // The n-th write accepts only `acceptedBytes` bytes (fewer than given: a short write).
  void shortWriteNth(int n, std::size_t acceptedBytes);
  // The n-th read delivers at most `deliveredBytes` bytes (fewer than asked: a short read).
  void shortReadNth(int n, std::size_t deliveredBytes);
  // Reads of the file `path` from byte `offset` on fail with -error, as at a bad spot of a disk:
  // a read that begins before it delivers the bytes up to it, as a read that meets a failure
  // after some bytes does on Linux, and the next read fails.
  void failReadsFrom(const std::string& path, std::size_t offset, int error);
  // Writes of the file `path` from byte `offset` on are refused: one that begins before it takes
  // the bytes up to it (a short write), one that begins there fails with -error, or takes
  // nothing when error is 0, however many bytes it is given and in how many calls. The file
  // fills as a disk does, whatever the calls' sizes.
  void failWritesFrom(const std::string& path, std::size_t offset, int error);

  // How many calls of `call` were made.
  int count(Call call) const;

  // Descriptors above 2 that are open now.
  std::set<int> openDescriptors() const;
  // True once a descriptor that was not open has been closed.
  bool closedTwice() const { return badCloses_ > 0; }
  // Every descriptor closed, in order.
  const std::vector<int>& closedDescriptors() const { return closed_; }

  // Standard handles.
  std::string standardInput;
  std::string standardOutput;
  std::string standardError;
  // Descriptors that answer true to isTerminal.
  std::set<int> terminalDescriptors;
  // When set, openTerminal gives a descriptor whose reads come from terminalInput and whose
  // writes go to terminalOutput; else it fails with -ENXIO.
  bool terminalAvailable = false;
  std::string terminalInput;
  std::string terminalOutput;
  WindowSize terminalSize{25, 80};
  termios modes{};
  int modeChanges = 0;
  int inputDiscards = 0;

  // Job control: while set, another job holds the terminal (inForeground answers false).
  bool inBackground = false;
  // The process id a spawned command is noted with while it runs.
  static constexpr int commandProcessId = 4242;
  // Waits with a time limit on the terminal that ran out with nothing to read (a real terminal
  // would have kept the program waiting for the whole limit).
  int terminalWaitsRunOut = 0;

  // Process.
  std::vector<std::string> environmentEntries;
  // Run by spawnAndWait (after the fault check); its result is the start's errno (0: started).
  std::function<int(const std::vector<std::string>& arguments)> onSpawn;
  std::string lastProgram;
  std::vector<std::string> lastArguments;
  std::vector<std::string> lastEnvironment;
  std::vector<int> lastSignalsToDefault;
  // What programFolder answers.
  std::optional<std::string> runningProgramFolder = "/opt/kb";

  // How a started command ends, as spawnAndWait hands it back (onSpawn may set them).
  int commandExitStatus = 0;
  int commandEndingSignal = 0;

  // Clock and end.
  long totalPauseMilliseconds = 0;
  int pauses = 0;
  bool exited = false;
  int exitCode = -1;

  // Calls of clearNonBlocking.
  int nonBlockingClears = 0;

  // System.
  int open(const std::string& path, int flags, mode_t mode) override;
  long read(int fd, void* buffer, std::size_t count) override;
  long write(int fd, const void* buffer, std::size_t count) override;
  int cutToLengthZero(int fd) override;
  int close(int fd) override;
  int fileStatus(int fd, struct stat& status) override;
  int pathStatus(const std::string& path, struct stat& status) override;
  std::optional<std::string> realPath(const std::string& path) override;
  std::optional<std::string> currentDirectory() override;
  int clearNonBlocking(int fd) override;

  bool isTerminal(int fd) override;
  int openTerminal() override;
  bool windowSize(int fd, WindowSize& size) override;
  bool terminalModes(int fd, termios& modes) override;
  bool setTerminalModes(int fd, const termios& modes) override;
  void discardInput(int fd) override;
  bool waitReadable(int fd, int milliseconds) override;
  bool inForeground(int fd) override;

  SpawnOutcome spawnAndWait(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            const std::vector<int>& signalsToDefault,
                            void (*noteRunning)(int processId)) override;
  std::vector<std::string> environment() override;
  bool isExecutableFile(const std::string& path) override;
  std::optional<std::string> programFolder() override;
  void pause(int milliseconds) override;
  void exitProcess(int code) override;

  // The link walk and the lock of a board folder. Looks (O_PATH) are not counted as opens and
  // their closes not as closes; their descriptors are numbered apart, from lookDescriptorBase.
  int openAt(int folder, const std::string& part, int flags, mode_t mode) override;
  int readLink(int link, std::string& target) override;
  uid_t effectiveUser() override;
  int lockFolder(int folder, int& holder) override;
  void unlockFolder(int lock) override;

  // Run at every open of a file (not at a look), with its absolute path, before the open is
  // made: a test changes the system there, between the walk's look at the part and its open.
  std::function<void(const std::string& path)> onFileOpen;
  // Folders (absolute paths) that another process holds locked, with its process number.
  std::map<std::string, int> foldersLockedElsewhere;
  // The folders this process holds locked now.
  std::set<std::string> heldFolderLocks() const;
  static constexpr int lookDescriptorBase = 1000;
  static constexpr int lockDescriptorBase = 2000;

  // The external command's processes: the session that ownSessionProcesses lists (in this
  // order), and every signal sent, in order. `onSignalSent`, when set, is told of each one after
  // it is recorded (a test whose process ends by the signal reports them from there).
  std::vector<ListedProcess> sessionProcesses;
  struct SentSignal {
    pid_t process = 0;
    int signal = 0;
  };
  std::vector<SentSignal> signalsSent;
  std::function<void(pid_t process, int signal)> onSignalSent;
  std::size_t ownSessionProcesses(std::span<ListedProcess> into) override;
  int sendSignal(pid_t process, int signal) override;

 private:
  struct FakeLink {
    std::string target;
    uid_t owner = fakeUser;
  };
  struct Descriptor {
    std::shared_ptr<FakeFile> file;  // null for the terminal and for a link looked at
    std::size_t offset = 0;
    bool readable = false;
    bool writable = false;
    bool append = false;
    std::string path;              // where it was opened
    bool lookOnly = false;         // opened with O_PATH
    std::optional<FakeLink> link;  // the link looked at
  };
  struct Fault {
    Call call;
    int n;
    int error;             // 0 with a short write or read
    std::size_t accepted;  // what the short write accepts, or the short read delivers
  };
  std::shared_ptr<FakeFile> find(const std::string& path);
  std::string absolute(const std::string& path) const;
  void makeParents(const std::string& absolutePath);
  // Where a new file or folder named `path` goes, its missing folders made first.
  std::string placeFor(const std::string& path, bool followFinalLink);
  // The injected fault of this call, after counting it.
  const Fault* nextFault(Call call);
  int freeDescriptor(bool lookOnly = false) const;
  static std::string pathIn(const std::string& base, const std::string& part);
  static void describe(const FakeFile& file, struct stat& status);

  std::map<std::string, std::shared_ptr<FakeFile>> files_;
  std::map<std::string, FakeLink> symbolicLinks_;
  std::map<int, Descriptor> descriptors_;
  std::map<int, std::string> folderLocks_;
  std::string currentDirectory_ = "/board";
  std::vector<Fault> faults_;
  std::map<Call, int> counts_;
  std::vector<int> closed_;
  int badCloses_ = 0;
  ino_t nextInode_ = 100;
  std::size_t standardInputRead_ = 0;
  std::size_t terminalInputRead_ = 0;
};

}  // namespace kb
