// Runs the built sort program on files in a temporary folder and checks the files it leaves.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// How the program is run: `fileSizeLimit` bounds the size of any file it writes, `memoryLimit`
// the address space it may take; `user` is who runs it; `program` is the binary run.
struct RunOptions {
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::optional<User> user = std::nullopt;
  rlim_t memoryLimit = RLIM_INFINITY;
  std::string program = QSORT_BINARY;
};

// Starts the program in `folder` in a session of its own, stdin from /dev/null, standard error
// to a file outside `folder`, without core files.
class SortRun {
 public:
  SortRun(const fs::path& folder, const std::vector<std::string>& arguments,
          const RunOptions& options = {})
      : errorPath_(root(logs_) / "stderr") {
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int input = open("/dev/null", O_RDONLY);
      const int error = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (input < 0 || error < 0 || dup2(input, 0) < 0 || dup2(error, 2) < 0) _exit(120);
      if (chdir(folder.c_str()) != 0) _exit(121);
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
      const rlimit memory{options.memoryLimit, options.memoryLimit};
      if (setrlimit(RLIMIT_AS, &memory) != 0) _exit(122);
      const rlimit noCore{0, 0};
      if (setrlimit(RLIMIT_CORE, &noCore) != 0) _exit(122);
      if (options.user && (setgroups(0, nullptr) != 0 || setgid(options.user->gid) != 0 ||
                           setuid(options.user->uid) != 0)) {
        _exit(123);
      }
      std::vector<char*> argv{const_cast<char*>(options.program.c_str())};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(options.program.c_str(), argv.data());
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

  // Waits until the program is at work on the file `file`: it has its new file open in the
  // file's folder (unnamed, or under a hidden name), which it makes before it reads the file.
  bool waitAtWork(const fs::path& file) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (hasNewFileOpen(file)) return true;
      siginfo_t ended{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          ended.si_pid != 0) {
        return false;
      }
      std::this_thread::sleep_for(100us);
    }
    return false;
  }

  // Stops the program at work on `file` and holds it there, before its new file takes the
  // file's place: once it is stopped its new file is still open and the file still the one it
  // was. False when the program could not be held so.
  bool holdAtWork(const fs::path& file) const {
    struct stat before {};
    if (stat(file.c_str(), &before) != 0 || !waitAtWork(file)) return false;
    kill(pid_, SIGSTOP);
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) return false;
    struct stat now {};
    return hasNewFileOpen(file) && stat(file.c_str(), &now) == 0 && now.st_ino == before.st_ino;
  }

  void resume() const { kill(pid_, SIGCONT); }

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
  // Whether the program holds a file open in the folder of `file` other than `file` itself.
  bool hasNewFileOpen(const fs::path& file) const {
    const std::string inFolder = file.parent_path().string() + "/";
    const fs::path descriptors = "/proc/" + std::to_string(pid_) + "/fd";
    // Stepped with an error code: the range-for's step throws when the process has just ended.
    std::error_code error;
    for (fs::directory_iterator entry(descriptors, error), end; !error && entry != end;
         entry.increment(error)) {
      std::error_code unreadable;
      const fs::path target = fs::read_symlink(entry->path(), unreadable);
      if (unreadable) continue;
      if (target.string().starts_with(inFolder) && target != file) return true;
    }
    return false;
  }

  TempFolder logs_;
  fs::path errorPath_;
  pid_t pid_ = -1;
  bool finished_ = false;
};

