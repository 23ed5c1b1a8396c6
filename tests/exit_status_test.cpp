// What a script that runs kb-ud is told, on the real program in real folders: the exit status,
// the lines on standard error, and the files the run leaves, for the ways a run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/file_state.h"
#include "testing/other_user.h"
#include "testing/program_run.h"
#include "testing/program_texts.h"
#include "testing/temp_folder.h"
#include "testing/terminal_fixture.h"
#include "testing/tmux_pane.h"

namespace kb {
namespace {

using expected::escaped;
using expected::lines;
using expected::notice;
using expected::progress;
using expected::report;
using expected::sampleList;
using expected::sampleLog;
using expected::sampleSorted;

// The names in the open folder `folder`.
std::set<std::string> namesAt(int folder) {
  std::set<std::string> names;
  const int copy = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const entries = copy >= 0 ? fdopendir(copy) : nullptr;
  if (entries == nullptr) return names;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(entries);
  return names;
}

void writeAt(int folder, const std::string& name, const std::string& bytes) {
  const int file = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0) << name;
  EXPECT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(file);
}

// How the program is run: in a board folder of the test's, in a board folder deeper than a whole
// path may be long, or as another user than root (the superuser may read and write anything).
enum class Runner { here, deep, asAnotherUser };

// What a case sets up before the run: in the board's open folder, a folder of tools beside it,
// and the launch (run in the board, QSORT found beside kb-ud).
struct Setting {
  int board;
  const TempFolder& tools;
  ProgramLaunch& launch;
  void executable(const std::string& name, const std::string& script) const {
    tools.write(name, "#!/bin/sh\n" + script + "\n");
    ASSERT_EQ(chmod(tools.pathOf(name).c_str(), 0755), 0);
  }
};

struct OutcomeCase {
  std::string name;
  std::function<void(const Setting&)> setUp;
  std::vector<std::string> arguments;
  Runner runner;
  int status;
  // The line in words of the error a report names (status 5 and above): the file by the run's
  // name, the system's reason or the rule, what the statement was doing. Empty for no report.
  std::string words;
  std::vector<std::string> told;  // kb-ud's other lines on standard error, in order
  std::string output;             // standard output, a regular expression
  FileState log;
  FileState transfers;
  FileState list;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) found.push_back(line);
  return found;
}

// kb-ud's lines on standard error: after whatever the command wrote while it ran, every line to
// the end begins with the program's name.
std::vector<std::string> programLines(const std::string& standardError) {
  const std::vector<std::string> all = linesOf(standardError);
  std::size_t first = all.size();
  while (first > 0 && all[first - 1].starts_with("kb-ud: ")) --first;
  return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
}

void expectToldLines(const OutcomeCase& c, const std::string& standardError) {
  EXPECT_TRUE(standardError.empty() || standardError.back() == '\n') << standardError;
  if (c.status == 0 || c.status == 2) {
    // No command talked: kb-ud's lines are all there is.
    std::string whole;
    for (const std::string& line : c.told) whole += line + "\n";
    EXPECT_EQ(standardError, whole);
  }
  std::vector<std::string> lines = programLines(standardError);
  std::vector<std::string> expected = c.told;
  const bool reported = c.status >= 5;
  EXPECT_EQ(reported, !c.words.empty()) << "an error report has its line in words, only it";
  if (!c.words.empty()) expected.insert(expected.begin(), c.words);
  EXPECT_EQ(lines, expected) << "standard error: " << standardError;
}

const std::string endsInAHeaderWords =
    "kb-ud: CALLERS.LOG: Input past end of file (reading the caller's name after a caller header: "
    "the log ends right after a caller header, as a live board's log does while a caller is on "
    "line)";
// The whole LF-only log is one field, which holds a caller header: the rule met is the error's
// own, the cause told by the line after it.
const std::string lfLogEndsInAHeaderWords =
    "kb-ud: CALLERS.LOG: Input past end of file (reading the caller's name after a caller header: "
    "the file ends where a field was to be read)";
