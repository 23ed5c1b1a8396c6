// kb-ud under a shell with job control on a real terminal: stops and continues from the keyboard
// and from other processes, the job sent to the background and brought back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_folder.h"
#include "testing/terminal_fixture.h"
#include "testing/tmux_pane.h"

namespace kb {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string notice =
    " Done. UPDOWN.LIS is written. Ask for our other utilities for your board.";

// A shell with job control in the pane, its prompt "$ ".
const std::vector<std::string> interactiveShell = {"bash", "--norc", "--noprofile", "-i"};

// What /proc tells of a process: its state letter, its process group and the terminal's
// foreground group.
struct ProcessState {
  char state = '?';
  int parent = 0;
  int group = 0;
  int terminalGroup = 0;
};

// A file of /proc/PID, empty once the process has gone: a read of it then fails with ESRCH,
// which a stream reports by throwing.
std::string processFile(int pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string bytes;
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got <= 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::optional<ProcessState> processState(int pid) {
  const std::string stat = processFile(pid, "stat");
  const std::size_t afterName = stat.rfind(')');
  if (afterName == std::string::npos) return std::nullopt;
  ProcessState found;
  int session = 0;
  int terminal = 0;
  if (std::sscanf(stat.c_str() + afterName + 1, " %c %d %d %d %d %d", &found.state, &found.parent,
                  &found.group, &session, &terminal, &found.terminalGroup) != 6) {
    return std::nullopt;
  }
  return found;
}

// Running, and the terminal's foreground group is its own.
bool runningInTheForeground(int pid) {
  const std::optional<ProcessState> state = processState(pid);
  return state && state->state != 'T' && state->state != 'Z' &&
         state->group == state->terminalGroup;
}

// Stopped, and the shell holds the terminal again.
bool stoppedWithTheShellInFront(int pid) {
  const std::optional<ProcessState> state = processState(pid);
  return state && state->state == 'T' && state->group != state->terminalGroup;
}

// No signal waits to be taken by the process: its pending sets in /proc are empty.
bool nothingPending(int pid) {
  std::istringstream in(processFile(pid, "status"));
  bool seen = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      if (line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) != std::string::npos) {
        return false;
      }
      seen = true;
    }
  }
  return seen;
}

// The shell of the program `pid` has taken all that the system told it of its job and waits
// at its prompt.
bool shellSettled(int pid) {
  const std::optional<ProcessState> program = processState(pid);
  if (!program) return false;
  const std::optional<ProcessState> shell = processState(program->parent);
  return shell && shell->state == 'S' && nothingPending(program->parent);
}

// After a continue sent to `pid`: the program has taken it (it is no longer runnable: it waits
// or has stopped again), and its shell has settled after it.
bool continueTaken(int pid) {
  const std::optional<ProcessState> program = processState(pid);
  return program && program->state != 'R' && shellSettled(pid);
}

bool ended(int pid) {
  const std::optional<ProcessState> state = processState(pid);
  return !state || state->state == 'Z';
}

// A shell in the pane, kb-ud started from it as its job, with the job's process id written to
// the board's file "pid".
class ShellJob {
 public:
  explicit ShellJob(const TempFolder& board)
      : board_(board), pane_(interactiveShell, board.path(), 80, 25, {"PS1=$ "}) {}

  // Starts kb-ud with `path` as its PATH, through `launcher` (words put before the program, such
  // as "nice -n 19") when given.
  bool start(const std::string& path, const std::string& launcher = "") {
    if (!pane_.started() || !pane_.waitForText("$", seconds(10))) return false;
    pane_.typeText("PATH='" + path + "' sh -c 'echo $$ > pid; exec " + launcher + " \"$0\"' '" +
                   KBUD_BINARY + "'");
    pane_.pressKey("Enter");
    if (!TmuxPane::waitFor([&] { return board_.read("pid").size() > 1; }, seconds(10))) {
      return false;
    }
    pid_ = std::stoi(board_.read("pid"));
    return true;
  }

  const TmuxPane& pane() const { return pane_; }
  int pid() const { return pid_; }

  // Ctrl-Z: true once the program is stopped and the shell, in front again, has said so.
  bool stopWithCtrlZ() const {
    pane_.pressKey("C-z");
    return TmuxPane::waitFor([&] { return stoppedWithTheShellInFront(pid_); }, seconds(10)) &&
           pane_.waitForText("Stopped", seconds(10));
  }

