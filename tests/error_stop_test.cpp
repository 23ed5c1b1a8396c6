// The error stop as a user meets it: the real program, on a terminal and with its output
// redirected.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/temp_folder.h"
#include "testing/terminal_fixture.h"
#include "testing/tmux_pane.h"

namespace kb {
namespace {

using std::chrono::seconds;

const std::string errorDemo = std::string(KBUD_BUILD_DIR) + "/error_demo";
const std::string reportPattern = " in module KB-UD    at address [0-9A-F]{4}:[0-9A-F]{4}";
// The error the demo reports when it is given no argument, and its exit status.
constexpr int fileNotFound = 53;

TEST(ErrorStop, ReportOnRedirectedOutput) {
  struct Case {
    std::string how;
    std::string output;  // a pattern
    int status;          // the number of the error reported
  };
  const std::vector<Case> cases{
      {"", "\r\nFile not found" + reportPattern + "\r\n", fileNotFound},
      {"divide", "\r\nDivision by zero" + reportPattern + "\r\n", 11},
      {"overflow", "\r\nOverflow" + reportPattern + "\r\n", 6},
      {"end", "", 0},
  };
  for (const Case& c : cases) {
    const TempFolder folder;
    ProgramLaunch launch{errorDemo, {}, folder.path(), {"NO87="}, {}, 30};
    if (!c.how.empty()) launch.arguments.push_back(c.how);
    const ProgramRun run = runProgram(launch);
    EXPECT_FALSE(run.timedOut) << c.how;
    EXPECT_EQ(run.signal, 0) << c.how;
    EXPECT_EQ(run.exitCode, c.status) << c.how;
    EXPECT_TRUE(std::regex_match(run.standardOutput, std::regex(c.output)))
        << c.how << ": " << testing::PrintToString(run.standardOutput);
  }
}

// Runs `program` in an 80 by 25 pane from a shell that notes the terminal modes before and
// after it.
std::vector<std::string> aroundModes(const std::string& program) {
  return {"sh", "-c", "stty -g > before; " + program + "; code=$?; stty -g > after; exit $code"};
}

using ErrorStopOnTerminal = RealTerminalTest;

TEST_F(ErrorStopOnTerminal, MissingFileThenAKey) {
  const TempFolder folder;
  const TmuxPane pane(aroundModes("'" + errorDemo + "'"), folder.path());
  ASSERT_TRUE(keyPromptWaits(pane));
  const std::vector<std::string> rows = pane.rows();
  EXPECT_EQ(rows[0], "");
  EXPECT_TRUE(std::regex_match(rows[1], std::regex("File not found" + reportPattern))) << rows[1];
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], keyPromptText);
  EXPECT_EQ(rows[4], "");
  ASSERT_NO_FATAL_FAILURE(answerKeyPrompt(pane, fileNotFound));
  expectCursorShownAt(pane, 5, 1);
  EXPECT_EQ(pane.rows()[4], "") << "the key is not echoed";
  EXPECT_EQ(folder.read("before"), folder.read("after")) << "terminal modes as they were";
}

TEST_F(ErrorStopOnTerminal, KeysThatWouldSignalEndTheWaitLikeAnyOther) {
  for (const char* key : {"C-c", "C-\\", "C-z", "C-s"}) {
    SCOPED_TRACE(key);
    const TempFolder folder;
    const TmuxPane pane(aroundModes("'" + errorDemo + "'"), folder.path());
    ASSERT_TRUE(keyPromptWaits(pane));
    ASSERT_NO_FATAL_FAILURE(answerKeyPrompt(pane, fileNotFound, key));
    expectCursorShownAt(pane, 5, 1);
    EXPECT_EQ(folder.read("before"), folder.read("after")) << "terminal modes as they were";
  }
}

TEST_F(ErrorStopOnTerminal, SignalWhileThePromptWaitsGivesTheTerminalBack) {
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
    SCOPED_TRACE(signal);
    const TempFolder folder;
    const TmuxPane pane(aroundModes("sh -c 'echo $$ > pid; exec \"" + errorDemo + "\"'"),
                        folder.path());
    ASSERT_TRUE(keyPromptWaits(pane));
    const pid_t pid = std::stoi(folder.read("pid"));
    ASSERT_EQ(::kill(pid, signal), 0);
    ASSERT_TRUE(pane.waitForExit(seconds(10)));
    EXPECT_EQ(pane.exitStatus(), 128 + signal) << "ended by the signal";
    EXPECT_TRUE(pane.cursor().visible) << "cursor shown again";
    EXPECT_EQ(folder.read("before"), folder.read("after")) << "terminal modes as they were";
  }
}

// A stop while the key prompt waits (the prompt reads Ctrl-Z as a key, so the stop comes as the
// signal that Ctrl-Z sends elsewhere) gives the terminal back to the shell; fg takes it again:
// the screen as it was, the cursor hidden, the prompt reading key by key, and one key ends it.
TEST_F(ErrorStopOnTerminal, StopAtThePromptAndFgTakeTheTerminalBackAndAgain) {
  const TempFolder folder;
  const TmuxPane pane({"bash", "--norc", "--noprofile", "-i"}, folder.path(), 80, 25, {"PS1=$ "});
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForText("$", seconds(10))) << pane.screenText();
  // The demo is the job itself, so the shell sees it stop only once its handler has run.
  pane.typeText("sh -c 'echo $$ > pid; exec \"$0\"' '" + errorDemo + "'");
  pane.pressKey("Enter");
  ASSERT_TRUE(keyPromptWaits(pane));
  const std::vector<std::string> promptScreen = pane.rows();
  const pid_t group = std::stoi(folder.read("pid"));
  ASSERT_EQ(::kill(-group, SIGTSTP), 0);
  ASSERT_TRUE(pane.waitForText("Stopped", seconds(10))) << pane.screenText();
  EXPECT_TRUE(pane.cursor().visible) << "the shell has its cursor";
  pane.typeText("fg; echo $? > status");
  pane.pressKey("Enter");
  ASSERT_TRUE(TmuxPane::waitFor([&] { return pane.rows() == promptScreen; }, seconds(10)))
      << "the screen drawn again:\n"
      << pane.screenText();
  EXPECT_FALSE(pane.cursor().visible);
  ASSERT_TRUE(keyPromptWaits(pane));
  pane.pressKey("x");
  ASSERT_TRUE(TmuxPane::waitFor([&] { return folder.read("status") == "53\n"; }, seconds(10)))
      << pane.screenText();
  EXPECT_TRUE(pane.cursor().visible);
}

}  // namespace
}  // namespace kb
