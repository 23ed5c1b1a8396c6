// Runs the built sort program on files in a temporary folder and checks the files it leaves.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_folder.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder of a TempFolder, as a path to build names on.
fs::path root(const TempFolder& folder) {
  return folder.path();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Outcome {
  int status = -1;  // as waitpid reports it
  std::string errorText;
};

// A user the program is run as.
struct User {
  uid_t uid;
  gid_t gid;
};

// Starts the program in `folder` in a session of its own, stdin from /dev/null, standard error
// to a file outside `folder`, as `user` when one is given. `fileSizeLimit` bounds the size of
// any file it writes, `memoryLimit` the address space it may take.
class SortRun {
 public:
  SortRun(const fs::path& folder, const std::vector<std::string>& arguments,
          rlim_t fileSizeLimit = RLIM_INFINITY, std::optional<User> user = std::nullopt,
          rlim_t memoryLimit = RLIM_INFINITY)
      : errorPath_(root(logs_) / "stderr") {
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int input = open("/dev/null", O_RDONLY);
      const int error = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (input < 0 || error < 0 || dup2(input, 0) < 0 || dup2(error, 2) < 0) _exit(120);
      if (chdir(folder.c_str()) != 0) _exit(121);
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
      const rlimit memory{memoryLimit, memoryLimit};
      if (setrlimit(RLIMIT_AS, &memory) != 0) _exit(122);
      if (user &&
          (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
        _exit(123);
      }
      std::vector<char*> argv{const_cast<char*>(QSORT_BINARY)};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(QSORT_BINARY, argv.data());
      _exit(127);
    }
  }
  ~SortRun() {
    if (pid_ > 0 && !finished_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SortRun(const SortRun&) = delete;
  SortRun& operator=(const SortRun&) = delete;

  void signal(int signalNumber) const { kill(pid_, signalNumber); }

  // Waits at most `limit`; a program still running then is killed and the wait fails.
  Outcome wait(std::chrono::milliseconds limit = 30s) {
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid_, &outcome.status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the sort program did not end in time";
        return outcome;
      }
      std::this_thread::sleep_for(2ms);
    }
    finished_ = true;
    outcome.errorText = readFile(errorPath_);
    return outcome;
  }

 private:
  TempFolder logs_;
  fs::path errorPath_;
  pid_t pid_ = -1;
  bool finished_ = false;
};

Outcome runSort(const fs::path& folder, const std::vector<std::string>& arguments,
                rlim_t fileSizeLimit = RLIM_INFINITY, std::optional<User> user = std::nullopt,
                rlim_t memoryLimit = RLIM_INFINITY) {
  SortRun run(folder, arguments, fileSizeLimit, user, memoryLimit);
  return run.wait();
}

// The unprivileged user "nobody", when there is one.
std::optional<User> nobody() {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return User{entry->pw_uid, entry->pw_gid};
}

bool exitedWith(const Outcome& outcome, int code) {
  return WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == code;
}

bool failed(const Outcome& outcome) {
  return WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) != 0;
}

TEST(QsortProgram, RewritesTheFileSortedAndLeavesNothingElse) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"transfer records",
       "MARY HALL  Uploaded C:\\UP\\A.ZIP \r\nBOB KING  Downloaded C:\\FILES\\B.ZIP \r\n"
       "MARY HALL  Downloaded C:\\FILES\\C.ZIP \r\n",
       "BOB KING  Downloaded C:\\FILES\\B.ZIP \r\nMARY HALL  Downloaded C:\\FILES\\C.ZIP \r\n"
       "MARY HALL  Uploaded C:\\UP\\A.ZIP \r\n"},
      {"LF lines, last without line end", "b\n\xe9\na", "a\r\nb\r\n\xe9\r\n"},
      {"empty file stays empty", "", ""},
  };
  for (const Case& c : cases) {
    const TempFolder folder;
    writeFile(root(folder) / "KBD", c.before);
    const Outcome outcome = runSort(root(folder), {"KBD"});
    EXPECT_TRUE(exitedWith(outcome, 0)) << c.what;
    EXPECT_EQ(outcome.errorText, "") << c.what;
    EXPECT_EQ(readFile(root(folder) / "KBD"), c.after) << c.what;
    EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"}) << c.what;
  }
}

