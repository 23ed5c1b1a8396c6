/*
 * Checks runCommand against a fake system that records what would be started, then against the
 * real one with shells that write a file. The table-driven tests set the environment for a row,
 * call runCommand through errorOf, and compare the error, the records and the console state. Rows
 * of one test share the fixture, so what a row leaves behind must be overwritten, reset or
 * measured as a difference.
 */
#include "runtime/command/command.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/console/console.h"
#include "runtime/errors/errors.h"
#include "runtime/files/file_errors.h"
#include "runtime/program/run_outcome.h"
#include "runtime/program/run_time_records.h"
#include "runtime/program/signals.h"
#include "runtime/system/system.h"
#include "testing/fake_system.h"
#include "testing/stop_code.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

bool quitIgnored() {
  struct sigaction current {};
  ::sigaction(SIGQUIT, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

// The console is set up in memory (the fake has no terminal), so no test draws on a screen.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunTimeRecords();
    initConsole();
  }
  FakeSystem fake;
  // Declared after the fake, so it is destroyed while the fake still exists.
  SystemOverride inForce{fake};
};

TEST_F(CommandTest, InterpreterAndArguments) {
  // Exactly at the limit, which runCommand still accepts.
  const std::string longest(maxCommandLength, 'q');
  fake.addProgram("/a/dash");
  // Stands in the earlier folder of PATH=/a:/b, so the lookup has to pass over it and go on to
  // /b/nox.
  fake.addFile("/a/nox", "");  // not executable
  fake.addProgram("/b/nox");
  fake.addProgram("/board/evil");
  // Found only through the program folder that commandSearchPath appends; the row that uses it
  // relies on the fake's default for that folder.
  fake.addProgram("/opt/kb/kbsh");
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::string command;
    std::optional<std::string> program;  // nothing: none is started, 5 is raised
    // The first argument is the interpreter's name as COMSPEC gives it, not the path found:
    // /a/dash is started, but its first argument is dash.
    std::vector<std::string> arguments;
  };
  // For PATH=:/a::/b: the empty entries drop out, leaving /a, /b and the program's folder; none
  // holds evil, so the start counts as ENOENT and 5 is raised. The length 9 in the last row takes
  // in the literal's closing zero, so a zero byte in the command is covered too.
  const std::vector<Case> cases{
      {"no entry: the standard shell",
       {"PATH=/bin"},
       "QSORT KBD ",
       "/bin/sh",
       {"/bin/sh", "-c", "QSORT KBD "}},
      {"first exact entry, a slash: used unchanged",
       {"PATH=/bin", "COMSPEC= /my shell ", "COMSPEC=/bin/dash"},
       "x",
       " /my shell ",
       {" /my shell ", "-c", "x"}},
      {"lower case does not count", {"comspec=/bin/dash"}, "x", "/bin/sh", {"/bin/sh", "-c", "x"}},
      {"a longer name does not count",
       {"COMSPECX=/a", "XCOMSPEC=/b"},
       "x",
       "/bin/sh",
       {"/bin/sh", "-c", "x"}},
      {"an empty value starts nothing", {"COMSPEC="}, "x", std::nullopt, {}},
      {"a relative name with a slash", {"COMSPEC=./evil"}, "x", "./evil", {"./evil", "-c", "x"}},
      {"a bare name is looked up on PATH",
       {"PATH=/a:/b", "COMSPEC=dash"},
       "x",
       "/a/dash",
       {"dash", "-c", "x"}},
      {"the first executable match",
       {"PATH=/a:/b", "COMSPEC=nox"},
       "x",
       "/b/nox",
       {"nox", "-c", "x"}},
      {"never the current folder", {"PATH=/a:/b", "COMSPEC=evil"}, "x", std::nullopt, {}},
      {"an empty entry is not the current folder",
       {"PATH=:/a::/b:", "COMSPEC=evil"},
       "x",
       std::nullopt,
       {}},
      {"a folder named . is searched",
       {"PATH=.", "COMSPEC=evil"},
       "x",
       "./evil",
       {"evil", "-c", "x"}},
      {"found beside the program", {"PATH=/a", "COMSPEC=kbsh"}, "", "/opt/kb/kbsh", {"kbsh"}},
      {"empty text: the interpreter alone", {}, "", "/bin/sh", {"/bin/sh"}},
      {"124 bytes pass unchanged", {}, longest, "/bin/sh", {"/bin/sh", "-c", longest}},
      {"bytes pass unchanged",
       {},
       std::string("a'\"; \\\x01\xff", 9),
       "/bin/sh",
       {"/bin/sh", "-c", std::string("a'\"; \\\x01\xff", 9)}},
  };
  for (const Case& c : cases) {
    fake.environmentEntries = c.environment;
    // Cleared so that a program left by an earlier row cannot satisfy this one.
    fake.lastProgram.clear();
    // The count runs on through the rows, so only its change tells about this row.
    const int spawnsBefore = fake.count(FakeSystem::Call::spawn);
    EXPECT_EQ(errorOf([&] { runCommand(Text(c.command)); }),
              c.program ? std::nullopt : std::optional(error::illegalFunctionCall))
        << c.what;
    // Checked ahead of the early continue, since the screen must be taken back even when nothing
    // was started.
    EXPECT_FALSE(consoleState().cursorVisible) << c.what;
    if (!c.program) {
      EXPECT_EQ(fake.count(FakeSystem::Call::spawn), spawnsBefore) << c.what;
      continue;
    }
    EXPECT_EQ(fake.lastProgram, *c.program) << c.what;
    EXPECT_EQ(fake.lastArguments, c.arguments) << c.what;
  }
  EXPECT_EQ(fake.lastSignalsToDefault, signalsDefaultAtStart());
}

