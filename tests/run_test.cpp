// The whole program, run as an operator would run it: in a board's folder, with QSORT found
// through PATH or beside the program, and standard output redirected to a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/program_texts.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

using expected::banner;
using expected::crlf;
using expected::escaped;
using expected::lines;
using expected::notice;
using expected::progress;
using expected::separator;

// JOE calls twice with AMY in between, so log order and sorted order give different files and each
// case can tell which one it got. The log also mixes a transfer-free line ("Read 4 messages"),
// files with a drive and folders, and a bare name, E.ZIP.
const std::string sampleLog = lines({
    "CALLER #1 Node 1",
    "JOE called at 10:00",
    "   Downloaded C:\\FILES\\A.ZIP at 10:01",
    "   Uploaded D:\\UP\\B.TXT at 10:02",
    "CALLER #2 Node 1",
    "AMY called at 11:00",
    "   Read 4 messages",
    "   Downloaded C:\\X\\Y\\C.ARC at 11:05",
    "CALLER #3 Node 1",
    "JOE called at 12:00",
    "   Downloaded E.ZIP at 12:01",
});

// The records in log order. Each carries the name of the caller above it and loses its time: "
// Downloaded C:\FILES\A.ZIP at 10:01" under JOE becomes "JOE  Downloaded C:\FILES\A.ZIP ". The
// blank at the end is part of the record and is compared too.
const std::string sampleTransfersUnsorted = lines({
    "JOE  Downloaded C:\\FILES\\A.ZIP ",
    "JOE  Uploaded D:\\UP\\B.TXT ",
    "AMY  Downloaded C:\\X\\Y\\C.ARC ",
    "JOE  Downloaded E.ZIP ",
});

// The same four records ordered as whole lines: AMY before JOE, then Downloaded before Uploaded,
// then C:\FILES\A.ZIP before E.ZIP. Sorting is what brings JOE's two calls together.
const std::string sampleTransfersSorted = lines({
    "AMY  Downloaded C:\\X\\Y\\C.ARC ",
    "JOE  Downloaded C:\\FILES\\A.ZIP ",
    "JOE  Downloaded E.ZIP ",
    "JOE  Uploaded D:\\UP\\B.TXT ",
});

// The list made from the sorted records: one separator and heading per caller, with drive and
// folders cut off, so C:\X\Y\C.ARC is listed as C.ARC. Uploaded is indented two blanks more than
// Downloaded, so that both words end in the same column.
const std::string sampleListSorted =
    banner + separator + lines({"AMY", "              Downloaded C.ARC"}) + separator +
    lines({"JOE", "              Downloaded A.ZIP", "              Downloaded E.ZIP",
           "                Uploaded B.TXT"});

// A heading is due when the name differs from that of the record before it, not when it is new to
// the list. In log order JOE, JOE, AMY, JOE therefore gives three headings, JOE's twice.
const std::string sampleListUnsorted =
    banner + separator +
    lines({"JOE", "              Downloaded A.ZIP", "                Uploaded B.TXT"}) + separator +
    lines({"AMY", "              Downloaded C.ARC"}) + separator +
    lines({"JOE", "              Downloaded E.ZIP"});

// How QSORT is found: through PATH; beside the program only (PATH lacks its folder); nowhere (a
// copy of the program stands alone in a folder); or a QSORT on PATH that deletes the file.
enum class Sort { companion, besideTheProgram, missing, deletesFile };

// Where an executable "evil" stands that leaves a file RAN in the current folder.
enum class Evil { nowhere, inTheBoard, onPath };

// The cases fill this by position, so a field added or moved here shifts the values in each of
// them; the trailing fields with defaults may be left out. For the two expected files, nullopt and
// "" differ: the first demands that the file is absent, the second that it exists and is empty.
struct RunCase {
  std::string name;
  std::optional<std::string> log;  // CALLERS.LOG, absent when nullopt
  Sort sort = Sort::companion;
  std::vector<std::string> environment;  // entries added for the run
  bool earlierFiles = false;             // a KBD and an UPDOWN.LIS stand in the folder first
  std::optional<std::string> transfers;  // KBD afterwards; nullopt: must not exist
  std::optional<std::string> list;       // UPDOWN.LIS afterwards; nullopt: must not exist
  std::string standardOutput;            // a regular expression
  Evil evil = Evil::nowhere;
  int status = 0;  // the exit status
};

const std::string oldTransfers = "OLD TRANSFERS THAT ARE LONGER THAN WHAT THE RUN WRITES\r\n";
// Also the expected list of the runs that stop before the listing starts: there the old file must
// survive byte for byte. Where a new list is written, any remainder of these 2000 letters makes
// the comparison fail.
const std::string oldList = std::string(2000, 'L') + crlf;

class RunTest : public ::testing::TestWithParam<RunCase> {};