Outcome runSort(const fs::path& folder, const std::vector<std::string>& arguments,
                const RunOptions& options = {}) {
  SortRun run(folder, arguments, options);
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

// A copy of the sort program in a folder of its own that every user may enter, for a run as
// another user: the build folder may lie where that user cannot reach (a home of mode 700).
class ProgramCopy {
 public:
  ProgramCopy() : path_(root(folder_) / "QSORT") {
    chmod(folder_.path().c_str(), 0755);
    fs::copy_file(QSORT_BINARY, path_);
    chmod(path_.c_str(), 0755);
  }
  std::string path() const { return path_.string(); }
  // Whether `user` can start the copy: not when a folder above it is closed to that user.
  bool startsAs(const User& user) const {
    return exitedWith(runSort(root(folder_), {"--version"}, {.user = user, .program = path()}), 0);
  }

 private:
  TempFolder folder_;
  fs::path path_;
};

// Run by root, the sort is run as "nobody": root may write any file, so only another user shows
// the refusal.
TEST(QsortProgram, RefusesAFileItsUserMayNotWrite) {
  const bool asRoot = geteuid() == 0;
  const std::optional<User> runner = asRoot ? nobody() : User{geteuid(), getegid()};
  if (!runner) GTEST_SKIP() << "no unprivileged user to run the sort as";
  const ProgramCopy program;
  if (asRoot && !program.startsAs(*runner)) {
    GTEST_SKIP() << "nobody cannot enter the temporary folder " << fs::temp_directory_path();
  }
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

    const Outcome outcome = runSort(
        root(folder), {"KBD"}, {.user = asRoot ? runner : std::nullopt, .program = program.path()});
    EXPECT_TRUE(failed(outcome)) << c.what;
    EXPECT_EQ(outcome.errorText, "QSORT: cannot sort KBD: Permission denied\n") << c.what;
    EXPECT_EQ(readFile(file), "b\r\na\r\n") << c.what;
    EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"}) << c.what;
  }
}