TEST(QsortProgram, KeepsPermissionsAndSortsThroughALink) {
  const TempFolder folder;
  fs::create_directory(root(folder) / "data");
  writeFile(root(folder) / "data" / "records", "b\r\na\r\n");
  fs::permissions(root(folder) / "data" / "records", fs::perms(0640));
  fs::create_symlink("data/records", root(folder) / "KBD");

  const Outcome outcome = runSort(root(folder), {"KBD"});
  EXPECT_TRUE(exitedWith(outcome, 0)) << outcome.errorText;
  EXPECT_TRUE(fs::is_symlink(root(folder) / "KBD"));
  EXPECT_EQ(readFile(root(folder) / "data" / "records"), "a\r\nb\r\n");
  EXPECT_EQ(fs::status(root(folder) / "data" / "records").permissions(), fs::perms(0640));
  EXPECT_EQ(entriesOf(root(folder) / "data"), std::vector<std::string>{"records"});
}

TEST(QsortProgram, KeepsOwnerAndGroup) {
  const std::optional<User> other = nobody();
  if (geteuid() != 0 || !other) GTEST_SKIP() << "giving a file to another user needs root";
  const TempFolder folder;
  const fs::path file = root(folder) / "KBD";
  writeFile(file, "b\r\na\r\n");
  ASSERT_EQ(chown(file.c_str(), other->uid, other->gid), 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);

  const Outcome outcome = runSort(root(folder), {"KBD"});
  EXPECT_TRUE(exitedWith(outcome, 0)) << outcome.errorText;
  EXPECT_EQ(readFile(file), "a\r\nb\r\n");
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, other->uid);
  EXPECT_EQ(status.st_gid, other->gid);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// Run by root, the sort is run as "nobody": root may write any file, so only another user shows
// the refusal.
TEST(QsortProgram, RefusesAFileItsUserMayNotWrite) {
  const bool asRoot = geteuid() == 0;
  const std::optional<User> runner = asRoot ? nobody() : User{geteuid(), getegid()};
  if (!runner) GTEST_SKIP() << "no unprivileged user to run the sort as";
  struct Case {
    const char* what;
    mode_t mode;
    bool ownedByRunner;
  };
  const Case cases[] = {
      {"read-only file of its own", 0444, true},
      {"another user's file", 0644, false},
  };
  for (const Case& c : cases) {
    if (!c.ownedByRunner && !asRoot) continue;  // a file of another user cannot be made
    const TempFolder folder;
    const fs::path file = root(folder) / "KBD";
    writeFile(file, "b\r\na\r\n");
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    // The folder is the runner's, so the sorted copy could be made and renamed.
    ASSERT_EQ(chown(root(folder).c_str(), runner->uid, runner->gid), 0);
    if (c.ownedByRunner) {
      ASSERT_EQ(chown(file.c_str(), runner->uid, runner->gid), 0);
    }

    const Outcome outcome =
        runSort(root(folder), {"KBD"}, RLIM_INFINITY, asRoot ? runner : std::nullopt);
    EXPECT_TRUE(failed(outcome)) << c.what;
    EXPECT_EQ(outcome.errorText, "QSORT: cannot sort KBD: Permission denied\n") << c.what;
    EXPECT_EQ(readFile(file), "b\r\na\r\n") << c.what;
    EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"}) << c.what;
  }
}

