// The line in words after an error report, on the real program: standard error names the file by
// the name the run gives it, the system's own reason where the system refused, and what the
// statement was doing; an error of no system reason says the rule that was met. The report on
// standard output is the one it always was.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "testing/folder_of_length.h"
#include "testing/program_run.h"
#include "testing/program_texts.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

using expected::escaped;
using expected::notice;
using expected::progress;
using expected::report;
using expected::sampleLog;

const std::string setpriv = "/usr/bin/setpriv";

// What the cases set up, in a top folder that anyone may enter: the programs in bin, the board.
struct Board {
  const TempFolder& top;
  std::string pathOf(const std::string& name) const { return top.pathOf("board/" + name); }
  void write(const std::string& name, const std::string& bytes) const {
    top.write("board/" + name, bytes);
  }
};

struct WordsCase {
  std::string name;
  std::function<void(const Board&)> setUp;
  std::string output;  // standard output, a regular expression
  std::string words;   // standard error
  // Run as another user than root (the superuser reads and writes whatever it likes): as
  // "nobody" when the test runs as root, else as the test's own user.
  bool asAnotherUser = false;
  std::vector<std::string> environment = {};
};

void PrintTo(const WordsCase& c, std::ostream* out) {
  *out << c.name;
}

// A log that ends in a caller header: the caller's name is still to come, as while the caller
// is on line.
const std::string headerAtTheEnd = "CALLER #1\r\n";
// A log of one download: its list is written whole at the close.
const std::string oneDownload = "CALLER #1\r\nJOE called at 1\r\nDownloaded A.ZIP at 2\r\n";

std::optional<passwd> nobody() {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

class ErrorWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ErrorWordsTest, StandardErrorSaysWhatTheReportDoesNot) {
  const WordsCase& c = GetParam();
  const TempFolder top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(top.pathOf("bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(top.pathOf("board").c_str(), 0755), 0);
  // Copies that another user may run, whatever folder the build lies in.
  for (const char* program : {KBUD_BINARY, QSORT_BINARY}) {
    const std::string to = top.pathOf("bin/" + std::filesystem::path(program).filename().string());
    std::filesystem::copy_file(program, to);
    ASSERT_EQ(chmod(to.c_str(), 0755), 0);
  }
  const Board board{top};
  c.setUp(board);

  ProgramLaunch launch{top.pathOf("bin/kb-ud"), {}, top.pathOf("board"), {},
                       {"COMSPEC", "NO87"},     30};
  launch.setEnvironment = c.environment;
  launch.setEnvironment.push_back("PATH=" + top.pathOf("bin") + ":/usr/bin:/bin");
  if (c.asAnotherUser && geteuid() == 0) {
    const std::optional<passwd> other = nobody();
    if (!other) GTEST_SKIP() << "there is no user nobody";
    if (access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    launch.arguments = {"--reuid=" + std::to_string(other->pw_uid),
                        "--regid=" + std::to_string(other->pw_gid), "--clear-groups",
                        launch.program};
    launch.program = setpriv;
  }
  const ProgramRun run = runProgram(launch);
  ASSERT_FALSE(run.timedOut);
  EXPECT_TRUE(std::regex_match(run.standardOutput, std::regex(c.output)))
      << "standard output: " << testing::PrintToString(run.standardOutput);
  EXPECT_EQ(run.standardError, c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorWordsTest,
    ::testing::Values(
        WordsCase{"normal_end", [](const Board& b) { b.write("CALLERS.LOG", sampleLog); },
                  escaped(progress + notice), ""},
        WordsCase{"no_log", [](const Board&) {}, report("File not found"),
                  "kb-ud: CALLERS.LOG: No such file or directory (opening the callers log)\n"},
        WordsCase{"unreadable_log",
                  [](const Board& b) {
                    b.write("CALLERS.LOG", sampleLog);
                    chmod(b.pathOf("CALLERS.LOG").c_str(), 0);
                    chmod(b.pathOf("").c_str(), 0777);
                  },
                  report("Path/File access error"),
                  "kb-ud: CALLERS.LOG: Permission denied (opening the callers log)\n", true},
        WordsCase{"read_only_folder",
                  [](const Board& b) {
                    b.write("CALLERS.LOG", sampleLog);
                    chmod(b.pathOf("").c_str(), 0555);
                  },
                  report("Path/File access error"),
                  "kb-ud: KBD: Permission denied (opening KBD for writing)\n", true},
        WordsCase{"list_on_a_full_device",
                  [](const Board& b) {
                    b.write("CALLERS.LOG", oneDownload);
                    symlink("/dev/full", b.pathOf("UPDOWN.LIS").c_str());
                  },
                  escaped(progress) + report("Disk full"),
                  "kb-ud: UPDOWN.LIS: No space left on device (writing the rest of UPDOWN.LIS "
                  "and closing it)\n"},
        WordsCase{"log_ending_in_a_caller_header",
                  [](const Board& b) { b.write("CALLERS.LOG", headerAtTheEnd); },
                  escaped(progress) + report("Input past end of file"),
                  "kb-ud: CALLERS.LOG: Input past end of file (reading the caller's name after a "
                  "caller header: the log ends right after a caller header, as a live board's "
                  "log does while a caller is on line)\n"},
        WordsCase{"interpreter_missing",
                  [](const Board& b) { b.write("CALLERS.LOG", sampleLog); },
                  escaped(progress) + report("Illegal function call"),
                  "kb-ud: Illegal function call (running the sort command \"QSORT KBD \": the "
                  "command interpreter (COMSPEC, else /bin/sh) could not be started)\n",
                  false,
                  {"COMSPEC=/nonexistent/interpreter"}}),
    [](const auto& info) { return info.param.name; });

// A board folder so deep that the store, which holds the folder's path, has no room for the
// log's first field: the line names the store's rule, and no file (the store is no file's).
TEST(ErrorWords, OutOfStringSpaceSaysTheStoresRule) {
  const TempFolder top;
  const FolderOfLength board(top, 28041);
  board.write("CALLERS.LOG", "x\r\n");
  ProgramLaunch launch{KBUD_BINARY, {}, "", {}, {"COMSPEC", "NO87"}, 60};
  launch.folderDescriptor = board.descriptor();
  launch.setEnvironment.push_back("PATH=" + std::string(KBUD_BUILD_DIR) + ":/usr/bin:/bin");
  const ProgramRun run = runProgram(launch);
  EXPECT_TRUE(std::regex_match(run.standardOutput,
                               std::regex(escaped(progress) + report("Out of string space"))))
      << testing::PrintToString(run.standardOutput);
  EXPECT_EQ(run.standardError,
            "kb-ud: Out of string space (reading the callers log: the text store's 57,194 bytes "
            "are in use)\n");
}

}  // namespace
}  // namespace kb
