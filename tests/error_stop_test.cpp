// The error stop as a user meets it: the real program, on a terminal and with its output
// redirected.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/program_run.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

const std::string errorDemo = std::string(KBUD_BUILD_DIR) + "/error_demo";
const std::string reportPattern = " in module KB-UD    at address [0-9A-F]{4}:[0-9A-F]{4}";

TEST(ErrorStop, ReportOnRedirectedOutput) {
  struct Case {
    std::string how;
    std::string output;  // a pattern
  };
  const std::vector<Case> cases{
      {"", "\r\nFile not found" + reportPattern + "\r\n"},
      {"divide", "\r\nDivision by zero" + reportPattern + "\r\n"},
      {"overflow", "\r\nOverflow" + reportPattern + "\r\n"},
      {"end", ""},
  };
  for (const Case& c : cases) {
    const TempFolder folder;
    ProgramLaunch launch{errorDemo, {}, folder.path(), {"NO87="}, {}, 30};
    if (!c.how.empty()) launch.arguments.push_back(c.how);
    const ProgramRun run = runProgram(launch);
    EXPECT_FALSE(run.timedOut) << c.how;
    EXPECT_EQ(run.signal, 0) << c.how;
    EXPECT_EQ(run.exitCode, 0) << c.how;
    EXPECT_TRUE(std::regex_match(run.standardOutput, std::regex(c.output)))
        << c.how << ": " << testing::PrintToString(run.standardOutput);
  }
}

// The standard output of a shell command line.
std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      output.append(buffer, got);
    }
    ::pclose(pipe);
  }
  return output;
}

// One tmux server of its own with one 80x25 pane, killed at the end.
class TmuxPane {
 public:
  TmuxPane(const TempFolder& folder, const std::string& script) {
    socket_ = "kbud-error-stop-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_);
    folder.write("tmux.conf", "set -g status off\nset -g remain-on-exit on\n");
    folder.write("run.sh", script);
    tmux({"-f", folder.pathOf("tmux.conf"), "new-session", "-d", "-x", "80", "-y", "25", "-c",
          folder.path(), "sh " + folder.pathOf("run.sh")});
  }
  ~TmuxPane() { tmux({"kill-server"}); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  std::vector<std::string> rows() {
    std::vector<std::string> lines;
    std::istringstream text(tmux({"capture-pane", "-p"}));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    lines.resize(25);
    return lines;
  }
  std::string show(const std::string& format) {
    std::string value = tmux({"display", "-p", format});
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  void sendKey(const std::string& key) { tmux({"send-keys", key}); }
  // True once the program in the pane reads its terminal key by key (the key prompt waits):
  // a key typed before that is discarded as typed ahead.
  bool readsKeyByKey() {
    return commandOutput("stty -a -F " + show("#{pane_tty}")).find("-icanon") != std::string::npos;
  }

  // Polls `ready` for up to ten seconds.
  static bool waitFor(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
  }

 private:
  std::string tmux(const std::vector<std::string>& arguments) {
    std::string command = "tmux -L " + socket_;
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    return commandOutput(command);
  }

  std::string socket_;
  static inline int serial_ = 0;
};

// Runs `program` in the pane; the shell notes the terminal modes before and after, the exit
// status, and then waits for the test to let it end.
std::string scriptAround(const std::string& program) {
  return "stty -g > before\n" + program +
         "\ncode=$?\nstty -g > after\necho $code > status\n"
         "while [ ! -e release ]; do sleep 0.05; done\nexit $code\n";
}

bool promptShown(TmuxPane& pane) {
  return pane.rows()[3] == "Hit any key to return to system";
}

TEST(ErrorStopOnTerminal, MissingFileThenAKey) {
  const TempFolder folder;
  TmuxPane pane(folder, scriptAround(errorDemo));
  ASSERT_TRUE(TmuxPane::waitFor([&] { return promptShown(pane); }));
  const std::vector<std::string> rows = pane.rows();
  EXPECT_EQ(rows[0], "");
  EXPECT_TRUE(std::regex_match(rows[1], std::regex("File not found" + reportPattern))) << rows[1];
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[4], "");

  ASSERT_TRUE(TmuxPane::waitFor([&] { return pane.readsKeyByKey(); }));
  pane.sendKey("x");
  ASSERT_TRUE(TmuxPane::waitFor([&] { return folder.exists("status"); }));
  EXPECT_EQ(pane.show("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 0 4")
      << "cursor shown at row 5, column 1";
  EXPECT_EQ(pane.rows()[4], "") << "the key is not echoed";
  EXPECT_EQ(folder.read("before"), folder.read("after")) << "terminal modes as they were";

  folder.write("release", "");
  // The pane is dead before its status is known: wait for both.
  ASSERT_TRUE(TmuxPane::waitFor([&] { return pane.show("#{pane_dead_status}") != ""; }));
  EXPECT_EQ(pane.show("#{pane_dead} #{pane_dead_status}"), "1 0");
}

TEST(ErrorStopOnTerminal, TerminationWhileThePromptWaits) {
  const TempFolder folder;
  TmuxPane pane(folder, scriptAround("sh -c 'echo $$ > pid; exec " + errorDemo + "'"));
  ASSERT_TRUE(TmuxPane::waitFor([&] { return promptShown(pane); }));
  ASSERT_TRUE(TmuxPane::waitFor([&] { return pane.readsKeyByKey(); }));
  const pid_t pid = std::stoi(folder.read("pid"));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(TmuxPane::waitFor([&] { return folder.exists("status"); }));
  EXPECT_EQ(folder.read("status"), std::to_string(128 + SIGTERM) + "\n") << "ended by the signal";
  EXPECT_EQ(pane.show("#{cursor_flag}"), "1") << "cursor shown again";
  EXPECT_EQ(folder.read("before"), folder.read("after")) << "terminal modes as they were";
  folder.write("release", "");
}

}  // namespace
}  // namespace kb