// Another user's symbolic link is followed only to a file or folder of that user's, at every
// link on the way; the superuser's links are followed for anyone (tried on a sort run as
// nobody); in a sticky folder that everyone may write, a link of another user's is followed only
// when that user owns the folder, as the system has it. Links are given to "nobody" by root, so
// the test needs root.
TEST(QsortProgram, FollowsAnotherUsersLinkOnlyToAFileOfTheirs) {
  const std::optional<User> other = nobody();
  if (geteuid() != 0 || !other) GTEST_SKIP() << "giving a link to another user needs root";
  const ProgramCopy program;
  const bool nobodyStarts = program.startsAs(*other);
  struct Link {
    const char* path;
    const char* target;
    bool others;  // owned by nobody, else by root
  };
  enum class Runner { superuser, nobody };
  struct Case {
    const char* what;
    std::vector<Link> links;
    const char* file;     // the name QSORT is given
    const char* reached;  // the file the links lead to
    const char* message;  // empty when the file is sorted
    Runner runner = Runner::superuser;
    const char* failure = "cannot sort";
  };
  constexpr const char* refused = "A symbolic link of another user leads to a file not theirs";
  const Case cases[] = {
      {"another user's link to this user's file",
       {{"board/KBD", "../private/secret", true}},
       "board/KBD",
       "private/secret",
       refused},
      {"another user's link to a file of theirs",
       {{"board/KBD", "../theirs/records", true}},
       "board/KBD",
       "theirs/records",
       ""},
      {"this user's link to another user's file",
       {{"board/KBD", "../theirs/records", false}},
       "board/KBD",
       "theirs/records",
       ""},
      {"another user's link to this user's link to this user's file",
       {{"board/KBD", "mine", true}, {"board/mine", "../private/secret", false}},
       "board/KBD",
       "private/secret",
       refused},
      {"this user's link to another user's link to this user's file",
       {{"board/KBD", "planted", false}, {"board/planted", "/PRIVATE/secret", true}},
       "board/KBD",
       "private/secret",
       refused},
      {"another user's link to this user's folder",
       {{"board/sub", "../private", true}},
       "board/sub/secret",
       "private/secret",
       refused},
      {"another user's link to a folder of theirs that holds this user's file",
       {{"board/sub", "../theirs", true}},
       "board/sub/kept",
       "theirs/kept",
       ""},
      {"the superuser's link to this user's file",
       {{"board/KBD", "../theirs/records", false}},
       "board/KBD",
       "theirs/records",
       "",
       Runner::nobody},
      {"the superuser's link to this user's folder",
       {{"board/home", "../theirs", false}},
       "board/home/records",
       "theirs/records",
       "",
       Runner::nobody},
      {"another user's link to a file of theirs in a sticky folder of this user's",
       {{"tmp/KBD", "../theirs/records", true}},
       "tmp/KBD",
       "theirs/records",
       "Permission denied",
       Runner::superuser,
       "cannot open"},
      {"another user's link to a file of theirs in a sticky folder of theirs",
       {{"their-tmp/KBD", "../theirs/records", true}},
       "their-tmp/KBD",
       "theirs/records",
       ""},
      {"the superuser's link in a sticky folder of this user's",
       {{"their-tmp/KBD", "../theirs/records", false}},
       "their-tmp/KBD",
       "theirs/records",
       "Permission denied",
       Runner::nobody,
       "cannot open"},
  };
  bool leftOut = false;
  for (const Case& c : cases) {
    if (c.runner == Runner::nobody && !nobodyStarts) {
      leftOut = true;
      continue;
    }
    const TempFolder folder;
    const fs::path base = root(folder);
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    for (const char* part : {"private", "theirs", "board", "tmp", "their-tmp"}) {
      fs::create_directory(base / part);
    }
    ASSERT_EQ(chmod((base / "private").c_str(), 0700), 0);
    writeFile(base / "private" / "secret", "b\na\n");
    ASSERT_EQ(chmod((base / "private" / "secret").c_str(), 0600), 0);
    writeFile(base / "theirs" / "records", "b\na\n");
    writeFile(base / "theirs" / "kept", "b\na\n");
    for (const char* part : {"theirs", "theirs/records", "board", "their-tmp"}) {
      ASSERT_EQ(chown((base / part).c_str(), other->uid, other->gid), 0);
    }
    for (const char* part : {"tmp", "their-tmp"}) {
      ASSERT_EQ(chmod((base / part).c_str(), 01777), 0);
    }
    for (const Link& link : c.links) {
      std::string target = link.target;
      if (target.starts_with("/PRIVATE")) target = (base / "private").string() + target.substr(8);
      fs::create_symlink(target, base / link.path);
      if (link.others) {
        ASSERT_EQ(lchown((base / link.path).c_str(), other->uid, other->gid), 0);
      }
    }
    const std::vector<std::string> privateEntries = entriesOf(base / "private");

    const RunOptions asNobody{.user = other, .program = program.path()};
    const Outcome outcome =
        runSort(base, {c.file}, c.runner == Runner::nobody ? asNobody : RunOptions{});
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(exitedWith(outcome, 0)) << c.what << ": " << outcome.errorText;
      EXPECT_EQ(readFile(base / c.reached), "a\r\nb\r\n") << c.what;
    } else {
      EXPECT_TRUE(exitedWith(outcome, 1)) << c.what;
      EXPECT_EQ(outcome.errorText,
                std::string("QSORT: ") + c.failure + " " + c.file + ": " + c.message + "\n")
          << c.what;
      EXPECT_EQ(readFile(base / c.reached), "b\na\n") << c.what;
    }
    EXPECT_EQ(entriesOf(base / "private"), privateEntries) << c.what;
    EXPECT_TRUE(fs::is_symlink(base / c.links.front().path)) << c.what;
  }

  // A dangling link of another user's makes nothing where it points.
  const TempFolder folder;
  fs::create_directory(root(folder) / "private");
  fs::create_symlink(root(folder) / "private" / "new", root(folder) / "KBD");
  ASSERT_EQ(lchown((root(folder) / "KBD").c_str(), other->uid, other->gid), 0);
  const Outcome outcome = runSort(root(folder), {"KBD"});
  EXPECT_EQ(outcome.errorText, "QSORT: cannot open KBD: No such file or directory\n");
  EXPECT_TRUE(entriesOf(root(folder) / "private").empty());
  if (leftOut) {
    GTEST_SKIP() << "the cases run as nobody were left out: nobody cannot enter the temporary "
                    "folder "
                 << fs::temp_directory_path();
  }
}

