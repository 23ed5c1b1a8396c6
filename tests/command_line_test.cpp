// The command line of both programs: a lone --help or --version is answered on standard output
// with exit status 0 and nothing else happens; kb-ud refuses any other argument, and QSORT's
// wrong uses are its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/program_texts.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

const std::string version = KBUD_VERSION;
// What --version shows after the name and version line, in the GNU form.
const std::string copyrightLine = "Copyright (C) 2026 the kb-ud authors";
const std::string licenceLine = "License MIT: <https://opensource.org/licenses/MIT>";
const std::string boardLog = expected::lines({
    "CALLER #1 Node 1",
    "JOE called at 10:00",
    "   Downloaded C:\\FILES\\A.ZIP at 10:01",
});

// The names and contents of every file in the folder.
std::set<std::string> snapshot(const TempFolder& folder) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    files.insert(name + "=" + folder.read(name));
  }
  return files;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

struct AnswerCase {
  std::string name;
  std::string program;
  std::string option;
  std::string
      firstLine;  // for --version the name and version, followed by the copyright and licence
  std::string mentions;  // a phrase the help must hold; empty for --version
};

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, AnswersOnStandardOutputAndTouchesNoFile) {
  const AnswerCase& c = GetParam();
  TempFolder board;
  board.write("CALLERS.LOG", boardLog);
  board.write("KBD", "B\r\nA\r\n");
  const std::set<std::string> before = snapshot(board);

  const ProgramRun run = runProgram({c.program, {c.option}, board.path(), {}, {}, 10});

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(snapshot(board), before) << "no file is created, changed or removed";
  ASSERT_FALSE(run.standardOutput.empty());
  EXPECT_EQ(run.standardOutput.back(), '\n');
  const std::vector<std::string> lines = linesOf(run.standardOutput);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), c.firstLine);
  if (c.mentions.empty()) {
    EXPECT_EQ(lines, (std::vector<std::string>{c.firstLine, copyrightLine, licenceLine}));
  } else {
    EXPECT_NE(run.standardOutput.find(c.mentions), std::string::npos) << run.standardOutput;
  }
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << "plain LF line ends on standard output";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, AnswerTest,
    ::testing::Values(AnswerCase{"kb_ud_help", KBUD_BINARY, "--help", "Usage: kb-ud", "--version"},
                      AnswerCase{"kb_ud_version", KBUD_BINARY, "--version", "kb-ud " + version, ""},
                      AnswerCase{"qsort_help", QSORT_BINARY, "--help", "Usage: QSORT FILE",
                                 "hard links to FILE are broken"},
                      AnswerCase{"qsort_version", QSORT_BINARY, "--version",
                                 "QSORT (kb-ud) " + version, ""}),
    [](const auto& info) { return info.param.name; });

// Anything but a lone option is refused by kb-ud before anything is read or written, naming the
// argument that does not belong: an option that is answered alone is not the one refused.
struct RefusedCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string refused;
};

class RefusedArgumentsTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedArgumentsTest, NothingIsReadOrWritten) {
  const RefusedCase& c = GetParam();
  TempFolder board;
  board.write("CALLERS.LOG", boardLog);
  board.write("KBD", "B\r\nA\r\n");
  const std::set<std::string> before = snapshot(board);
  ProgramLaunch launch{KBUD_BINARY, c.arguments, board.path(), {}, {"COMSPEC", "NO87"}, 30};
  launch.setEnvironment.push_back("PATH=" + pathWith(KBUD_BUILD_DIR));
  const ProgramRun run = runProgram(launch);

  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.standardError, "kb-ud: unexpected argument '" + c.refused +
                                   "': kb-ud takes no arguments and works in the current folder "
                                   "(see kb-ud --help)\n");
  EXPECT_EQ(snapshot(board), before) << "no file is created, changed or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedArgumentsTest,
    ::testing::Values(RefusedCase{"other_option", {"--other"}, "--other"},
                      RefusedCase{"help_with_more", {"--help", "x"}, "x"},
                      RefusedCase{"help_in_other_case", {"--HELP"}, "--HELP"},
                      RefusedCase{"version_not_alone", {"x", "--version"}, "x"},
                      RefusedCase{"both_options", {"--version", "--help"}, "--help"},
                      RefusedCase{"empty_argument", {""}, ""}),
    [](const auto& info) { return info.param.name; });

TEST(QsortCommandLine, AnOptionWithMoreArgumentsIsAWrongUse) {
  TempFolder folder;
  folder.write("KBD", "B\r\nA\r\n");
  const ProgramRun run = runProgram({QSORT_BINARY, {"--help", "KBD"}, folder.path(), {}, {}, 10});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.standardError, "QSORT: usage: QSORT FILE\n");
  EXPECT_EQ(folder.read("KBD"), "B\r\nA\r\n");
}

// The copyright that --version reports is the one of the licence the project is under.
TEST(Licence, IsTheOneTheVersionNames) {
  std::ifstream licence(std::string(KBUD_SOURCE_DIR) + "/LICENSE");
  std::vector<std::string> lines;
  for (std::string line; std::getline(licence, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "MIT License");
  EXPECT_EQ(lines[2], "Copyright (c) 2026 the kb-ud authors")
      << "the year and holder of " << copyrightLine;
}

// The manual pages carry the version that the programs report.
TEST(ManualPages, NameTheProgramsVersion) {
  for (const char* page : {"kb-ud.1", "QSORT.1"}) {
    std::ifstream source(std::string(KBUD_SOURCE_DIR) + "/man/" + page);
    std::string title;
    std::getline(source, title);
    EXPECT_NE(title.find("\"kb-ud " + version + "\""), std::string::npos) << page << ": " << title;
  }
}

}  // namespace
}  // namespace kb
