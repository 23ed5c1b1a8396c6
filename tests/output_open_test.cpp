// The real program opening its outputs against a second process that swaps names under it and
// against links planted by another user: the callers log and the other user's files stay as
// they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

ProgramRun runIn(const std::string& folder) {
  ProgramLaunch launch{KBUD_BINARY, {}, folder, {}, {"COMSPEC", "NO87"}, 30};
  launch.setEnvironment.push_back("PATH=" + pathWith(std::string(KBUD_BUILD_DIR)));
  return runProgram(launch);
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

struct User {
  uid_t uid;
  gid_t gid;
};

std::optional<User> nobody() {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return User{entry->pw_uid, entry->pw_gid};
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

// The superuser's links are followed for any user: they lead nobody where the superuser could not
// write anyway, as a link of the superuser's from /home to where a user's folder really is. The
// program is run as nobody from copies in a folder that nobody can reach.
TEST(ForeignLinkOfTheSuperuser, LeadsAnotherUsersOutputIntoTheirOwnFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "the program is run as another user only by root";
  const std::optional<User> other = nobody();
  if (!other) GTEST_SKIP() << "there is no user nobody";
  const std::string setpriv = "/usr/bin/setpriv";
  if (access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const TempFolder top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(top.pathOf("bin").c_str(), 0755), 0);
  for (const char* program : {KBUD_BINARY, QSORT_BINARY}) {
    const std::filesystem::path from(program);
    const std::string to = top.pathOf("bin/" + from.filename().string());
    std::filesystem::copy_file(from, to);
    ASSERT_EQ(chmod(to.c_str(), 0755), 0);
  }
  for (const char* folder : {"real", "board"}) {
    ASSERT_EQ(mkdir(top.pathOf(folder).c_str(), 0755), 0);
    ASSERT_EQ(chown(top.pathOf(folder).c_str(), other->uid, other->gid), 0);
  }
  ASSERT_EQ(symlink("real", top.pathOf("home").c_str()), 0);  // the superuser's
  top.write("board/CALLERS.LOG", sampleLog);
  const std::string list = top.pathOf("board/UPDOWN.LIS");
  ASSERT_EQ(symlink(top.pathOf("home/list").c_str(), list.c_str()), 0);
  ASSERT_EQ(lchown(list.c_str(), other->uid, other->gid), 0);

  ProgramLaunch launch{
      setpriv,
      {"--reuid=" + std::to_string(other->uid), "--regid=" + std::to_string(other->gid),
       "--clear-groups", top.pathOf("bin/kb-ud")},
      top.pathOf("board"),
      {"PATH=" + top.pathOf("bin") + ":/usr/bin:/bin"},
      {"COMSPEC", "NO87"},
      30};
  const ProgramRun run = runProgram(launch);
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(matches(run.standardOutput, written))
      << "standard output: " << testing::PrintToString(run.standardOutput);
  EXPECT_EQ(top.read("real/list"), sampleList);
}

}  // namespace
}  // namespace kb