const std::string lfLogLine =
    "kb-ud: CALLERS.LOG ends its lines with LF alone, and kb-ud reads CR LF: convert it first, "
    "e.g. sed -i 's/\\r*$/\\r/' CALLERS.LOG";
const std::string lfTransfersLine =
    "kb-ud: KBD ends its lines with LF alone, and kb-ud reads CR LF: convert it first, e.g. "
    "sed -i 's/\\r*$/\\r/' KBD";
std::string sortFailedLine(const std::string& how) {
  return "kb-ud: the sort command \"QSORT KBD\" failed (the interpreter " + how +
         "); UPDOWN.LIS lists the transfers in the order of the log";
}
std::string refusedLine(const std::string& argument) {
  return "kb-ud: unexpected argument '" + argument +
         "': kb-ud takes no arguments and works in the current folder (see kb-ud --help)";
}

const std::string oldTransfers = "OLD TRANSFERS\r\n";
const std::string oldList = "OLD LIST\r\n";
const std::string unsortedTransfers =
    lines({"JOE  Downloaded C:\\FILES\\A.ZIP ", "AMY  Uploaded C:\\UP\\B.TXT "});
const std::string unsortedList =
    expected::banner + expected::separator + lines({"JOE", "              Downloaded A.ZIP"}) +
    expected::separator + lines({"AMY", "                Uploaded B.TXT"});

// A log whose lines end with LF alone.
std::string lfOnly(const std::string& log) {
  return std::regex_replace(log, std::regex("\r\n"), "\n");
}
const std::string lfLogWithCommas = lfOnly(lines(
    {"CALLER #1 Node 1,x", "JOE called at 10:00,x", "   Downloaded C:\\FILES\\A.ZIP at 10:01,x",
     "CALLER #2 Node 1,x", "AMY called at 11:00,x", "   Uploaded C:\\UP\\B.TXT at 11:05,x"}));
const std::string endsInHeader =
    lines({"CALLER #1 Node 1", "JOE called at 10:00", "   Downloaded A.ZIP at 10:01", "CALLER #2"});
// A field of 255 bytes led by tabs: in a folder of some 27,800 bytes of path the text store has
// no room left for it beside the two open files.
const std::string tabLedLog = std::string(5, '\t') + std::string(251, 'Y') + "\r\n";
constexpr std::size_t deepFolderLength = 27800;

std::function<void(const Setting&)> withLog(const std::string& log,
                                            std::function<void(const Setting&)> more = {}) {
  return [log, more](const Setting& s) {
    writeAt(s.board, "CALLERS.LOG", log);
    if (more) more(s);
  };
}

// The earlier run's files stand in the folder too.
std::function<void(const Setting&)> withEarlierFiles(const std::string& log) {
  return withLog(log, [](const Setting& s) {
    writeAt(s.board, "KBD", oldTransfers);
    writeAt(s.board, "UPDOWN.LIS", oldList);
  });
}

// The run's PATH is `path` instead.
void onPath(const Setting& s, const std::string& path) {
  std::erase_if(s.launch.setEnvironment,
                [](const std::string& entry) { return entry.starts_with("PATH="); });
  s.launch.setEnvironment.push_back("PATH=" + path);
}