  // bg: true once the shell has said that the job runs on in the background.
  bool continueInTheBackground() const {
    command("bg");
    return pane_.waitForText("[1]+", seconds(10));
  }

  // Types a command line for the shell, once the shell holds the terminal.
  void command(const std::string& line) const {
    pane_.typeText(line);
    pane_.pressKey("Enter");
  }

 private:
  const TempFolder& board_;
  TmuxPane pane_;
  int pid_ = 0;
};

const std::string companionOnPath = std::string(KBUD_BUILD_DIR) + ":/usr/bin:/bin";

// A QSORT that marks the folder with "sorting", waits until the file "go" appears (at most 20
// seconds), then sorts, or runs `instead` in place of the sort; the PATH that finds it.
std::string waitingSort(const TempFolder& tools, const std::string& instead = "") {
  const std::string sort = "exec '" + std::string(KBUD_BUILD_DIR) + "/QSORT' \"$@\"";
  tools.write("QSORT",
              "#!/bin/sh\n: > sorting\ni=0\nwhile [ ! -e go ] && [ $i -lt 400 ]; do sleep 0.05; "
              "i=$((i+1)); done\n" +
                  (instead.empty() ? sort : instead) + "\n");
  ::chmod(tools.pathOf("QSORT").c_str(), 0755);
  return tools.path() + ":/usr/bin:/bin";
}

// Starts the job with the waiting sort of `path`, stops it with Ctrl-Z once the sort has begun,
// records what the pane is sent from then on into the board's file "shown", continues the job in
// the background and lets the sort go on.
bool sentToTheBackgroundDuringTheSort(ShellJob& job, const TempFolder& board,
                                      const std::string& path) {
  if (!job.start(path) ||
      !TmuxPane::waitFor([&] { return board.exists("sorting"); }, seconds(10)) ||
      !job.stopWithCtrlZ()) {
    return false;
  }
  job.pane().recordOutput(board.pathOf("shown"));
  if (!job.continueInTheBackground()) return false;
  board.write("go", "");
  return true;
}

const char* const oneTransfer = "CALLER #1\r\nJOE called at 9:00\r\n  Downloaded A.ZIP at 9:01\r\n";

using JobControlTest = RealTerminalTest;

// A thousand stops and continues sent at the key prompt, then one stop: one fg continues the
// program, which keeps running; three times over, then one key ends it.
TEST_F(JobControlTest, OneFgContinuesAfterAStormOfStops) {
  const TempFolder board;  // no callers log: the run ends at the key prompt
  ShellJob job(board);
  ASSERT_TRUE(job.start(companionOnPath)) << job.pane().screenText();
  ASSERT_TRUE(keyPromptWaits(job.pane()));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 1000; ++i) {
      ::kill(job.pid(), SIGTSTP);
      ::kill(job.pid(), SIGCONT);
    }
    ::kill(job.pid(), SIGTSTP);
    ASSERT_TRUE(
        TmuxPane::waitFor([&] { return stoppedWithTheShellInFront(job.pid()); }, seconds(10)))
        << job.pane().screenText();
    // Whatever the shell still has to take of the storm is taken before fg is typed.
    ASSERT_TRUE(TmuxPane::waitFor([&] { return shellSettled(job.pid()); }, seconds(10)));
    ASSERT_TRUE(stoppedWithTheShellInFront(job.pid()));
    job.command(round < 3 ? "fg" : "fg; echo $? > status");
    ASSERT_TRUE(TmuxPane::waitFor([&] { return runningInTheForeground(job.pid()); }, seconds(10)))
        << job.pane().screenText();
    // It stays running: no stop is left over from the storm.
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_TRUE(runningInTheForeground(job.pid())) << job.pane().screenText();
    ASSERT_TRUE(keyPromptWaits(job.pane()));
  }
  job.pane().pressKey("x");
  // File not found: its number is the status.
  ASSERT_TRUE(TmuxPane::waitFor([&] { return board.read("status") == "53\n"; }, seconds(10)))
      << "status " << board.read("status") << "\n"
      << job.pane().screenText();
}

// As many processes as the machine has cores, each spinning for as long as the guard lives:
// a busy machine, on which the shell and the program meet in other orders than on an idle one.
class BusyMachine {
 public:
  BusyMachine() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const pid_t test = ::getpid();
    for (unsigned i = 0; i < cores; ++i) {
      const pid_t spinner = ::fork();
      if (spinner == 0) {
        // It ends with the test, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test) ::_exit(0);
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
      }
      if (spinner > 0) spinners_.push_back(spinner);
    }
  }
  ~BusyMachine() {
    for (const pid_t spinner : spinners_) ::kill(spinner, SIGKILL);
    for (const pid_t spinner : spinners_) ::waitpid(spinner, nullptr, 0);
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  std::vector<pid_t> spinners_;
};