// The command gets the program's environment with PATH searched in the user's folders first and
// the running program's folder last.
TEST_F(CommandTest, EnvironmentOfTheCommand) {
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::optional<std::string> programFolder;
    std::vector<std::string> given;
  };
  // PATH= is present but empty, so the standard path does not replace it and only the program's
  // folder is left; PATH=: with no program folder leaves nothing, and then the standard path steps
  // in. Its value comes from the host's confstr, not from the fake.
  const std::vector<Case> cases{
      {"the program's folder last",
       {"A=1", "PATH=/bin:/usr/local/bin", "B=2"},
       "/opt/kb",
       {"A=1", "PATH=/bin:/usr/local/bin:/opt/kb", "B=2"}},
      {"no PATH: the standard search path",
       {"A=1"},
       "/opt/kb",
       {"A=1", "PATH=/bin:/usr/bin:/opt/kb"}},
      {"lower case is not PATH", {"path=/x"}, "/opt/kb", {"path=/x", "PATH=/bin:/usr/bin:/opt/kb"}},
      {"empty entries left out", {"PATH=:/a::/b:"}, "/opt/kb", {"PATH=/a:/b:/opt/kb"}},
      {"an empty PATH", {"PATH="}, "/opt/kb", {"PATH=/opt/kb"}},
      {"a folder named . is kept", {"PATH=.:/a"}, "/opt/kb", {"PATH=.:/a:/opt/kb"}},
      {"one PATH only, in the place of the first",
       {"PATH=/a", "X=1", "PATH=/b"},
       "/opt/kb",
       {"PATH=/a:/opt/kb", "X=1"}},
      {"program folder unknown", {"PATH=/a"}, std::nullopt, {"PATH=/a"}},
      {"program folder with a colon", {"PATH=/a"}, "/opt/k:bin", {"PATH=/a"}},
      {"nothing left: the standard search path", {"PATH=:"}, std::nullopt, {"PATH=/bin:/usr/bin"}},
  };
  for (const Case& c : cases) {
    fake.environmentEntries = c.environment;
    fake.runningProgramFolder = c.programFolder;
    EXPECT_EQ(errorOf([] { runCommand(Text::constant("QSORT KBD ")); }), std::nullopt) << c.what;
    EXPECT_EQ(fake.lastEnvironment, c.given) << c.what;
  }
}

TEST_F(CommandTest, TooLongStartsNothing) {
  for (const std::size_t length : {125u, 32767u}) {
    EXPECT_EQ(errorOf([&] { runCommand(Text(std::string(length, 'q'))); }),
              error::illegalFunctionCall)
        << length;
  }
  EXPECT_EQ(fake.count(FakeSystem::Call::spawn), 0);
  // The length check comes before the console is suspended.
  EXPECT_FALSE(consoleState().cursorVisible);
}