// True when every folder of `path` may be entered by other users.
bool othersReach(const std::filesystem::path& path) {
  for (std::filesystem::path folder = path; folder != folder.parent_path();
       folder = folder.parent_path()) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// Runs the copies of the programs in `bin` as nobody instead, when the test runs as root; empty
// when it can, else why not.
std::string runAsNobody(ProgramLaunch& launch, const TempFolder& bin, const std::string& board) {
  if (geteuid() != 0) return "";
  const std::optional<User> other = nobody();
  if (!other) return "there is no user nobody";
  if (!othersReach(board) || !othersReach(bin.path())) return "nobody cannot reach the folders";
  return runAs(*other, launch, bin.path(), {QSORT_BINARY});
}

class ExitStatus : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ExitStatus, StatusStandardErrorAndFiles) {
  const OutcomeCase& c = GetParam();
  const TempFolder top;
  const TempFolder tools;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(tools.path().c_str(), 0755), 0);
  std::unique_ptr<DeepFolder> deep;
  if (c.runner == Runner::deep) deep = std::make_unique<DeepFolder>(top, deepFolderLength);
  const int board = deep ? fcntl(deep->descriptor(), F_DUPFD_CLOEXEC, 0)
                         : open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(board, 0);
  ProgramLaunch launch{KBUD_BINARY, c.arguments, top.path(), {}, {"COMSPEC", "NO87"}, 60};
  if (deep) launch.folderDescriptor = board;
  launch.setEnvironment.push_back("PATH=" + pathWith(std::string(KBUD_BUILD_DIR)));
  c.setUp(Setting{board, tools, launch});
  if (c.runner == Runner::asAnotherUser) {
    const std::string refused = runAsNobody(launch, tools, top.path());
    if (!refused.empty()) {
      close(board);
      GTEST_SKIP() << refused;
    }
  }
  const ProgramRun run = runProgram(launch);

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, c.status);
  EXPECT_TRUE(std::regex_match(run.standardOutput, std::regex(c.output)))
      << "standard output: " << testing::PrintToString(run.standardOutput);
  expectToldLines(c, run.standardError);
  EXPECT_EQ(fileStateAt(board, "CALLERS.LOG"), c.log);
  EXPECT_EQ(fileStateAt(board, "KBD"), c.transfers);
  EXPECT_EQ(fileStateAt(board, "UPDOWN.LIS"), c.list);
  for (const std::string& name : namesAt(board)) {
    EXPECT_TRUE(name == "CALLERS.LOG" || name == "KBD" || name == "UPDOWN.LIS")
        << name << " left in the board's folder";
  }
  close(board);
}

const std::string done = escaped(progress + notice);

// A normal end whose sort failed, `how` the interpreter ended: the list in the order of the log.
OutcomeCase failedSort(std::string name, std::function<void(const Setting&)> more,
                       const std::string& how) {
  return OutcomeCase{std::move(name),
                     withLog(sampleLog, std::move(more)),
                     {},
                     Runner::here,
                     1,
                     "",
                     {sortFailedLine(how)},
                     done,
                     fileHolding(sampleLog),
                     fileHolding(unsortedTransfers),
                     fileHolding(unsortedList)};
}

