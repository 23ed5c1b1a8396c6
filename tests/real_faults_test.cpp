// The real program meeting real failures of the system: a full device, a full file system, a
// read-only mount, directories and links where files belong, a log that ends too early, and a
// standard output nobody reads. Mounts are made inside a private mount namespace of the test's
// own shell, so none outlives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "testing/file_state.h"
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

// The state of `name` in the board `folder`.
FileState stateOf(const TempFolder& folder, const std::string& name) {
  const int open = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const FileState state = fileStateAt(open, name);
  if (open >= 0) close(open);
  return state;
}

ProgramLaunch launchIn(const std::string& folder) {
  ProgramLaunch launch{KBUD_BINARY, {}, folder, {}, {"COMSPEC", "NO87"}, 30};
  launch.setEnvironment.push_back("PATH=" + pathWith(std::string(KBUD_BUILD_DIR)));
  return launch;
}

// `status`: the number of the error reported, 0 after the normal end.
void expectPlainRun(const ProgramRun& run, const std::string& outputPattern, int status) {
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, status);
  EXPECT_TRUE(std::regex_match(run.standardOutput, std::regex(outputPattern)))
      << "standard output: " << testing::PrintToString(run.standardOutput);
}

struct FolderCase {
  std::string name;
  std::function<void(const TempFolder&)> setUp;
  std::string output;  // a regular expression
  FileState log;
  FileState transfers;
  FileState list;
  int status = 0;  // the number of the error reported
};

// Runs the program in a board set up for the case, with shell lines as the command interpreter
// when `interpreter` is not empty (the command's arguments are its "$@"), and checks the report
// and the three files.
void expectCase(const FolderCase& c, const std::string& interpreter = "") {
  const TempFolder board;
  const TempFolder tools;
  c.setUp(board);
  ProgramLaunch launch = launchIn(board.path());
  if (!interpreter.empty()) {
    tools.write("interpreter", "#!/bin/sh\n" + interpreter + "\n");
    ASSERT_EQ(chmod(tools.pathOf("interpreter").c_str(), 0755), 0);
    launch.setEnvironment.push_back("COMSPEC=" + tools.pathOf("interpreter"));
  }
  const ProgramRun run = runProgram(launch);
  expectPlainRun(run, c.output, c.status);
  EXPECT_EQ(stateOf(board, "CALLERS.LOG"), c.log);
  EXPECT_EQ(stateOf(board, "KBD"), c.transfers);
  EXPECT_EQ(stateOf(board, "UPDOWN.LIS"), c.list);
}

void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

class RealFault : public ::testing::TestWithParam<FolderCase> {};

TEST_P(RealFault, ReportAndFiles) {
  expectCase(GetParam());
}

const std::string endsInHeader =
    lines({"CALLER #1 Node 1", "JOE called at 10:00", "   Downloaded A.ZIP at 10:01", "CALLER #2"});