// Builds a fresh board folder and a tools folder for each case, picks the program and its PATH,
// runs it once with the board as current folder, then compares the exit status, the output and the
// files left behind.
TEST_P(RunTest, FilesAndScreenOutput) {
  const RunCase& c = GetParam();
  TempFolder board;
  TempFolder tools;
  // An empty log is still written as a file; nullopt alone leaves CALLERS.LOG out. The two cases
  // end differently, with status 0 and 53.
  if (c.log) board.write("CALLERS.LOG", *c.log);
  if (c.earlierFiles) {
    board.write("KBD", oldTransfers);
    board.write("UPDOWN.LIS", oldList);
  }
  const std::string systemPath = "/usr/bin:/bin";
  std::string path = systemPath;
  std::string program = KBUD_BINARY;
  if (c.sort == Sort::companion) path = pathWith(std::string(KBUD_BUILD_DIR));
  if (c.sort == Sort::missing) {
    // A PATH of its own, which holds no QSORT wherever one is installed: the folder of the copy.
    program = tools.pathOf("kb-ud");
    std::filesystem::copy_file(KBUD_BINARY, program);
    path = tools.path();
  }
  if (c.sort == Sort::deletesFile) {
    // The script removes the file it is handed as its first argument and still exits with 0, so
    // the loss shows up when the transfers are next needed, not as a failed sort.
    tools.write("QSORT", "#!/bin/sh\nrm -f \"$1\"\n");
    chmod(tools.pathOf("QSORT").c_str(), 0755);
    // The tools folder comes first so that this QSORT is found before another one; the system
    // folders stay because the script calls rm.
    path = tools.path() + ":" + systemPath;
  }
  if (c.evil != Evil::nowhere) {
    const TempFolder& place = c.evil == Evil::inTheBoard ? board : tools;
    // The marker is made with a shell built-in and a relative name, so it needs nothing from PATH
    // and lands in the folder the program runs in, the board.
    place.write("evil", "#!/bin/sh\n: > RAN\n");
    chmod(place.pathOf("evil").c_str(), 0755);
    // Put in front of the PATH chosen above, which still leads to the companion QSORT. The records
    // stay unsorted in that case because evil runs as the interpreter and never starts the sort.
    if (c.evil == Evil::onPath) path = tools.path() + ":" + path;
  }
  // The interpreter cases depend on the COMSPEC entry in c.environment reaching the program,
  // although COMSPEC is also named in the list after it.
  ProgramLaunch launch{program, {}, board.path(), c.environment, {"COMSPEC", "NO87"}, 30};
  launch.setEnvironment.push_back("PATH=" + path);
  const ProgramRun run = runProgram(launch);

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, c.status);
  // regex_match has to cover the whole output, so one stray message fails the case. Fixed texts
  // therefore go through escaped(), while report() is used as a pattern as it stands.
  EXPECT_TRUE(std::regex_match(run.standardOutput, std::regex(c.standardOutput)))
      << "standard output: [" << run.standardOutput << "]";
  if (c.transfers) {
    EXPECT_EQ(board.read("KBD"), *c.transfers);
  } else {
    EXPECT_FALSE(board.exists("KBD"));
  }
  if (c.list) {
    EXPECT_EQ(board.read("UPDOWN.LIS"), *c.list);
  } else {
    EXPECT_FALSE(board.exists("UPDOWN.LIS"));
  }
  if (c.log) {
    EXPECT_EQ(board.read("CALLERS.LOG"), *c.log) << "the callers log is never changed";
  }
  // Checks both directions: the marker must appear when evil stands on PATH, and must be absent
  // when it stands in the board folder or nowhere.
  EXPECT_EQ(board.exists("RAN"), c.evil == Evil::onPath);
}

// The file expectations show how far each run got. With the interpreter missing, KBD already holds
// the new unsorted records while UPDOWN.LIS is still the old one, so the run stopped between
// extraction and listing, with status 5. With the sort missing, the list is written all the same
// and status 1 alone tells of it. An empty log yields an empty KBD and a list of just the banner,
// without a separator.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunTest,
    ::testing::Values(RunCase{"sorted_by_the_companion",
                              sampleLog,
                              Sort::companion,
                              {},
                              false,
                              sampleTransfersSorted,
                              sampleListSorted,
                              escaped(progress + notice)},
                      RunCase{"earlier_files_are_replaced",
                              sampleLog,
                              Sort::companion,
                              {},
                              true,
                              sampleTransfersSorted,
                              sampleListSorted,
                              escaped(progress + notice)},
                      RunCase{"no_callers_log",
                              std::nullopt,
                              Sort::companion,
                              {},
                              false,
                              std::nullopt,
                              std::nullopt,
                              expected::report("File not found"),
                              Evil::nowhere,
                              53},
                      RunCase{"empty_callers_log",
                              "",
                              Sort::companion,
                              {},
                              false,
                              "",
                              banner,
                              escaped(progress + notice)},
                      RunCase{"sort_found_beside_the_program",
                              sampleLog,
                              Sort::besideTheProgram,
                              {},
                              false,
                              sampleTransfersSorted,
                              sampleListSorted,
                              escaped(progress + notice)},
                      RunCase{"sort_missing_leaves_the_list_ungrouped",
                              sampleLog,
                              Sort::missing,
                              {},
                              false,
                              sampleTransfersUnsorted,
                              sampleListUnsorted,
                              escaped(progress + notice),
                              Evil::nowhere,
                              1},
                      RunCase{"sort_deletes_kbd",
                              sampleLog,
                              Sort::deletesFile,
                              {},
                              true,
                              std::nullopt,
                              oldList,
                              escaped(progress) + expected::report("File not found"),
                              Evil::nowhere,
                              53},
                      RunCase{"interpreter_missing",
                              sampleLog,
                              Sort::companion,
                              {"COMSPEC=/nonexistent/shell"},
                              true,
                              sampleTransfersUnsorted,
                              oldList,
                              escaped(progress) + expected::report("Illegal function call"),
                              Evil::nowhere,
                              5},
                      RunCase{"interpreter_never_taken_from_the_board_folder",
                              sampleLog,
                              Sort::companion,
                              {"COMSPEC=evil"},
                              false,
                              sampleTransfersUnsorted,
                              std::nullopt,
                              escaped(progress) + expected::report("Illegal function call"),
                              Evil::inTheBoard,
                              5},
                      RunCase{"interpreter_found_on_path",
                              sampleLog,
                              Sort::companion,
                              {"COMSPEC=evil"},
                              false,
                              sampleTransfersUnsorted,
                              sampleListUnsorted,
                              escaped(progress + notice),
                              Evil::onPath}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kb