// A refused argument, in a folder of an earlier run's files: nothing is read, written or drawn.
OutcomeCase refusedArgument(std::string name, const std::string& argument) {
  return OutcomeCase{std::move(name),
                     withEarlierFiles(sampleLog),
                     {argument},
                     Runner::here,
                     2,
                     "",
                     {refusedLine(argument)},
                     "",
                     fileHolding(sampleLog),
                     fileHolding(oldTransfers),
                     fileHolding(oldList)};
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ExitStatus,
    ::testing::Values(
        OutcomeCase{"normal_end",
                    withEarlierFiles(sampleLog),
                    {},
                    Runner::here,
                    0,
                    "",
                    {},
                    done,
                    fileHolding(sampleLog),
                    fileHolding(sampleSorted),
                    fileHolding(sampleList)},
        OutcomeCase{"no_callers_log",
                    [](const Setting&) {},
                    {},
                    Runner::here,
                    53,
                    "kb-ud: CALLERS.LOG: No such file or directory (opening the callers log)",
                    {},
                    report("File not found"),
                    absentFile(),
                    absentFile(),
                    absentFile()},
        OutcomeCase{"callers_log_unreadable",
                    withLog(sampleLog,
                            [](const Setting& s) {
                              ASSERT_EQ(fchmodat(s.board, "CALLERS.LOG", 0600, 0), 0);
                              if (geteuid() != 0) fchmodat(s.board, "CALLERS.LOG", 0, 0);
                            }),
                    {},
                    Runner::asAnotherUser,
                    75,
                    "kb-ud: CALLERS.LOG: Permission denied (opening the callers log)",
                    {},
                    report("Path/File access error"),
                    fileHolding(sampleLog),
                    absentFile(),
                    absentFile()},
        OutcomeCase{"board_folder_read_only",
                    withLog(sampleLog,
                            [](const Setting& s) {
                              if (geteuid() != 0) {
                                ASSERT_EQ(fchmod(s.board, 0555), 0);
                              }
                            }),
                    {},
                    Runner::asAnotherUser,
                    75,
                    "kb-ud: KBD: Permission denied (opening KBD for writing)",
                    {},
                    report("Path/File access error"),
                    fileHolding(sampleLog),
                    absentFile(),
                    absentFile()},
        OutcomeCase{
            "list_on_a_full_device",
            withLog(sampleLog,
                    [](const Setting& s) {
                      ASSERT_EQ(symlinkat("/dev/full", s.board, "UPDOWN.LIS"), 0);
                    }),
            {},
            Runner::here,
            61,
            "kb-ud: UPDOWN.LIS: No space left on device (writing the rest of UPDOWN.LIS and "
            "closing it)",
            {},
            escaped(progress) + report("Disk full"),
            fileHolding(sampleLog),
            fileHolding(sampleSorted),
            linkTo("/dev/full")},
        OutcomeCase{"text_store_full_in_a_deep_folder",
                    withLog(tabLedLog),
                    {},
                    Runner::deep,
                    14,
                    "kb-ud: Out of string space (reading the callers log: the text store's 57,194 "
                    "bytes are in use)",
                    {},
                    escaped(progress) + report("Out of string space"),
                    fileHolding(tabLedLog),
                    fileHolding(""),
                    absentFile()},
        OutcomeCase{"log_ends_in_a_caller_header",
                    withLog(endsInHeader),
                    {},
                    Runner::here,
                    62,
                    endsInAHeaderWords,
                    {},
                    escaped(progress) + report("Input past end of file"),
                    fileHolding(endsInHeader),
                    fileHolding(lines({"JOE  Downloaded A.ZIP "})),
                    absentFile()},
        OutcomeCase{"interpreter_missing",
                    withLog(sampleLog,
                            [](const Setting& s) {
                              writeAt(s.board, "UPDOWN.LIS", oldList);
                              s.launch.setEnvironment.push_back("COMSPEC=/nonexistent/shell");
                            }),
                    {},
                    Runner::here,
                    5,
                    "kb-ud: /nonexistent/shell: No such file or directory (starting the sort "
                    "command \"QSORT KBD \")",
                    {},
                    escaped(progress) + report("Illegal function call"),
                    fileHolding(sampleLog),
                    fileHolding(unsortedTransfers),
                    fileHolding(oldList)},
        // A copy of kb-ud alone in a folder, on a PATH of its own: no QSORT anywhere.
        failedSort(
            "sort_missing",
            [](const Setting& s) {
              s.launch.program = s.tools.pathOf("kb-ud");
              std::filesystem::copy_file(KBUD_BINARY, s.launch.program);
              onPath(s, s.tools.path());
            },
            "ended with status 127"),
        failedSort(
            "sort_exits_with_1",
            [](const Setting& s) {
              s.executable("QSORT", "exit 1");
              onPath(s, s.tools.path() + ":/usr/bin:/bin");
            },
            "ended with status 1"),
        failedSort(
            "interpreter_ended_by_a_signal",
            [](const Setting& s) {
              s.executable("interpreter", "kill -KILL $$");
              s.launch.setEnvironment.push_back("COMSPEC=" + s.tools.pathOf("interpreter"));
            },
            "was ended by signal 9"),
        // The fields end at the commas only: the report lists run-together lines.
        OutcomeCase{
            "lf_log_with_commas",
            withLog(lfLogWithCommas),
            {},
            Runner::here,
            1,
            "",
            {lfLogLine},
            done,
            fileHolding(lfLogWithCommas),
            fileHolding(lines({"xAMY  x   Uploaded C:\\UP\\B.TXT ",
                               "xJOE  x   Downloaded C:\\FILES\\A.ZIP "})),
            fileHolding(expected::banner + expected::separator +
                        lines({"xAMY  x", "                Uploaded B.TXT"}) + expected::separator +
                        lines({"xJOE  x", "              Downloaded A.ZIP"}))},
        // The whole log is one field, which holds a caller header and is the last.
        OutcomeCase{"lf_log_without_commas",
                    withLog(lfOnly(sampleLog)),
                    {},
                    Runner::here,
                    62,
                    lfLogEndsInAHeaderWords,
                    {lfLogLine},
                    escaped(progress) + report("Input past end of file"),
                    fileHolding(lfOnly(sampleLog)),
                    fileHolding(""),
                    absentFile()},
        OutcomeCase{"transfer_file_sorted_to_lf_line_ends",
                    withLog(sampleLog,
                            [](const Setting& s) {
                              s.executable("QSORT", "sed -i 's/\\r$//' \"$1\"");
                              onPath(s, s.tools.path() + ":/usr/bin:/bin");
                            }),
                    {},
                    Runner::here,
                    1,
                    "",
                    {lfTransfersLine},
                    done,
                    fileHolding(sampleLog),
                    fileHolding(lfOnly(unsortedTransfers)),
                    fileHolding(expected::banner + expected::separator +
                                lines({"JOE", "              Downloaded B.TXT"}))},
        refusedArgument("short_option", "-h"), refusedArgument("unknown_option", "--usage"),
        refusedArgument("folder_name", "/srv/board"),
        OutcomeCase{"folder_name_in_an_empty_folder",
                    [](const Setting&) {},
                    {"/srv/board"},
                    Runner::here,
                    2,
                    "",
                    {refusedLine("/srv/board")},
                    "",
                    absentFile(),
                    absentFile(),
                    absentFile()}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// On a terminal the lines come after the screen is given back: below the closing notice, where
// the cursor is left, with the interpreter's complaint cleared with the screen.
using ExitStatusOnTerminal = RealTerminalTest;

TEST_F(ExitStatusOnTerminal, FailedSortIsToldBelowTheClosingNotice) {
  const TempFolder board;
  const TempFolder tools;
  board.write("CALLERS.LOG", sampleLog);
  const std::string alone = tools.pathOf("kb-ud");
  std::filesystem::copy_file(KBUD_BINARY, alone);
  const TmuxPane pane({"/usr/bin/env", "-u", "COMSPEC", "PATH=" + tools.path(), alone},
                      board.path());
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForExit(std::chrono::seconds(20))) << pane.screenText();
  EXPECT_EQ(pane.exitStatus(), 1);
  const std::vector<std::string> rows = pane.rows();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[9], "    " + notice.substr(0, notice.size() - 2)) << pane.screenText();
  const std::string told = sortFailedLine("ended with status 127");
  EXPECT_EQ(rows[10], told.substr(0, 80)) << pane.screenText();
  EXPECT_EQ(rows[11], told.substr(80)) << pane.screenText();
  EXPECT_EQ(pane.screenText().find("not found"), std::string::npos) << pane.screenText();
  EXPECT_EQ(board.read("UPDOWN.LIS"), unsortedList);
}

// A refused argument draws nothing: what the terminal showed before stays, the line below it.
TEST_F(ExitStatusOnTerminal, RefusedArgumentLeavesTheScreenAsItWas) {
  const TempFolder board;
  const TmuxPane pane({"/bin/sh", "-c", "echo shown before; exec \"$0\" -h", KBUD_BINARY},
                      board.path());
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForExit(std::chrono::seconds(20))) << pane.screenText();
  EXPECT_EQ(pane.exitStatus(), 2);
  const std::string told = refusedLine("-h");
  std::vector<std::string> expected(25, "");
  expected[0] = "shown before";
  expected[1] = told.substr(0, 80);
  expected[2] = told.substr(80);
  EXPECT_EQ(pane.rows(), expected);
  EXPECT_TRUE(std::filesystem::is_empty(board.path())) << "nothing is created";
}

}  // namespace
}  // namespace kb
