// The real program opening its inputs and outputs against a second process that swaps names
// under it, against links planted by another user and against a second run in its folder: the
// callers log, the other user's files and the first run's files stay as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/other_user.h"
#include "testing/program_run.h"
#include "testing/program_texts.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

using expected::banner;
using expected::escaped;
using expected::lines;
using expected::notice;
using expected::progress;
using expected::report;
using expected::separator;

using expected::sampleList;
using expected::sampleLog;
using expected::sampleSorted;

// The program run in `folder`; the command by `interpreter` when one is given, else by /bin/sh.
ProgramRun runIn(const std::string& folder, const std::string& interpreter = "") {
  ProgramLaunch launch{KBUD_BINARY, {}, folder, {}, {"COMSPEC", "NO87"}, 60};
  launch.setEnvironment.push_back("PATH=" + pathWith(std::string(KBUD_BUILD_DIR)));
  if (!interpreter.empty()) launch.setEnvironment.push_back("COMSPEC=" + interpreter);
  return runProgram(launch);
}

// A stand-in for the command interpreter: runs `script` (shell lines, in the board folder) and
// then the command as /bin/sh would.
void writeInterpreter(const TempFolder& folder, const std::string& name,
                      const std::string& script) {
  folder.write(name, "#!/bin/sh\n" + script + "\nexec /bin/sh \"$@\"\n");
  ASSERT_EQ(chmod(folder.pathOf(name).c_str(), 0755), 0);
}

bool matches(const std::string& output, const std::string& pattern) {
  return std::regex_match(output, std::regex(pattern));
}

// Swaps two names of a folder with each other, over and over, until it is destroyed.
class NameSwapper {
 public:
  NameSwapper(std::string first, std::string second)
      : first_(std::move(first)), second_(std::move(second)) {
    works_ = exchange();
    if (works_)
      thread_ = std::thread([this] {
        while (!stop_.load(std::memory_order_relaxed)) exchange();
      });
  }
  ~NameSwapper() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;
  // False when the file system cannot exchange two names.
  bool works() const { return works_; }