TEST_F(CommandTest, StartResultAfterTheMachineIsTakenBack) {
  struct Case {
    int startError;
    std::optional<RunTimeError> raised;
  };
  const std::vector<Case> cases{
      {0, std::nullopt},
      {ENOMEM, error::outOfMemory},
      {EAGAIN, error::outOfMemory},
      {ENOENT, error::illegalFunctionCall},
      {EACCES, error::illegalFunctionCall},
      {ENOEXEC, error::illegalFunctionCall},
  };
  // The test's own process may already ignore the quit key, so the state afterwards is compared
  // with this one.
  const bool quitIgnoredBefore = quitIgnored();
  for (const Case& c : cases) {
    bool cursorShownDuring = false;
    bool quitIgnoredDuring = false;
    int notedDuring = 0;
    // Runs at the moment of the spawn, while the screen and the quit key are handed over. It
    // refers to this row's variables, so the next row must replace it before it spawns.
    fake.onSpawn = [&](const std::vector<std::string>&) {
      cursorShownDuring = consoleState().cursorVisible;
      quitIgnoredDuring = quitIgnored();
      notedDuring = runningCommand();
      return c.startError;
    };
    // Otherwise a refusal from an earlier row could be read as this row's.
    resetSystemRefusalRecord();
    EXPECT_EQ(errorOf([] { runCommand(Text::constant("QSORT KBD ")); }), c.raised) << c.startError;
    // The start's errno is noted with the interpreter's name, for the line in words.
    const std::optional<SystemRefusal> refusal = firstSystemRefusal();
    EXPECT_EQ(refusal.has_value(), c.raised.has_value()) << c.startError;
    // A failed EXPECT does not end the test, so both are tested before they are read.
    if (refusal && c.raised) {
      EXPECT_EQ(refusal->error, c.startError);
      EXPECT_EQ(refusal->code, *c.raised) << c.startError;
      EXPECT_EQ(refusal->file, "/bin/sh") << c.startError;
    }
    EXPECT_TRUE(cursorShownDuring) << c.startError;
    EXPECT_TRUE(quitIgnoredDuring) << c.startError;
    EXPECT_EQ(notedDuring, FakeSystem::commandProcessId) << "for a SIGTERM to be sent on";
    EXPECT_EQ(runningCommand(), 0) << c.startError;
    EXPECT_FALSE(consoleState().cursorVisible) << c.startError;
    EXPECT_EQ(quitIgnored(), quitIgnoredBefore) << c.startError;
  }
}

// COMSPEC of the test's own environment set (or removed) for one case, and put back after it.
class InterpreterSetting {
 public:
  explicit InterpreterSetting(const std::optional<std::string>& value) {
    // Copied at once, because the pointer from getenv may not outlive the setenv that follows.
    if (const char* found = std::getenv("COMSPEC")) previous_ = found;
    apply(value);
  }
  ~InterpreterSetting() { apply(previous_); }
  InterpreterSetting(const InterpreterSetting&) = delete;
  InterpreterSetting& operator=(const InterpreterSetting&) = delete;

 private:
  static void apply(const std::optional<std::string>& value) {
    // Unset and empty differ: without the variable /bin/sh runs, while an empty value names no
    // interpreter and nothing starts.
    if (value) {
      ::setenv("COMSPEC", value->c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
  }
  std::optional<std::string> previous_;
};

// The real system: the console stays the in-memory one set up under the fake.
TEST_F(CommandTest, RealInterpreter) {
  const TempFolder folder;
  const std::string file = folder.pathOf("F");
  struct Case {
    const char* what;
    std::optional<std::string> interpreter;
    std::string command;
    std::optional<RunTimeError> raised;
    std::string written;  // what the command leaves in F
    std::string told;     // the line of a failed command, after a normal end
  };
  const std::string failing = "printf y > '" + file + "'; exit 3";
  // $$ is the interpreter's own process, so the shell kills itself after writing; u in the file
  // shows that it ran.
  const std::string killed = "printf u > '" + file + "'; kill -KILL $$";
  // The missing path holds a slash, so it is passed on unsearched and the real start fails; the
  // empty one is stopped before a start is tried.
  const std::vector<Case> cases{
      {"the standard shell", std::nullopt, "printf x > '" + file + "'", std::nullopt, "x", ""},
      {"a failing command goes on and is told", std::nullopt, failing, std::nullopt, "y",
       "kb-ud: the command \"" + failing + "\" failed (the interpreter ended with status 3)\n"},
      {"an interpreter ended by a signal has failed", std::nullopt, killed, std::nullopt, "u",
       "kb-ud: the command \"" + killed + "\" failed (the interpreter was ended by signal 9)\n"},
      {"the interpreter named", "/bin/sh", "printf w > '" + file + "'", std::nullopt, "w", ""},
      {"the interpreter found on PATH", "sh", "printf v > '" + file + "'", std::nullopt, "v", ""},
      {"a missing interpreter", folder.pathOf("missing"), "printf z > '" + file + "'",
       error::illegalFunctionCall, "", ""},
      {"an empty interpreter path", "", "printf z > '" + file + "'", error::illegalFunctionCall, "",
       ""},
  };
  for (const Case& c : cases) {
    const InterpreterSetting setting(c.interpreter);
    // Covers the fixture's fake for this row alone.
    const SystemOverride real(realSystem());
    resetRunOutcome();
    EXPECT_EQ(errorOf([&] { runCommand(Text(c.command)); }), c.raised) << c.what;
    // Rows that start nothing expect an empty string for a file that does not exist, since each
    // row removes it at its end.
    EXPECT_EQ(folder.read("F"), c.written) << c.what;
    EXPECT_EQ(outcomeLines(0), c.told) << c.what;
    // A command that failed raises no error in the run, yet turns the exit status from 0 to 1.
    EXPECT_EQ(exitStatusOf(0), c.told.empty() ? 0 : 1) << c.what;
    EXPECT_FALSE(consoleState().cursorVisible) << c.what;
    ::unlink(file.c_str());
  }
}

}  // namespace
}  // namespace kb
