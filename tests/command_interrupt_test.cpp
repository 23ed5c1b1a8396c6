// A Ctrl-C while the external command runs ends the command and not the program: the demo
// runs a long command in a session of its own, the test interrupts the whole process group as a
// terminal would, and the demo must go on, leave its marker and end normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "testing/temp_folder.h"

namespace kb {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto deadline = std::chrono::seconds(10);
constexpr auto step = std::chrono::milliseconds(20);

// Starts the demo in `folder` as the leader of a new session and process group, with its own
// command text when `command` is given.
pid_t startDemo(const std::string& folder, const char* command = nullptr) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::setsid();
  const int nothing = ::open("/dev/null", O_RDWR);
  for (const int fd : {0, 1, 2}) ::dup2(nothing, fd);
  if (::chdir(folder.c_str()) == 0) {
    ::execl(KBUD_BUILD_DIR "/command_demo", "command_demo", command, static_cast<char*>(nullptr));
  }
  ::_exit(127);
}

// The demo's wait status once it has ended, or nothing when it is still running at the deadline
// (it is then killed).
std::optional<int> waitForEnd(pid_t demo, Clock::time_point until) {
  for (;;) {
    int status = 0;
    if (::waitpid(demo, &status, WNOHANG) == demo) return status;
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(step);
  }
  ::kill(-demo, SIGKILL);
  int status = 0;
  ::waitpid(demo, &status, 0);
  return std::nullopt;
}

TEST(CommandInterrupt, CtrlCEndsTheCommandNotTheProgram) {
  const TempFolder folder;
  const auto until = Clock::now() + deadline;
  const pid_t demo = startDemo(folder.path());
  ASSERT_GT(demo, 0);
  // The command announces itself once it runs; only then is the program's own Ctrl-C off.
  while (!folder.exists("started") && Clock::now() < until) std::this_thread::sleep_for(step);
  ASSERT_TRUE(folder.exists("started")) << "the command never started";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(-demo, SIGINT);
  const std::optional<int> status = waitForEnd(demo, until);
  ASSERT_TRUE(status.has_value()) << "the demo did not end after the interrupt";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1) << "a command ended by a signal has failed";
  EXPECT_EQ(folder.read("after"), "after\n");
  EXPECT_FALSE(folder.exists("interrupted-late")) << "the command was not interrupted";
}

// A SIGTERM or SIGHUP sent to the program alone while the command runs ends the program by that
// signal, and is sent on first to the command and to what it started: nothing the command started
// goes on alone in the folder. The sort may be the interpreter itself, or a program it starts and
// waits for (the standard shell does not hand its process over to a command's last program).
TEST(CommandInterrupt, TermAndHangUpReachTheCommandAndWhatItStarted) {
  struct Case {
    const char* what;
    const char* command;
  };
  const Case cases[] = {
      {"the interpreter",
       "trap 'echo got > signalled; exit' TERM HUP; : > started; "
       "sleep 5 & wait; echo late > interrupted-late"},
      {"a program the interpreter started",
       "sh -c 'trap \"echo got>signalled;exit\" TERM HUP;:>started;"
       "sleep 5& wait';echo late>interrupted-late"},
  };
  for (const Case& c : cases) {
    for (const int signal : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.what) + (signal == SIGTERM ? ", SIGTERM" : ", SIGHUP"));
      const TempFolder folder;
      const auto until = Clock::now() + deadline;
      const pid_t demo = startDemo(folder.path(), c.command);
      ASSERT_GT(demo, 0);
      while (!folder.exists("started") && Clock::now() < until) std::this_thread::sleep_for(step);
      ASSERT_TRUE(folder.exists("started")) << "the command never started";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(demo, signal);
      const std::optional<int> status = waitForEnd(demo, until);
      ASSERT_TRUE(status.has_value()) << "the demo did not end";
      ASSERT_TRUE(WIFSIGNALED(*status));
      EXPECT_EQ(WTERMSIG(*status), signal);
      while (!folder.exists("signalled") && Clock::now() < until) {
        std::this_thread::sleep_for(step);
      }
      EXPECT_EQ(folder.read("signalled"), "got\n") << "the command was not sent the signal";
      EXPECT_FALSE(folder.exists("after"));
      EXPECT_FALSE(folder.exists("interrupted-late"));
      ::kill(-demo, SIGKILL);  // whatever is left in the demo's process group
    }
  }
}

}  // namespace
}  // namespace kb
