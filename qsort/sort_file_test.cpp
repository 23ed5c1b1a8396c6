// The sort of a real file in a temporary folder, with the file system's answers changed at one
// call through the sort's seam: a change made by another program at the replacement, and file
// systems without unnamed files, without an exchange of names or without inode flags.
#include "qsort/sort_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qsort/file_calls.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

// The real calls, with a fault or a change of another program's put at one of them.
class ScriptedCalls final : public FileCalls {
 public:
  // The errors that calls fail with; none where 0.
  struct Faults {
    int unnamedFile = 0;  // O_TMPFILE opens
    int exchange = 0;     // exchanges
    int flags = 0;        // looks at the inode flags
    int writeBack = 0;    // write-backs
    int lock = 0;         // locks
  };

  std::function<void()> beforeExchange;  // at the first exchange, before it
  std::function<void()> afterExchange;   // at the first exchange, after it
  Faults faults;

  int openAt(int folder, const char* name, int flags, mode_t mode) override {
    if ((flags & O_TMPFILE) == O_TMPFILE && faults.unnamedFile != 0)
      return failWith(faults.unnamedFile);
    return FileCalls::openAt(folder, name, flags, mode);
  }
  int exchangeAt(int folder, const char* first, const char* second) override {
    if (faults.exchange != 0) return failWith(faults.exchange);
    const bool firstOne = exchanges++ == 0;
    if (firstOne && beforeExchange) beforeExchange();
    const int result = FileCalls::exchangeAt(folder, first, second);
    if (firstOne && afterExchange) afterExchange();
    return result;
  }
  int inodeFlags(int file, unsigned& flags) override {
    if (faults.flags != 0) return failWith(faults.flags);
    return FileCalls::inodeFlags(file, flags);
  }
  int lockWithoutWaiting(int file) override {
    if (faults.lock != 0) return failWith(faults.lock);
    return FileCalls::lockWithoutWaiting(file);
  }
  int writeBack(int file) override {
    if (faults.writeBack != 0) return failWith(faults.writeBack);
    return FileCalls::writeBack(file);
  }

  int exchanges = 0;

 private:
  static int failWith(int error) {
    errno = error;
    return -1;
  }
};

struct SortOutcome {
  int status;
  std::string errorText;
};