// At the key prompt, a stop and then a continue sent by another process, and then fg in the
// shell: the screen is drawn again as it was, the prompt reads key by key again, and one key
// ends the run with the status of the missing log. The shell has seen the job continued, so its fg
// sends no continue of its own; kb-ud runs at the lowest priority on a busy machine, so the shell
// reads the typed fg before kb-ud can look at it. Several rounds, each with a shell and a board of
// its own.
TEST_F(JobControlTest, FgAfterAStopAndAContinueFromOutsideTakesTheTerminalAgain) {
  const BusyMachine busy;
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const TempFolder board;  // no callers log: the run ends at the key prompt
    ShellJob job(board);
    ASSERT_TRUE(job.start(companionOnPath, "nice -n 19")) << job.pane().screenText();
    ASSERT_TRUE(keyPromptWaits(job.pane()));
    const std::vector<std::string> prompt = job.pane().rows();
    ::kill(job.pid(), SIGTSTP);
    ASSERT_TRUE(
        TmuxPane::waitFor([&] { return stoppedWithTheShellInFront(job.pid()); }, seconds(20)))
        << job.pane().screenText();
    ASSERT_TRUE(job.pane().waitForText("Stopped", seconds(20))) << job.pane().screenText();
    ::kill(job.pid(), SIGCONT);
    ASSERT_TRUE(TmuxPane::waitFor([&] { return continueTaken(job.pid()); }, seconds(20)))
        << job.pane().screenText();
    job.command("fg; echo $? > status");
    ASSERT_TRUE(TmuxPane::waitFor([&] { return runningInTheForeground(job.pid()); }, seconds(20)))
        << job.pane().screenText();
    EXPECT_TRUE(TmuxPane::waitFor([&] { return job.pane().rows() == prompt; }, seconds(20)))
        << "the screen is drawn again:\n"
        << job.pane().screenText();
    ASSERT_TRUE(keyPromptWaits(job.pane()));
    job.pane().pressKey("x");
    ASSERT_TRUE(TmuxPane::waitFor([&] { return board.read("status") == "53\n"; }, seconds(20)))
        << "status " << board.read("status") << "\n"
        << job.pane().screenText();
  }
}

// Has the shell print a line and waits until the recording in the board's file "shown" holds
// it, so that whatever reached the terminal before is in the file too.
bool recordingCaughtUp(const ShellJob& job, const TempFolder& board) {
  job.command("printf 'end%sof%srecording\\n' - -");
  return TmuxPane::waitFor(
      [&] { return board.read("shown").find("end-of-recording") != std::string::npos; },
      seconds(10));
}

// The sequences that only kb-ud writes on the terminal: hide or show the cursor, its shape, the
// cursor query, the normal attribute, a cursor move.
bool holdsProgramSequence(const std::string& bytes) {
  static const std::regex sequence("\x1b\\[(\\?25[lh]|[0-9] q|6n|0m|[0-9]+;[0-9]+H|r)");
  return std::regex_search(bytes, sequence);
}

// Ctrl-Z during the sort, then bg: the run goes on in the background and ends there, and
// nothing of it reaches the terminal, which belongs to the shell meanwhile.
TEST_F(JobControlTest, InTheBackgroundNothingIsWrittenToTheTerminal) {
  const TempFolder board;
  const TempFolder tools;
  board.write("CALLERS.LOG", oneTransfer);
  const std::string path = waitingSort(tools);
  ShellJob job(board);
  ASSERT_TRUE(sentToTheBackgroundDuringTheSort(job, board, path)) << job.pane().screenText();
  ASSERT_TRUE(TmuxPane::waitFor([&] { return ended(job.pid()); }, seconds(20)))
      << "the run did not end in the background:\n"
      << job.pane().screenText();
  ASSERT_TRUE(recordingCaughtUp(job, board)) << job.pane().screenText();
  job.pane().stopRecording();
  const std::string shown = board.read("shown");
  EXPECT_FALSE(holdsProgramSequence(shown)) << shown;
  EXPECT_EQ(shown.find("Done. UPDOWN.LIS"), std::string::npos) << shown;
  EXPECT_TRUE(board.exists("UPDOWN.LIS"));
}