std::function<void(const TempFolder&)> withLog(const std::string& log,
                                               std::function<void(const TempFolder&)> more = {}) {
  return [log, more](const TempFolder& board) {
    board.write("CALLERS.LOG", log);
    if (more) more(board);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealFault,
    ::testing::Values(
        FolderCase{"list_on_a_full_device",
                   withLog(sampleLog,
                           [](const TempFolder& board) {
                             symlink("/dev/full", board.pathOf("UPDOWN.LIS").c_str());
                           }),
                   escaped(progress) + report("Disk full"), fileHolding(sampleLog),
                   fileHolding(sampleSorted), linkTo("/dev/full"), 61},
        FolderCase{"list_is_a_directory",
                   withLog(sampleLog,
                           [](const TempFolder& board) {
                             mkdir(board.pathOf("UPDOWN.LIS").c_str(), 0755);
                           }),
                   escaped(progress) + report("Path/File access error"), fileHolding(sampleLog),
                   fileHolding(sampleSorted), directoryHere(), 75},
        FolderCase{
            "callers_log_is_a_directory",
            [](const TempFolder& board) { mkdir(board.pathOf("CALLERS.LOG").c_str(), 0755); },
            report("Path/File access error"), directoryHere(), absentFile(), absentFile(), 75},
        FolderCase{"log_ends_in_a_caller_header", withLog(endsInHeader),
                   escaped(progress) + report("Input past end of file"), fileHolding(endsInHeader),
                   fileHolding(lines({"JOE  Downloaded A.ZIP "})), absentFile(), 62},
        FolderCase{"log_of_blanks_without_line_end", withLog("     "),
                   escaped(progress) + report("Input past end of file"), fileHolding("     "),
                   fileHolding(""), absentFile(), 62},
        FolderCase{"transfer_file_a_symbolic_link_to_the_log",
                   withLog(sampleLog,
                           [](const TempFolder& board) {
                             symlink("CALLERS.LOG", board.pathOf("KBD").c_str());
                           }),
                   report("File already open"), fileHolding(sampleLog), linkTo("CALLERS.LOG"),
                   absentFile(), 55},
        FolderCase{"transfer_file_a_hard_link_to_the_log",
                   withLog(sampleLog,
                           [](const TempFolder& board) {
                             link(board.pathOf("CALLERS.LOG").c_str(), board.pathOf("KBD").c_str());
                           }),
                   report("File already open"), fileHolding(sampleLog), fileHolding(sampleLog),
                   absentFile(), 55},
        // The log is closed by the time the list is opened; the list must still not cut it.
        FolderCase{"list_a_symbolic_link_to_the_log",
                   withLog(sampleLog,
                           [](const TempFolder& board) {
                             symlink("CALLERS.LOG", board.pathOf("UPDOWN.LIS").c_str());
                           }),
                   escaped(progress) + report("File already open"), fileHolding(sampleLog),
                   fileHolding(sampleSorted), linkTo("CALLERS.LOG"), 55},
        FolderCase{"list_a_hard_link_to_the_log",
                   withLog(sampleLog,
                           [](const TempFolder& board) {
                             link(board.pathOf("CALLERS.LOG").c_str(),
                                  board.pathOf("UPDOWN.LIS").c_str());
                           }),
                   escaped(progress) + report("File already open"), fileHolding(sampleLog),
                   fileHolding(sampleSorted), fileHolding(sampleLog), 55},
        FolderCase{"list_a_symbolic_link_to_the_transfer_file",
                   withLog(sampleLog,
                           [](const TempFolder& board) {
                             symlink("KBD", board.pathOf("UPDOWN.LIS").c_str());
                           }),
                   escaped(progress) + report("File already open"), fileHolding(sampleLog),
                   fileHolding(sampleSorted), linkTo("KBD"), 55},
        // The sort puts a new file in the transfer file's place, so the list is a file of its
        // own by the time it is written.
        FolderCase{"list_a_hard_link_to_the_transfer_file",
                   withLog(sampleLog,
                           [](const TempFolder& board) {
                             board.write("KBD", "OLD\r\n");
                             link(board.pathOf("KBD").c_str(), board.pathOf("UPDOWN.LIS").c_str());
                           }),
                   escaped(progress + notice), fileHolding(sampleLog), fileHolding(sampleSorted),
                   fileHolding(sampleList)},
        // A link to itself leads through more links than the system follows in one name.
        FolderCase{
            "transfer_file_a_symbolic_link_to_itself",
            withLog(sampleLog,
                    [](const TempFolder& board) { symlink("KBD", board.pathOf("KBD").c_str()); }),
            report("Too many files"), fileHolding(sampleLog), linkTo("KBD"), absentFile(), 67},
        // An endless device would be read for ever.
        FolderCase{"callers_log_an_endless_device",
                   [](const TempFolder&
                          board) { symlink("/dev/zero", board.pathOf("CALLERS.LOG").c_str()); },
                   report("Device unavailable"), linkTo("/dev/zero"), absentFile(), absentFile(),
                   68}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// Cases in which the files change while the command runs, as a board program or the operator
// may change them.
struct CommandCase {
  FolderCase folder;
  std::string interpreter;  // shell lines; the command's arguments are their "$@"
};

void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.folder.name;
}

class RealFaultDuringTheCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(RealFaultDuringTheCommand, ReportAndFiles) {
  expectCase(GetParam().folder, GetParam().interpreter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealFaultDuringTheCommand,
    ::testing::Values(
        // A board program that rewrites its log by a rename while the sort runs: the name still
        // names the log, a new file now, and the list must not cut it.
        CommandCase{
            FolderCase{"list_a_symbolic_link_to_the_log_replaced_during_the_sort",
                       withLog(sampleLog,
                               [](const TempFolder& board) {
                                 symlink("CALLERS.LOG", board.pathOf("UPDOWN.LIS").c_str());
                               }),
                       escaped(progress) + report("File already open"), fileHolding(sampleLog),
                       fileHolding(sampleSorted), linkTo("CALLERS.LOG"), 55},
            "cp CALLERS.LOG new && mv new CALLERS.LOG && exec /bin/sh \"$@\""},
        CommandCase{
            FolderCase{"list_a_hard_link_to_the_log_replaced_during_the_sort", withLog(sampleLog),
                       escaped(progress) + report("File already open"), fileHolding(sampleLog),
                       fileHolding(sampleSorted), fileHolding(sampleLog), 55},
            "cp CALLERS.LOG new && mv new CALLERS.LOG && ln CALLERS.LOG UPDOWN.LIS &&\n"
            "exec /bin/sh \"$@\""},
        // The transfer file read back must not be read for ever either.
        CommandCase{FolderCase{"transfer_file_an_endless_device_when_read_back", withLog(sampleLog),
                               escaped(progress) + report("Device unavailable"),
                               fileHolding(sampleLog), linkTo("/dev/zero"), absentFile(), 68},
                    "/bin/sh \"$@\" && rm KBD && ln -s /dev/zero KBD"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.folder.name; });

// A board folder whose absolute path is longer than the system takes whole: every file is still
// reached by its own name, and the sort runs there too.
TEST(RealFaultDeepFolder, BoardFolderBeyondTheLongestWholePath) {
  const TempFolder top;
  const DeepFolder board(top, PATH_MAX + 1000);
  board.write("CALLERS.LOG", sampleLog);
  ProgramLaunch launch = launchIn("");
  launch.folderDescriptor = board.descriptor();
  const ProgramRun run = runProgram(launch);
  expectPlainRun(run, escaped(progress + notice), 0);
  EXPECT_EQ(board.read("CALLERS.LOG"), sampleLog);
  EXPECT_EQ(board.read("KBD"), sampleSorted);
  EXPECT_EQ(board.read("UPDOWN.LIS"), sampleList);
}

// A callers log of `callers` calls with `transfers` transfer lines each, and the records the
// extraction pass writes for it, in log order.
struct LargeLog {
  std::string log;
  std::string transfers;
};

LargeLog largeLog(int callers, int transfers) {
  LargeLog made;
  for (int c = 0; c < callers; ++c) {
    const std::string name = "USER" + std::string(1, static_cast<char>('A' + c % 26));
    made.log += lines({"CALLER #" + std::to_string(c) + " Node 1", name + " called at 10:00"});
    for (int t = 0; t < transfers; ++t) {
      const std::string file = "C:\\FILES\\F" + std::to_string(c * transfers + t) + ".ZIP";
      made.log += lines({"   Downloaded " + file + " at 10:01"});
      made.transfers += lines({name + "  Downloaded " + file + " "});
    }
  }
  return made;
}

constexpr int mountRefused = 77;

// Runs `script` in a shell of its own mount namespace, in `board`, with the board's KB-UD and
// QSORT at hand as $KBUD. The script exits 77 when a mount is refused, and the run gives 77 when
// no mount namespace may be made (an ordinary user); the test is then skipped.
ProgramRun runUnshared(const TempFolder& board, const std::string& script) {
  ProgramLaunch launch = launchIn(board.path());
  launch.program = "/usr/bin/unshare";
  launch.arguments = {"-m", "--propagation", "private", "/bin/true"};
  if (runProgram(launch).exitCode != 0) {
    ProgramRun refused;
    refused.exitCode = mountRefused;
    return refused;
  }
  launch.arguments = {"-m", "--propagation", "private", "/bin/sh", "-c", script};
  launch.setEnvironment.push_back(std::string("KBUD=") + KBUD_BINARY);
  return runProgram(launch);
}

TEST(RealFaultMount, FullFileSystemKeepsWhatFit) {
  const TempFolder board;
  const LargeLog large = largeLog(40, 30);  // about 52 KB of log, 49 KB of records
  board.write("CALLERS.LOG", large.log);
  mkdir(board.pathOf("small").c_str(), 0755);
  mkdir(board.pathOf("out").c_str(), 0755);
  // The tmpfs and all it holds end with the namespace: what the run left is copied out first.
  const ProgramRun run = runUnshared(board,
                                     "mount -t tmpfs -o size=64k tmpfs small || exit 77\n"
                                     "cp CALLERS.LOG small/ && cd small || exit 1\n"
                                     "\"$KBUD\"; rc=$?\n"
                                     "for f in CALLERS.LOG KBD UPDOWN.LIS; do\n"
                                     "  [ -e \"$f\" ] && cp \"$f\" ../out/\n"
                                     "done\n"
                                     "exit $rc\n");
  if (run.exitCode == mountRefused) GTEST_SKIP() << "mounting a tmpfs is refused here";
  // Nothing but the line in words: the mount and the copies said nothing.
  EXPECT_EQ(run.standardError, "kb-ud: KBD: No space left on device (writing KBD)\n");
  expectPlainRun(run, escaped(progress) + report("Disk full"), 61);
  EXPECT_EQ(board.read("out/CALLERS.LOG"), large.log);
  EXPECT_FALSE(board.exists("out/UPDOWN.LIS"));
  const std::string kept = board.read("out/KBD");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), large.transfers.size());
  EXPECT_EQ(kept, large.transfers.substr(0, kept.size())) << "what fit is kept as written";
}

TEST(RealFaultLimit, FileSizeLimitIsReportedNotFatal) {
  const TempFolder board;
  const LargeLog large = largeLog(40, 30);
  board.write("CALLERS.LOG", large.log);
  ProgramLaunch launch = launchIn(board.path());
  launch.program = "/bin/sh";
  // 16 blocks of 512 bytes: the transfer file outgrows the limit during the extraction pass.
  launch.arguments = {"-c", "ulimit -f 16 && exec \"$KBUD\""};
  launch.setEnvironment.push_back(std::string("KBUD=") + KBUD_BINARY);
  const ProgramRun run = runProgram(launch);
  EXPECT_EQ(run.signal, 0) << "not ended by the file-size signal";
  // The write past the limit is refused (EFBIG): a refusal of the kind "anything else".
  expectPlainRun(run, escaped(progress) + report("Path/File access error"), 75);
  const std::string kept = board.read("KBD");
  EXPECT_EQ(kept.size(), 16u * 512u);
  EXPECT_EQ(kept, large.transfers.substr(0, kept.size())) << "what fit is kept as written";
  EXPECT_FALSE(board.exists("UPDOWN.LIS"));
}

// A current folder that has been removed is a folder of the path that does not exist.
TEST(RealFaultFolder, RemovedCurrentFolderIsAPathNotFound) {
  const TempFolder board;
  ProgramLaunch launch = launchIn(board.path());
  launch.program = "/bin/sh";
  launch.arguments = {"-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$KBUD\""};
  launch.setEnvironment.push_back(std::string("KBUD=") + KBUD_BINARY);
  const ProgramRun run = runProgram(launch);
  expectPlainRun(run, report("Path not found"), 76);
  EXPECT_FALSE(board.exists("gone"));
}

TEST(RealFaultMount, ReadOnlyFolderRefusesTheTransferFile) {
  const TempFolder board;
  mkdir(board.pathOf("ro").c_str(), 0755);
  board.write("ro/CALLERS.LOG", sampleLog);
  const ProgramRun run =
      runUnshared(board,
                  "mount --bind ro ro && mount -o remount,ro,bind ro || exit 77\n"
                  "cd ro && exec \"$KBUD\"\n");
  if (run.exitCode == mountRefused) GTEST_SKIP() << "a read-only bind mount is refused here";
  // Creating a file on a read-only file system is the write-protected disk: 70.
  expectPlainRun(run, report("Permission denied"), 70);
  EXPECT_EQ(board.read("ro/CALLERS.LOG"), sampleLog);
  EXPECT_FALSE(board.exists("ro/KBD"));
  EXPECT_FALSE(board.exists("ro/UPDOWN.LIS"));
}

TEST(RealFaultPipe, StandardOutputNobodyReads) {
  const TempFolder board;
  board.write("CALLERS.LOG", sampleLog);
  ProgramLaunch launch = launchIn(board.path());
  launch.standardOutputUnread = true;  // the reader is gone before the program writes anything
  const ProgramRun run = runProgram(launch);
  EXPECT_FALSE(run.timedOut) << "kb-ud did not end";
  EXPECT_EQ(run.signal, 0) << "ended by a signal";
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(board.read("CALLERS.LOG"), sampleLog);
  EXPECT_EQ(board.read("KBD"), sampleSorted);
  EXPECT_EQ(board.read("UPDOWN.LIS"), sampleList);
}

}  // namespace
}  // namespace kb