// Sorts `name` (in the current folder) with standard error caught.
SortOutcome sortCatchingErrors(const std::string& name, FileCalls& calls) {
  std::fflush(stderr);
  FILE* const caught = std::tmpfile();
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(caught), STDERR_FILENO);
  const int status = sortFile(name, 2, calls);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  std::rewind(caught);
  for (int c; (c = std::fgetc(caught)) != EOF;) text += static_cast<char>(c);
  std::fclose(caught);
  return {status, text};
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* const listing = opendir(folder.c_str());
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the test in the temporary folder, so that the sort is given a plain name.
class InFolder {
 public:
  explicit InFolder(const TempFolder& folder) : previous_(open(".", O_PATH | O_CLOEXEC)) {
    EXPECT_EQ(chdir(folder.path().c_str()), 0);
  }
  ~InFolder() {
    EXPECT_EQ(fchdir(previous_), 0);
    close(previous_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int previous_;
};

constexpr const char* unsorted = "b\r\nc\r\na\r\n";
constexpr const char* sorted = "a\r\nb\r\nc\r\n";

void append(const std::string& path, const std::string& bytes) {
  const int file = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(file);
}

// A change another program makes to the file up to the moment the sorted copy has its name is
// not lost: the exchange of names is undone, the change kept and reported. Each change is made
// at the exchange itself, before it or through a descriptor opened before it and written after
// it, when only the look at the old file's own descriptor can see it.
TEST(SortFile, AChangeUpToTheExchangeIsKeptAndReported) {
  struct Case {
    const char* what;
    std::function<void(ScriptedCalls&, const std::string& file, int& held)> change;
    std::string content;  // what the file holds at the end
    mode_t mode;
  };
  const Case cases[] = {
      {"a line appended just before the exchange",
       [](ScriptedCalls& calls, const std::string& file, int&) {
         calls.beforeExchange = [file] { append(file, "d\r\n"); };
       },
       std::string(unsorted) + "d\r\n", 0644},
      {"a write through a descriptor opened before the exchange, made after it",
       [](ScriptedCalls& calls, const std::string& file, int& held) {
         calls.beforeExchange = [file, &held] { held = open(file.c_str(), O_WRONLY); };
         calls.afterExchange = [&held] { EXPECT_EQ(pwrite(held, "z", 1, 0), 1); };
       },
       "z" + std::string(unsorted).substr(1), 0644},
      {"the permission bits changed just before the exchange",
       [](ScriptedCalls& calls, const std::string& file, int&) {
         calls.beforeExchange = [file] { EXPECT_EQ(chmod(file.c_str(), 0600), 0); };
       },
       unsorted, 0600},
  };
  for (const Case& c : cases) {
    const TempFolder folder;
    folder.write("KBD", unsorted);
    ASSERT_EQ(chmod(folder.pathOf("KBD").c_str(), 0644), 0);
    ScriptedCalls calls;
    int held = -1;
    c.change(calls, folder.pathOf("KBD"), held);
    const InFolder inFolder(folder);
    const SortOutcome outcome = sortCatchingErrors("KBD", calls);
    if (held >= 0) close(held);
    EXPECT_EQ(outcome.status, sortFailed) << c.what;
    EXPECT_EQ(outcome.errorText, "QSORT: KBD changed while it was sorted\n") << c.what;
    EXPECT_EQ(folder.read("KBD"), c.content) << c.what;
    struct stat status {};
    ASSERT_EQ(stat(folder.pathOf("KBD").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"KBD"}) << c.what;
  }
}

// Without unnamed files the new file has a hidden name until the exchange; without an exchange
// of names it is renamed over the file; without inode flags none are carried; without locks
// none is held. The file is sorted all the same and nothing else is left. A failure on the way
// leaves the file as it was.
TEST(SortFile, SortsWhereTheFileSystemLacksAFeatureAndReportsAFailure) {
  struct Case {
    const char* what;
    ScriptedCalls::Faults faults;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"no unnamed files", {.unnamedFile = EOPNOTSUPP}, sortDone, ""},
      {"no unnamed files on an older system", {.unnamedFile = EISDIR}, sortDone, ""},
      {"no exchange of names", {.exchange = EINVAL}, sortDone, ""},
      {"no inode flags", {.flags = ENOTTY}, sortDone, ""},
      {"no locks", {.lock = ENOLCK}, sortDone, ""},
      {"the lock held by another",
       {.lock = EWOULDBLOCK},
       sortFailed,
       "QSORT: cannot sort KBD: Another QSORT is sorting it\n"},
      {"no unnamed files and no exchange",
       {.unnamedFile = EOPNOTSUPP, .exchange = EINVAL},
       sortDone,
       ""},
      {"the write-back fails",
       {.writeBack = EIO},
       sortFailed,
       "QSORT: cannot write KBD: Input/output error\n"},
      {"the exchange fails",
       {.exchange = EIO},
       sortFailed,
       "QSORT: cannot replace KBD: Input/output error\n"},
      {"the exchange fails with a hidden new file",
       {.unnamedFile = EOPNOTSUPP, .exchange = EIO},
       sortFailed,
       "QSORT: cannot replace KBD: Input/output error\n"},
      {"the inode flags cannot be read",
       {.flags = EIO},
       sortFailed,
       "QSORT: cannot sort KBD: Input/output error\n"},
  };
  for (const Case& c : cases) {
    const TempFolder folder;
    folder.write("KBD", unsorted);
    ScriptedCalls calls;
    calls.faults = c.faults;
    const InFolder inFolder(folder);
    const SortOutcome outcome = sortCatchingErrors("KBD", calls);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(outcome.errorText, c.message) << c.what;
    EXPECT_EQ(folder.read("KBD"), c.status == sortDone ? sorted : unsorted) << c.what;
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"KBD"}) << c.what;
  }
}

}  // namespace
}  // namespace kb