// The extended attributes of a file, by name.
std::map<std::string, std::string> attributesOf(const fs::path& file) {
  std::map<std::string, std::string> attributes;
  std::string names(65536, '\0');
  const ssize_t length = listxattr(file.c_str(), names.data(), names.size());
  if (length <= 0) return attributes;
  names.resize(static_cast<std::size_t>(length));
  for (std::size_t start = 0; start < names.size(); start = names.find('\0', start) + 1) {
    const std::string name = names.c_str() + start;
    std::string value(65536, '\0');
    const ssize_t size = getxattr(file.c_str(), name.c_str(), value.data(), value.size());
    value.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    attributes[name] = value;
  }
  return attributes;
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

TEST(QsortProgram, KeepsExtendedAttributesAclAndModeExactly) {
  if (!run("command -v setfacl >/dev/null 2>&1")) GTEST_SKIP() << "setfacl (acl) is not installed";
  struct Case {
    const char* what;
    const char* fileAcl;    // setfacl arguments for the file, or ""
    const char* folderAcl;  // for the folder, or ""
    bool userAttribute;
  };
  const Case cases[] = {
      // The mask of this ACL gives the group bits write access: the mode reads 664.
      {"an ACL whose mask widens the group bits", "-m u:nobody:rw", "", false},
      // Without the mask recalculated the mode stays 644 while nobody's entry says rw.
      {"an ACL whose mask is narrower than an entry", "-n -m u:nobody:rw", "", false},
      {"a user attribute beside an ACL", "-m g:nogroup:r", "", true},
      // A new file in the folder inherits an ACL that the file itself does not have.
      {"no ACL in a folder whose files inherit one", "", "-d -m u:nobody:rwx", false},
  };
  for (const Case& c : cases) {
    const TempFolder folder;
    const fs::path file = root(folder) / "KBD";
    writeFile(file, "b\r\na\r\n");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    if (*c.fileAcl && !run(std::string("setfacl ") + c.fileAcl + " " + file.string())) {
      GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
    }
    if (*c.folderAcl && !run(std::string("setfacl ") + c.folderAcl + " " + folder.path())) {
      GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
    }
    if (c.userAttribute) {
      ASSERT_EQ(setxattr(file.c_str(), "user.origin", "board", 5, 0), 0) << c.what;
    }
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::map<std::string, std::string> attributes = attributesOf(file);

    const Outcome outcome = runSort(root(folder), {"KBD"});
    EXPECT_TRUE(exitedWith(outcome, 0)) << c.what << ": " << outcome.errorText;
    EXPECT_EQ(readFile(file), "a\r\nb\r\n") << c.what;
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << c.what;
    EXPECT_EQ(attributesOf(file), attributes) << c.what;
    EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"}) << c.what;
  }
}

// A capability of the file's may be set only with a privilege that "nobody" lacks: the sort
// cannot carry it over and keeps the file as it is.
TEST(QsortProgram, RefusesAFileWhoseAttributesCannotBeCarriedOver) {
  const std::optional<User> other = nobody();
  if (geteuid() != 0 || !other) GTEST_SKIP() << "giving a file a capability needs root";
  const ProgramCopy program;
  if (!program.startsAs(*other)) {
    GTEST_SKIP() << "nobody cannot enter the temporary folder " << fs::temp_directory_path();
  }
  const TempFolder folder;
  const fs::path file = root(folder) / "KBD";
  writeFile(file, "b\r\na\r\n");
  ASSERT_EQ(chown(root(folder).c_str(), other->uid, other->gid), 0);
  ASSERT_EQ(chown(file.c_str(), other->uid, other->gid), 0);
  // Version 2 file capabilities: the magic with no flags, then CAP_CHOWN permitted.
  const std::uint32_t capability[5] = {0x02000000, 1, 0, 0, 0};
  if (setxattr(file.c_str(), "security.capability", capability, sizeof capability, 0) != 0) {
    GTEST_SKIP() << "the temporary folder's file system keeps no file capabilities";
  }
  const std::map<std::string, std::string> attributes = attributesOf(file);

  const Outcome outcome =
      runSort(root(folder), {"KBD"}, {.user = other, .program = program.path()});
  EXPECT_TRUE(exitedWith(outcome, 1));
  EXPECT_EQ(outcome.errorText,
            "QSORT: cannot keep the extended attribute security.capability of KBD: Operation not "
            "permitted\n");
  EXPECT_EQ(readFile(file), "b\r\na\r\n");
  EXPECT_EQ(attributesOf(file), attributes);
  EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"});
}

// The inode flags of a file, or nothing where its file system keeps none.
std::optional<unsigned> inodeFlagsOf(const fs::path& file) {
  const int descriptor = open(file.c_str(), O_RDONLY);
  int flags = 0;
  const bool read = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  if (descriptor >= 0) close(descriptor);
  if (!read) return std::nullopt;
  return static_cast<unsigned>(flags);
}

bool addInodeFlags(const fs::path& file, unsigned added) {
  const std::optional<unsigned> flags = inodeFlagsOf(file);
  const int descriptor = open(file.c_str(), O_RDONLY);
  int value = static_cast<int>(flags.value_or(0) | added);
  const bool set = flags && descriptor >= 0 && ioctl(descriptor, FS_IOC_SETFLAGS, &value) == 0;
  if (descriptor >= 0) close(descriptor);
  return set;
}

// Version 2 file capabilities: the magic with the effective flag, then CAP_NET_RAW permitted
// (setcap cap_net_raw+ep).
const std::string netRawCapability = [] {
  const std::uint32_t words[5] = {0x02000001, 1u << 13, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}();

// Every bit of the file is given to the sorted copy once its last byte is written (a write takes
// set-ID bits and capabilities away): the set-ID and sticky bits, a file capability, inode flags
// a user may set; root sorts its own file, nobody a file of its own in its own folder.
TEST(QsortProgram, KeepsEveryBitOfTheFile) {
  const std::optional<User> other = nobody();
  if (geteuid() != 0 || !other) GTEST_SKIP() << "the files of another user: needs root";
  const ProgramCopy program;
  if (!program.startsAs(*other)) {
    GTEST_SKIP() << "nobody cannot enter the temporary folder " << fs::temp_directory_path();
  }
  struct Case {
    const char* what;
    bool byNobody;
    mode_t mode;
    bool capability = false;
    unsigned flags = 0;
  };
  const Case cases[] = {
      {"set-user-ID and set-group-ID bits", false, 06755},
      {"the sticky bit", false, 01644},
      {"a file capability", false, 0755, true},
      {"the no-dump flag (chattr +d)", false, 0644, false, FS_NODUMP_FL},
      {"the no-access-time flag (chattr +A)", false, 0644, false, FS_NOATIME_FL},
      {"nobody's set-user-ID file", true, 04755},
      {"nobody's set-group-ID file of its group", true, 02775},
  };
  std::vector<std::string> leftOut;
  for (const Case& c : cases) {
    const TempFolder folder;
    const fs::path file = root(folder) / "KBD";
    writeFile(file, "b\r\na\r\n");
    if (c.byNobody) {
      ASSERT_EQ(chown(root(folder).c_str(), other->uid, other->gid), 0);
      ASSERT_EQ(chown(file.c_str(), other->uid, other->gid), 0);
    }
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0) << c.what;
    if (c.capability && setxattr(file.c_str(), "security.capability", netRawCapability.data(),
                                 netRawCapability.size(), 0) != 0) {
      leftOut.push_back(std::string(c.what) + ": the file system keeps no file capabilities");
      continue;
    }
    if (c.flags != 0 && !addInodeFlags(file, c.flags)) {
      leftOut.push_back(std::string(c.what) + ": the file system keeps no such inode flag");
      continue;
    }
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::map<std::string, std::string> attributes = attributesOf(file);
    const std::optional<unsigned> flags = inodeFlagsOf(file);

    const RunOptions options{.user = c.byNobody ? other : std::nullopt, .program = program.path()};
    const Outcome outcome = runSort(root(folder), {"KBD"}, options);
    EXPECT_TRUE(exitedWith(outcome, 0)) << c.what << ": " << outcome.errorText;
    EXPECT_EQ(readFile(file), "a\r\nb\r\n") << c.what;
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << c.what;  // the sorted copy took its place
    EXPECT_EQ(after.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.what;
    EXPECT_EQ(attributesOf(file), attributes) << c.what;
    EXPECT_EQ(inodeFlagsOf(file), flags) << c.what;
    EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"}) << c.what;
  }
  if (!leftOut.empty()) {
    std::string reasons;
    for (const std::string& reason : leftOut) reasons += reason + "; ";
    GTEST_SKIP() << "left out: " << reasons;
  }
}

// An owner or group that the user may not give the sorted copy is refused, like any other right
// that cannot be kept: nobody's file of a group nobody is not in, and root's file that nobody
// may write through an ACL, whose sorted copy would be nobody's.
TEST(QsortProgram, RefusesAnOwnerOrGroupItCannotGive) {
  const std::optional<User> other = nobody();
  const group* adm = getgrnam("adm");
  if (geteuid() != 0 || !other) GTEST_SKIP() << "the files of another user: needs root";
  if (adm == nullptr) GTEST_SKIP() << "no group adm for a file of another group";
  if (!run("command -v setfacl >/dev/null 2>&1")) GTEST_SKIP() << "setfacl (acl) is not installed";
  const ProgramCopy program;
  if (!program.startsAs(*other)) {
    GTEST_SKIP() << "nobody cannot enter the temporary folder " << fs::temp_directory_path();
  }
  struct Case {
    const char* what;
    bool nobodysFile;  // else root's
    gid_t group;
    mode_t mode;
    const char* acl;  // setfacl arguments, or ""
  };
  const gid_t admGroup = adm->gr_gid;
  const Case cases[] = {
      {"nobody's file of group adm", true, admGroup, 0660, ""},
      {"root's file that nobody may write through an ACL", false, 0, 0664, "-m u:nobody:rw"},
  };
  for (const Case& c : cases) {
    const TempFolder folder;
    const fs::path file = root(folder) / "KBD";
    writeFile(file, "b\r\na\r\n");
    ASSERT_EQ(chown(root(folder).c_str(), other->uid, other->gid), 0);
    ASSERT_EQ(chown(file.c_str(), c.nobodysFile ? other->uid : 0, c.group), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    if (*c.acl && !run(std::string("setfacl ") + c.acl + " " + file.string())) {
      GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
    }
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::map<std::string, std::string> attributes = attributesOf(file);

    const Outcome outcome =
        runSort(root(folder), {"KBD"}, {.user = other, .program = program.path()});
    EXPECT_TRUE(exitedWith(outcome, 1)) << c.what;
    EXPECT_EQ(outcome.errorText,
              "QSORT: cannot keep the owner and group of KBD: Operation not permitted\n")
        << c.what;
    EXPECT_EQ(readFile(file), "b\r\na\r\n") << c.what;
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.what;
    EXPECT_EQ(attributesOf(file), attributes) << c.what;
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
  const Outcome outcome = runSort(root(folder), {"KBD"}, {.fileSizeLimit = 4096});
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
  const Outcome outcome = runSort(root(folder), {"KBD"}, {.memoryLimit = memoryLimit});
  EXPECT_TRUE(exitedWith(outcome, 0)) << outcome.errorText;
  EXPECT_TRUE(readFile(root(folder) / "KBD") == sorted);
}

// 60 MB of transfer records in no order: a sort long enough to be caught at work.
std::string largeRecords() {
  std::string records;
  records.reserve(60 << 20);
  unsigned state = 12345;
  while (records.size() < (60u << 20)) {
    state = state * 1103515245 + 12345;
    records += "CALLER " + std::to_string(state % 100003) + "  Downloaded C:\\FILES\\X.ZIP \r\n";
  }
  return records;
}

// However the program is ended at work, SIGKILL too, no file of its is left: its new file has
// no name until it is complete, or is removed on the signal. A SIGBUS sent by a process is
// that signal, not a file changed under the sort.
TEST(QsortProgram, AnEndingSignalLeavesNoNewFile) {
  const std::string records = largeRecords();
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGPIPE, SIGVTALRM, SIGPROF, SIGRTMIN, SIGKILL, SIGBUS}) {
    const TempFolder folder;
    writeFile(root(folder) / "KBD", records);
    SortRun run(root(folder), {"KBD"});
    ASSERT_TRUE(run.waitAtWork(root(folder) / "KBD")) << signalNumber;
    run.signal(signalNumber);
    const Outcome outcome = run.wait();
    EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == signalNumber)
        << signalNumber << " status " << outcome.status;
    EXPECT_EQ(outcome.errorText, "") << signalNumber;
    EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"}) << signalNumber;
    EXPECT_TRUE(readFile(root(folder) / "KBD") == records) << signalNumber;
  }
}

// Another program cuts the file short while it is mapped (the sort's read of a page past the
// new end faults), or writes into it: the sort says so and leaves the file to that program. The
// change is made while the sort is held at work, before its new file takes the file's place.
TEST(QsortProgram, AFileChangedWhileItIsSortedIsReportedAndLeftAlone) {
  const std::string records = largeRecords();
  struct Case {
    const char* what;
    bool cut;
  };
  for (const Case& c : {Case{"cut to nothing", true}, Case{"written over in place", false}}) {
    const TempFolder folder;
    const fs::path file = root(folder) / "KBD";
    writeFile(file, records);
    SortRun run(root(folder), {"KBD"});
    ASSERT_TRUE(run.holdAtWork(file)) << c.what;
    std::string changed = records;
    if (c.cut) {
      changed.clear();
      ASSERT_EQ(truncate(file.c_str(), 0), 0) << c.what;
    } else {
      changed.replace(0, 6, "ZZZZZZ");
      const int descriptor = open(file.c_str(), O_WRONLY);
      ASSERT_GE(descriptor, 0);
      EXPECT_EQ(pwrite(descriptor, "ZZZZZZ", 6, 0), 6);
      close(descriptor);
    }
    run.resume();
    const Outcome outcome = run.wait();
    EXPECT_TRUE(exitedWith(outcome, 1)) << c.what << " status " << outcome.status;
    EXPECT_EQ(outcome.errorText, "QSORT: KBD changed while it was sorted\n") << c.what;
    EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"}) << c.what;
    EXPECT_TRUE(readFile(file) == changed) << c.what;
  }
}

// While one sort holds the file another is refused and changes nothing; the lock ends with the
// first sort however it ends, so a sort after it, also after a SIGKILL, sorts the file.
TEST(QsortProgram, AFileAnotherSortIsSortingIsRefused) {
  const std::string records = largeRecords();
  std::string sorted;
  {
    const TempFolder folder;
    writeFile(root(folder) / "KBD", records);
    ASSERT_TRUE(exitedWith(runSort(root(folder), {"KBD"}), 0));
    sorted = readFile(root(folder) / "KBD");
  }
  struct Case {
    const char* what;
    bool killed;
  };
  for (const Case& c :
       {Case{"the first sort ends", false}, Case{"the first sort is killed", true}}) {
    const TempFolder folder;
    const fs::path file = root(folder) / "KBD";
    writeFile(file, records);
    SortRun first(root(folder), {"KBD"});
    ASSERT_TRUE(first.holdAtWork(file)) << c.what;

    const Outcome second = runSort(root(folder), {"KBD"});
    EXPECT_TRUE(exitedWith(second, 1)) << c.what;
    EXPECT_EQ(second.errorText, "QSORT: cannot sort KBD: Another QSORT is sorting it\n") << c.what;
    EXPECT_TRUE(readFile(file) == records) << c.what;

    if (c.killed) first.signal(SIGKILL);
    first.resume();
    const Outcome ended = first.wait();
    EXPECT_EQ(WIFSIGNALED(ended.status), c.killed) << c.what << " status " << ended.status;
    if (c.killed) {
      EXPECT_TRUE(exitedWith(runSort(root(folder), {"KBD"}), 0)) << c.what;
    }
    EXPECT_TRUE(readFile(file) == sorted) << c.what;
    EXPECT_EQ(entriesOf(root(folder)), std::vector<std::string>{"KBD"}) << c.what;
  }
}

}  // namespace
}  // namespace kb