// Ctrl-Z during the sort, then bg, and the run fails in the background: the key prompt waits,
// stopped, for the terminal without writing to it; fg draws the report and the prompt, and one
// key ends the run.
TEST_F(JobControlTest, AnErrorInTheBackgroundWaitsForFg) {
  const TempFolder board;
  const TempFolder tools;
  board.write("CALLERS.LOG", oneTransfer);
  const std::string path = waitingSort(tools, "rm -f \"$1\"");
  ShellJob job(board);
  ASSERT_TRUE(sentToTheBackgroundDuringTheSort(job, board, path)) << job.pane().screenText();
  ASSERT_TRUE(TmuxPane::waitFor([&] { return !board.exists("KBD"); }, seconds(10)));
  ASSERT_TRUE(TmuxPane::waitFor([&] { return stoppedWithTheShellInFront(job.pid()); }, seconds(10)))
      << "the key prompt waits for the terminal:\n"
      << job.pane().screenText();
  ASSERT_TRUE(recordingCaughtUp(job, board)) << job.pane().screenText();
  job.pane().stopRecording();
  const std::string shown = board.read("shown");
  EXPECT_FALSE(holdsProgramSequence(shown)) << shown;
  EXPECT_EQ(shown.find("File not found"), std::string::npos) << shown;
  job.command("fg; echo $? > status");
  ASSERT_TRUE(TmuxPane::waitFor([&] { return runningInTheForeground(job.pid()); }, seconds(10)));
  ASSERT_TRUE(keyPromptWaits(job.pane()));
  EXPECT_TRUE(job.pane().waitForText("File not found in module KB-UD", seconds(5)))
      << job.pane().screenText();
  job.pane().pressKey("x");
  ASSERT_TRUE(TmuxPane::waitFor([&] { return board.read("status") == "53\n"; }, seconds(10)))
      << job.pane().screenText();
}

// The last cursor shape that `bytes` sets, as its DECSCUSR number; -1 when none.
int lastCursorShape(const std::string& bytes) {
  static const std::regex shape("\x1b\\[([0-9]) q");
  int last = -1;
  for (auto match = std::sregex_iterator(bytes.begin(), bytes.end(), shape);
       match != std::sregex_iterator(); ++match) {
    last = std::stoi((*match)[1].str());
  }
  return last;
}

// Ctrl-Z during the sort and fg: the cursor is shown with the command's underline shape again,
// and the run ends as it would have.
TEST_F(JobControlTest, AfterAStopDuringTheSortTheCursorIsTheUnderlineAgain) {
  const TempFolder board;
  const TempFolder tools;
  board.write("CALLERS.LOG", oneTransfer);
  const std::string path = waitingSort(tools);
  ShellJob job(board);
  job.pane().recordOutput(board.pathOf("shown"));
  ASSERT_TRUE(job.start(path)) << job.pane().screenText();
  ASSERT_TRUE(TmuxPane::waitFor([&] { return board.exists("sorting"); }, seconds(10)));
  ASSERT_TRUE(
      TmuxPane::waitFor([&] { return lastCursorShape(board.read("shown")) == 4; }, seconds(10)))
      << "the sort runs with the underline cursor";
  ASSERT_TRUE(job.stopWithCtrlZ()) << job.pane().screenText();
  // The recording reaches its file through tmux's pipe a moment after the screen shows it.
  EXPECT_TRUE(
      TmuxPane::waitFor([&] { return lastCursorShape(board.read("shown")) == 0; }, seconds(5)))
      << "the shell gets the default shape: " << board.read("shown");
  job.command("fg; echo $? > status");
  ASSERT_TRUE(TmuxPane::waitFor([&] { return runningInTheForeground(job.pid()); }, seconds(10)));
  EXPECT_TRUE(
      TmuxPane::waitFor([&] { return lastCursorShape(board.read("shown")) == 4; }, seconds(5)))
      << board.read("shown");
  EXPECT_TRUE(job.pane().cursor().visible);
  board.write("go", "");
  ASSERT_TRUE(TmuxPane::waitFor([&] { return board.read("status") == "0\n"; }, seconds(20)))
      << job.pane().screenText();
  EXPECT_EQ(job.pane().rows()[9], "    " + notice) << job.pane().screenText();
  job.pane().stopRecording();
}

}  // namespace
}  // namespace kb