TEST(QsortProgram, ReportsWrongUseAndUnusableFilesAndChangesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"no argument", {}, "QSORT: usage: QSORT FILE\n"},
      {"two arguments", {"KBD", "KBD"}, "QSORT: usage: QSORT FILE\n"},
      {"missing file", {"MISSING"}, "QSORT: cannot open MISSING: No such file or directory\n"},
      {"missing folder",
       {"nowhere/KBD"},
       "QSORT: cannot open nowhere/KBD: No such file or directory\n"},
      {"a folder", {"folder"}, "QSORT: cannot sort folder: Not a regular file\n"},
      {"a device", {"/dev/null"}, "QSORT: cannot sort /dev/null: Not a regular file\n"},
  };
  for (const Case& c : cases) {
    const TempFolder folder;
    writeFile(root(folder) / "KBD", "b\na\n");
    fs::create_directory(root(folder) / "folder");
    const Outcome outcome = runSort(root(folder), c.arguments);
    EXPECT_TRUE(failed(outcome)) << c.what;
    EXPECT_EQ(outcome.errorText, c.message) << c.what;
    EXPECT_EQ(readFile(root(folder) / "KBD"), "b\na\n") << c.what;
    EXPECT_EQ(entriesOf(root(folder)), (std::vector<std::string>{"KBD", "folder"})) << c.what;
  }
}

TEST(QsortProgram, AFailedWriteLeavesTheOriginalAndNoNewFile) {
  const TempFolder folder;
  std::string records;
  for (int index = 0; index < 5000; ++index)
    records += "CALLER " + std::to_string(index % 97) + "\n";
  writeFile(root(folder) / "KBD", records);

  // The limit on file size makes the write of the sorted copy fail, even for root.
  const Outcome outcome = runSort(root(folder), {"KBD"}, 4096);
  EXPECT_TRUE(failed(outcome));
  EXPECT_EQ(outcome.errorText, "QSORT: cannot write KBD: File too large\n");
  EXPECT_TRUE(readFile(root(folder) / "KBD") == records);
  EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"});
}

TEST(QsortProgram, SortsWithinAnAddressSpaceTooSmallForItsLargestLineTable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-sanitized program reserves more address space than any bound";
#endif
  // 40 MB of lines in no order: the table for a line per byte would need ten times the file,
  // more than the limit lets the program ask for; the table for the lines it has fits.
  const TempFolder folder;
  std::vector<std::string> lines;
  std::string records;
  for (long index = 0; index < 400000; ++index) {
    std::string line = std::to_string(index * 7919 % 400000);
    line.resize(98, '.');
    lines.push_back(line);
    records += line + "\r\n";
  }
  writeFile(root(folder) / "KBD", records);
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line + "\r\n";

  constexpr rlim_t memoryLimit = rlim_t{200} << 20;
  const Outcome outcome = runSort(root(folder), {"KBD"}, RLIM_INFINITY, std::nullopt, memoryLimit);
  EXPECT_TRUE(exitedWith(outcome, 0)) << outcome.errorText;
  EXPECT_TRUE(readFile(root(folder) / "KBD") == sorted);
}

TEST(QsortProgram, AnEndingSignalRemovesTheNewFile) {
  std::string records;
  records.reserve(60 << 20);
  unsigned state = 12345;
  while (records.size() < (60u << 20)) {
    state = state * 1103515245 + 12345;
    records += "CALLER " + std::to_string(state % 100003) + "  Downloaded C:\\FILES\\X.ZIP \r\n";
  }
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    const TempFolder folder;
    writeFile(root(folder) / "KBD", records);
    SortRun run(root(folder), {"KBD"});
    // Wait until the new file exists, then end the program while it is at work.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool newFileSeen = false;
    while (!newFileSeen && std::chrono::steady_clock::now() < deadline) {
      newFileSeen = entriesOf(root(folder)).size() > 1;
      if (!newFileSeen) std::this_thread::sleep_for(100us);
    }
    ASSERT_TRUE(newFileSeen) << signalNumber;
    run.signal(signalNumber);
    const Outcome outcome = run.wait();
    EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == signalNumber)
        << signalNumber << " status " << outcome.status;
    EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"}) << signalNumber;
    EXPECT_TRUE(readFile(root(folder) / "KBD") == records) << signalNumber;
  }
}

}  // namespace
}  // namespace kb
