#include "runtime/program/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/command/command.h"
#include "runtime/program/program.h"
#include "runtime/text/text.h"
#include "testing/fake_system.h"

namespace kb {
namespace {

constexpr pid_t command = FakeSystem::commandProcessId;

struct SentOn {
  bool endedBySignal = false;
  int endingSignal = 0;
  std::vector<pid_t> processes;  // each process sent a signal, in order
  std::vector<int> signals;      // what each was sent
};

// Runs a program in a child process, with the in-memory system in force listing `session` as the
// program's session, whose command gets `signal` while it runs (none: the signal comes before
// the command). What the system was asked to send, and how the child ended.
SentOn signalArriving(const std::vector<ListedProcess>& session, int signal, bool commandRuns) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    static int reportTo = -1;
    static int arriving = 0;
    static bool duringTheCommand = false;
    reportTo = channel[1];
    arriving = signal;
    duringTheCommand = commandRuns;
    FakeSystem fake;
    fake.sessionProcesses = session;
    fake.onSignalSent = [](pid_t process, int sent) {
      const int record[2] = {static_cast<int>(process), sent};
      [[maybe_unused]] const ssize_t written = ::write(reportTo, record, sizeof record);
    };
    fake.onSpawn = [](const std::vector<std::string>&) {
      ::raise(arriving);
      return 0;
    };
    const SystemOverride override(fake);
    startProgram([] {
      if (!duringTheCommand) ::raise(arriving);
      runCommand(Text::constant("QSORT KBD"));
      endProgram();
    });
    ::_exit(99);
  }
  ::close(channel[1]);
  SentOn seen;
  int record[2];
  while (::read(channel[0], record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
    seen.processes.push_back(record[0]);
    seen.signals.push_back(record[1]);
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  seen.endedBySignal = WIFSIGNALED(status);
  seen.endingSignal = seen.endedBySignal ? WTERMSIG(status) : 0;
  return seen;
}

// A SIGTERM or SIGHUP that arrives while the command runs is sent on to the command and to
// every process it has started in the program's session, directly or through others, however
// the session lists them; the program then ends by that signal. Other processes of the session
// (the shell, the program itself, another job) are left alone.
TEST(SignalsSentOn, ReachTheCommandsWholeTree) {
  const pid_t shell = 100;
  const pid_t program = 4000;
  const std::vector<ListedProcess> around = {
      {shell, 1}, {program, shell}, {5000, shell}, {5001, 5000}};
  struct Case {
    const char* what;
    std::vector<ListedProcess> tree;  // the command's processes, as the session lists them
    std::vector<pid_t> reached;
  };
  const std::vector<Case> cases = {
      {"the interpreter alone", {{command, program}}, {command}},
      {"the interpreter, a shell it started and the sort under that",
       {{command, program}, {command + 1, command}, {command + 2, command + 1}},
       {command, command + 1, command + 2}},
      {"several started, one with processes of its own",
       {{command, program}, {4250, command}, {4251, command}, {4260, 4251}, {4261, 4251}},
       {command, 4250, 4251, 4260, 4261}},
      {"listed before their parents (ids that began again from the bottom)",
       {{200, 300}, {300, 4300}, {4300, command}, {command, program}},
       {command, 200, 300, 4300}},
  };
  for (const Case& c : cases) {
    for (const int signal : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.what) + (signal == SIGTERM ? ", SIGTERM" : ", SIGHUP"));
      std::vector<ListedProcess> session = around;
      session.insert(session.begin() + 2, c.tree.begin(), c.tree.end());
      const SentOn seen = signalArriving(session, signal, true);
      EXPECT_TRUE(seen.endedBySignal);
      EXPECT_EQ(seen.endingSignal, signal);
      std::vector<pid_t> reached = seen.processes;
      std::sort(reached.begin(), reached.end());
      std::vector<pid_t> expected = c.reached;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(reached, expected) << "each process of the tree once, nothing else";
      EXPECT_EQ(seen.signals, std::vector<int>(seen.signals.size(), signal));
    }
  }
}

// Before the command runs there is nothing to send on: the program ends by the signal alone.
TEST(SignalsSentOn, NothingWhenNoCommandRuns) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    const SentOn seen = signalArriving({{4000, 100}, {command, 4000}}, signal, false);
    EXPECT_TRUE(seen.endedBySignal);
    EXPECT_EQ(seen.endingSignal, signal);
    EXPECT_TRUE(seen.processes.empty());
  }
}

}  // namespace
}  // namespace kb