 private:
  bool exchange() const {
    return renameat2(AT_FDCWD, first_.c_str(), AT_FDCWD, second_.c_str(), RENAME_EXCHANGE) == 0;
  }
  std::string first_;
  std::string second_;
  bool works_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The list's name is swapped between a plain file and a link to the log while the program runs:
// whichever the name is at the open, the file opened is what is tested, so the log is never cut.
TEST(OutputOpenRace, ListSwappedWithALinkToTheLogNeverCutsTheLog) {
  const TempFolder board;
  board.write("CALLERS.LOG", sampleLog);
  board.write("UPDOWN.LIS", "old list\r\n");
  ASSERT_EQ(symlink("CALLERS.LOG", board.pathOf("TO-LOG").c_str()), 0);
  const NameSwapper swapper(board.pathOf("UPDOWN.LIS"), board.pathOf("TO-LOG"));
  if (!swapper.works()) GTEST_SKIP() << "this file system cannot exchange two names";
  // Whatever the list's name was at its open: written, refused as the log, or busy when it was
  // swapped at every look; each with its status.
  const std::map<int, std::string> outcomes = {
      {0, escaped(progress + notice)},
      {55, escaped(progress) + report("File already open")},
      {70, escaped(progress) + report("Permission denied")}};
  constexpr int runs = 300;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int made = 0;
  for (; made < runs && std::chrono::steady_clock::now() < deadline; ++made) {
    const ProgramRun run = runIn(board.path());
    SCOPED_TRACE("run " + std::to_string(made + 1));
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(outcomes.count(run.exitCode), 1u) << run.exitCode;
    ASSERT_TRUE(matches(run.standardOutput, outcomes.at(run.exitCode)))
        << testing::PrintToString(run.standardOutput);
    ASSERT_EQ(board.read("CALLERS.LOG"), sampleLog) << "the log has been written over";
  }
  EXPECT_GT(made, 20) << "too few runs to race at all";
}

// What a case sets up, in a board folder that belongs to `other` and beside a folder of the
// running user's, mode 700, that holds the file `own` of mode 600.
struct Setting {
  const TempFolder& top;
  std::string board;
  std::string own;  // the running user's file, in its closed folder
  User other;
  // Makes a symbolic link `name` in the board holding `target`, owned by `owner`.
  void link(const std::string& target, const std::string& name, const User& owner) const {
    const std::string path = board + "/" + name;
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(lchown(path.c_str(), owner.uid, owner.gid), 0);
  }
  User self() const { return User{geteuid(), getegid()}; }
};

struct LinkCase {
  std::string name;
  std::function<void(const Setting&)> setUp;
  std::string output;          // a regular expression
  bool ownFileGetsTheList;     // else it keeps its content
  std::string otherFileAfter;  // the other user's file "theirs" in the board
};

void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string ownContent = "the running user's own\n";
const std::string theirContent = "the other user's own\n";

const std::string refusedAtTheTransferFile = report("Path/File access error");
const std::string refusedAtTheList = escaped(progress) + report("Path/File access error");
const std::string written = escaped(progress + notice);

class ForeignLink : public ::testing::TestWithParam<LinkCase> {};

// Only the superuser can give a link to another user; the files are then the superuser's, as in
// a board run by root in a folder that another user owns.
TEST_P(ForeignLink, FollowedOnlyToItsOwnersFile) {
  const LinkCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "links of another user can be made only as root";
  const std::optional<User> other = nobody();
  if (!other) GTEST_SKIP() << "there is no user nobody";
  const TempFolder top;
  ASSERT_EQ(mkdir(top.pathOf("closed").c_str(), 0700), 0);
  top.write("closed/own", ownContent);
  ASSERT_EQ(chmod(top.pathOf("closed/own").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(top.pathOf("board").c_str(), 0755), 0);
  const std::string board = top.pathOf("board");
  top.write("board/CALLERS.LOG", sampleLog);
  top.write("board/theirs", theirContent);
  ASSERT_EQ(chown(top.pathOf("board/theirs").c_str(), other->uid, other->gid), 0);
  ASSERT_EQ(chown(board.c_str(), other->uid, other->gid), 0);
  const Setting setting{top, board, top.pathOf("closed/own"), *other};
  c.setUp(setting);
  if (testing::Test::HasFatalFailure()) return;

  const ProgramRun run = runIn(board);
  // A refusal of a link here is Path/File access error, the status its number.
  EXPECT_EQ(run.exitCode, c.output == written ? 0 : 75);
  EXPECT_TRUE(matches(run.standardOutput, c.output))
      << "standard output: " << testing::PrintToString(run.standardOutput);
  EXPECT_EQ(top.read("closed/own"), c.ownFileGetsTheList ? sampleList : ownContent);
  EXPECT_FALSE(top.exists("closed/new")) << "a file was made through another user's link";
  EXPECT_EQ(top.read("board/theirs"), c.otherFileAfter);
  EXPECT_EQ(top.read("board/CALLERS.LOG"), sampleLog);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignLink,
    ::testing::Values(LinkCase{"list_another_users_link_to_my_file",
                               [](const Setting& s) { s.link(s.own, "UPDOWN.LIS", s.other); },
                               refusedAtTheList, false, theirContent},
                      LinkCase{"transfer_file_another_users_link_to_my_file",
                               [](const Setting& s) { s.link(s.own, "KBD", s.other); },
                               refusedAtTheTransferFile, false, theirContent},
                      LinkCase{"list_another_users_link_to_no_file_yet",
                               [](const Setting& s) {
                                 s.link(s.top.pathOf("closed/new"), "UPDOWN.LIS", s.other);
                               },
                               refusedAtTheList, false, theirContent},
                      LinkCase{"list_my_link_to_another_users_link_to_my_file",
                               [](const Setting& s) {
                                 s.link(s.own, "hop", s.other);
                                 s.link("hop", "UPDOWN.LIS", s.self());
                               },
                               refusedAtTheList, false, theirContent},
                      LinkCase{"list_another_users_link_to_my_link_to_my_file",
                               [](const Setting& s) {
                                 s.link(s.own, "hop", s.self());
                                 s.link("hop", "UPDOWN.LIS", s.other);
                               },
                               refusedAtTheList, false, theirContent},
                      LinkCase{"list_another_users_link_to_their_own_file",
                               [](const Setting& s) { s.link("theirs", "UPDOWN.LIS", s.other); },
                               written, false, sampleList},
                      LinkCase{"list_my_link_to_my_file",
                               [](const Setting& s) { s.link(s.own, "UPDOWN.LIS", s.self()); },
                               written, true, theirContent},
                      // In a sticky folder that everyone may write, another user's link is followed
                      // only when that user also owns the folder, as the system itself has it.
                      LinkCase{"list_another_users_link_to_their_file_in_my_sticky_folder",
                               [](const Setting& s) {
                                 ASSERT_EQ(chown(s.board.c_str(), 0, 0), 0);
                                 ASSERT_EQ(chmod(s.board.c_str(), 01777), 0);
                                 s.link("theirs", "UPDOWN.LIS", s.other);
                               },
                               refusedAtTheList, false, theirContent}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// An input is reached under the rule of the outputs: through another user's link only to a file
// that user owns. Otherwise the open is refused (75) and nothing is written: neither the root-only
// lines nor anything into the other user's own files.
TEST(ForeignLinkToAnInput, FollowedOnlyToItsOwnersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user can be made only as root";
  const std::optional<User> other = nobody();
  if (!other) GTEST_SKIP() << "there is no user nobody";
  const std::string nobodyIds = std::to_string(other->uid) + ":" + std::to_string(other->gid);
  struct Case {
    std::string name;
    // Shell lines run in the board folder before the run; and by the command interpreter,
    // before the command ("" for none: the command as /bin/sh runs it).
    std::string before;
    std::string atTheCommand;
    std::string output;  // a regular expression
    bool listWritten;
  };
  const std::string theirLinkToMine =
      "ln -s ../closed/own $NAME && chown -h " + nobodyIds + " $NAME";
  const auto linkNamed = [&](const std::string& name) {
    return "NAME=" + name + "; rm -f $NAME; " + theirLinkToMine;
  };
  const std::vector<Case> cases = {
      {"log_their_link_to_a_root_only_file", linkNamed("CALLERS.LOG"), "",
       report("Path/File access error"), false},
      {"log_their_link_to_their_own_file",
       "cp theirs-log T && chown " + nobodyIds +
           " T && rm CALLERS.LOG && ln -s T CALLERS.LOG && "
           "chown -h " +
           nobodyIds + " CALLERS.LOG",
       "", escaped(progress + notice), true},
      // In a sticky folder that everyone may write, only when that user owns the folder too.
      {"log_their_link_to_their_own_file_in_my_sticky_folder",
       "chown 0:0 . && chmod 1777 . && cp theirs-log T && chown " + nobodyIds +
           " T && rm CALLERS.LOG && ln -s T CALLERS.LOG && chown -h " + nobodyIds + " CALLERS.LOG",
       "", report("Path/File access error"), false},
      {"transfer_file_their_link_to_a_root_only_file_at_the_command", "", linkNamed("KBD"),
       escaped(progress) + report("Path/File access error"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder top;
    ASSERT_EQ(mkdir(top.pathOf("closed").c_str(), 0700), 0);
    top.write("closed/own", sampleLog);  // root-only lines, in the form of a log
    ASSERT_EQ(chmod(top.pathOf("closed/own").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(top.pathOf("board").c_str(), 0755), 0);
    top.write("board/CALLERS.LOG", sampleLog);
    top.write("board/theirs-log", sampleLog);
    // The other user's own files, writable by anyone, made before the run.
    for (const char* theirs : {"board/KBD", "board/UPDOWN.LIS"}) {
      top.write(theirs, theirContent);
      ASSERT_EQ(chown(top.pathOf(theirs).c_str(), other->uid, other->gid), 0);
      ASSERT_EQ(chmod(top.pathOf(theirs).c_str(), 0666), 0);
    }
    ASSERT_EQ(chown(top.pathOf("board").c_str(), other->uid, other->gid), 0);
    const std::string setUp = "cd '" + top.pathOf("board") + "' && " + c.before;
    if (!c.before.empty()) {
      ASSERT_EQ(std::system(setUp.c_str()), 0);
    }
    std::string interpreter;
    if (!c.atTheCommand.empty()) {
      writeInterpreter(top, "interpreter", c.atTheCommand);
      if (testing::Test::HasFatalFailure()) return;
      interpreter = top.pathOf("interpreter");
    }

    const ProgramRun run = runIn(top.pathOf("board"), interpreter);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(matches(run.standardOutput, c.output))
        << "standard output: " << testing::PrintToString(run.standardOutput);
    EXPECT_EQ(top.read("board/UPDOWN.LIS"), c.listWritten ? sampleList : theirContent);
    if (c.atTheCommand.empty() && !c.listWritten) {
      EXPECT_EQ(top.read("board/KBD"), theirContent) << "written before the log was refused";
    }
    EXPECT_EQ(top.read("closed/own"), sampleLog);
  }
}

// One run per board folder: a second run started while the first one runs its command is
// refused at its first output open, its line in words naming the first run's process, and
// nothing of the first run's files is touched; the first then ends as it would have.
TEST(SecondRunInTheFolder, IsRefusedAndTheFirstRunGoesOn) {
  const TempFolder top;
  ASSERT_EQ(mkdir(top.pathOf("board").c_str(), 0755), 0);
  top.write("board/CALLERS.LOG", sampleLog);
  // The first run's command tells the first run's process number and waits, its folder's lock
  // held, until the test lets it go on.
  writeInterpreter(top, "interpreter",
                   "echo $PPID > held.new; mv held.new held; "
                   "while [ ! -e go ]; do sleep 0.05; done; rm go held");
  if (testing::Test::HasFatalFailure()) return;
  ProgramRun first;
  std::thread firstRun([&] { first = runIn(top.pathOf("board"), top.pathOf("interpreter")); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  while (!top.exists("board/held") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool held = top.exists("board/held");
  EXPECT_TRUE(held) << "the first run did not reach its command";
  if (held) {
    const std::string transfers = top.read("board/KBD");
    EXPECT_FALSE(transfers.empty());
    const ProgramRun second = runIn(top.pathOf("board"));
    EXPECT_FALSE(second.timedOut);
    EXPECT_TRUE(matches(second.standardOutput, report("Permission denied")))
        << "standard output: " << testing::PrintToString(second.standardOutput);
    std::string firstProcess = top.read("board/held");
    if (!firstProcess.empty() && firstProcess.back() == '\n') firstProcess.pop_back();
    EXPECT_EQ(second.exitCode, 70);
    EXPECT_EQ(second.standardError, "kb-ud: KBD: another kb-ud, process " + firstProcess +
                                        ", is running in its folder (opening KBD for writing)\n");
    EXPECT_EQ(top.read("board/KBD"), transfers);
    EXPECT_EQ(top.read("board/CALLERS.LOG"), sampleLog);
    EXPECT_FALSE(top.exists("board/UPDOWN.LIS"));
  }
  top.write("board/go", "");
  firstRun.join();
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_TRUE(matches(first.standardOutput, escaped(progress + notice)))
      << "standard output: " << testing::PrintToString(first.standardOutput);
  EXPECT_EQ(top.read("board/KBD"), sampleSorted);
  EXPECT_EQ(top.read("board/UPDOWN.LIS"), sampleList);
}

// The superuser's links are followed for any user: they lead nobody where the superuser could not
// write anyway, as a link of the superuser's from /home to where a user's folder really is. The
// program is run as nobody from copies in a folder that nobody can reach.
TEST(ForeignLinkOfTheSuperuser, LeadsAnotherUsersOutputIntoTheirOwnFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "the program is run as another user only by root";
  const std::optional<User> other = nobody();
  if (!other) GTEST_SKIP() << "there is no user nobody";
  const TempFolder top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(top.pathOf("bin").c_str(), 0755), 0);
  for (const char* folder : {"real", "board"}) {
    ASSERT_EQ(mkdir(top.pathOf(folder).c_str(), 0755), 0);
    ASSERT_EQ(chown(top.pathOf(folder).c_str(), other->uid, other->gid), 0);
  }
  ASSERT_EQ(symlink("real", top.pathOf("home").c_str()), 0);  // the superuser's
  top.write("board/CALLERS.LOG", sampleLog);
  const std::string list = top.pathOf("board/UPDOWN.LIS");
  ASSERT_EQ(symlink(top.pathOf("home/list").c_str(), list.c_str()), 0);
  ASSERT_EQ(lchown(list.c_str(), other->uid, other->gid), 0);

  ProgramLaunch launch{KBUD_BINARY, {}, top.pathOf("board"), {}, {"COMSPEC", "NO87"}, 30};
  const std::string refused = runAs(*other, launch, top.pathOf("bin"), {QSORT_BINARY});
  if (!refused.empty()) GTEST_SKIP() << refused;
  const ProgramRun run = runProgram(launch);
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(matches(run.standardOutput, written))
      << "standard output: " << testing::PrintToString(run.standardOutput);
  EXPECT_EQ(top.read("real/list"), sampleList);
}

}  // namespace
}  // namespace kb
