/*
 * Checks runCommand with a fake system and then with the real one: the choice of interpreter from
 * COMSPEC, the arguments, the errors raised, and the return of cursor and signals to their former
 * state. Under the fake, a test sets the environment or a start hook, calls runCommand inside
 * errorOf, and reads the recorded start. Here the interpreter is started exactly as named and the
 * environment is handed on unchanged. The real-system test looks at the file a command leaves
 * behind.
 */
#include "runtime/command.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/signals.h"
#include "runtime/system.h"
#include "testing/fake_system.h"
#include "testing/stop_code.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

// The null new action makes this a pure query; the signal's handling stays as it was.
bool quitIgnored() {
  struct sigaction current {};
  ::sigaction(SIGQUIT, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

// The console is set up in memory (the fake has no terminal), so no test draws on a screen.
class CommandTest : public ::testing::Test {
 protected:
  // Runs after both members are built, so the console is set up from the fake's answers.
  void SetUp() override {
    textStore::reset();
    initConsole();
  }
  FakeSystem fake;
  // Must follow the fake in this order: members are destroyed in reverse, so the override ends
  // while the fake still exists.
  SystemOverride inForce{fake};
};

TEST_F(CommandTest, InterpreterAndArguments) {
  const std::string longest(maxCommandLength, 'q');
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::string command;
    std::vector<std::string> arguments;  // arguments[0] is the program started
  };
  // COMSPEC counts only under its exact name, and the first such entry wins, spaces included. An
  // empty value is still a value: the fake is asked to start an empty name, which the real system
  // refuses in RealInterpreter.
  const std::vector<Case> cases{
      {"no entry: the standard shell",
       {"PATH=/bin"},
       "QSORT KBD ",
       {"/bin/sh", "-c", "QSORT KBD "}},
      {"first exact entry, used unchanged",
       {"PATH=/bin", "COMSPEC= /my shell ", "COMSPEC=/bin/dash"},
       "x",
       {" /my shell ", "-c", "x"}},
      {"lower case does not count", {"comspec=/bin/dash"}, "x", {"/bin/sh", "-c", "x"}},
      {"a longer name does not count", {"COMSPECX=/a", "XCOMSPEC=/b"}, "x", {"/bin/sh", "-c", "x"}},
      {"an empty value is taken", {"COMSPEC="}, "x", {"", "-c", "x"}},
      {"empty text: the interpreter alone", {}, "", {"/bin/sh"}},
      {"124 bytes pass unchanged", {}, longest, {"/bin/sh", "-c", longest}},
      {"bytes pass unchanged",
       {},
       std::string("a'\"; \\\x01\xff", 9),
       {"/bin/sh", "-c", std::string("a'\"; \\\x01\xff", 9)}},
  };
  for (const Case& c : cases) {
    fake.environmentEntries = c.environment;
    EXPECT_EQ(errorOf([&] { runCommand(Text(c.command)); }), std::nullopt) << c.what;
    EXPECT_EQ(fake.lastProgram, c.arguments.front()) << c.what;
    EXPECT_EQ(fake.lastArguments, c.arguments) << c.what;
    // The whole list is compared, so a dropped, added or reordered entry fails the case.
    EXPECT_EQ(fake.lastEnvironment, c.environment) << c.what;
  }
  EXPECT_EQ(fake.lastSignalsToDefault, signalsDefaultAtStart());
}

TEST_F(CommandTest, TooLongStartsNothing) {
  // The longest command allowed is 124 bytes, so 125 tests the limit itself.
  for (const std::size_t length : {125u, 32767u}) {
    EXPECT_EQ(errorOf([&] { runCommand(Text(std::string(length, 'q'))); }),
              error::illegalFunctionCall)
        << length;
  }
  EXPECT_EQ(fake.count(FakeSystem::Call::spawn), 0);
  EXPECT_FALSE(consoleState().cursorVisible);
}

TEST_F(CommandTest, StartResultAfterTheMachineIsTakenBack) {
  struct Case {
    int startError;
    std::optional<RunTimeError> raised;
  };
  // Lack of memory or processes is reported as out of memory, the other start errors as an illegal
  // function call.
  const std::vector<Case> cases{
      {0, std::nullopt},
      {ENOMEM, error::outOfMemory},
      {EAGAIN, error::outOfMemory},
      {ENOENT, error::illegalFunctionCall},
      {EACCES, error::illegalFunctionCall},
      {ENOEXEC, error::illegalFunctionCall},
  };
  // Taken as the measure for the end of each round, since the test program may have inherited an
  // ignored SIGQUIT.
  const bool quitIgnoredBefore = quitIgnored();
  for (const Case& c : cases) {
    // Both flags start false in each round, so the checks also fail if the hook is never called.
    bool cursorShownDuring = false;
    bool quitIgnoredDuring = false;
    // Looks at the console and SIGQUIT while the command is being started, then returns the error
    // number that the start is to report.
    fake.onSpawn = [&](const std::vector<std::string>&) {
      cursorShownDuring = consoleState().cursorVisible;
      quitIgnoredDuring = quitIgnored();
      return c.startError;
    };
    EXPECT_EQ(errorOf([] { runCommand(Text::constant("QSORT KBD ")); }), c.raised) << c.startError;
    EXPECT_TRUE(cursorShownDuring) << c.startError;
    EXPECT_TRUE(quitIgnoredDuring) << c.startError;
    EXPECT_FALSE(consoleState().cursorVisible) << c.startError;
    EXPECT_EQ(quitIgnored(), quitIgnoredBefore) << c.startError;
  }
}

// COMSPEC of the test's own environment set (or removed) for one case, and put back after it.
class InterpreterSetting {
 public:
  explicit InterpreterSetting(const std::optional<std::string>& value) {
    if (const char* found = std::getenv("COMSPEC")) previous_ = found;
    apply(value);
  }
  // Puts the old value back, or removes COMSPEC if there was none, so the next case starts from
  // the same environment.
  ~InterpreterSetting() { apply(previous_); }
  InterpreterSetting(const InterpreterSetting&) = delete;
  InterpreterSetting& operator=(const InterpreterSetting&) = delete;

 private:
  static void apply(const std::optional<std::string>& value) {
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
  // Stands between single quotes in the commands, so the path may not contain one.
  const std::string file = folder.pathOf("F");
  struct Case {
    const char* what;
    std::optional<std::string> interpreter;
    std::string command;
    std::optional<RunTimeError> raised;
    std::string written;  // what the command leaves in F
  };
  const std::vector<Case> cases{
      {"the standard shell", std::nullopt, "printf x > '" + file + "'", std::nullopt, "x"},
      {"a failing command is not looked at", std::nullopt, "printf y > '" + file + "'; exit 3",
       std::nullopt, "y"},
      {"the interpreter named", "/bin/sh", "printf w > '" + file + "'", std::nullopt, "w"},
      {"a missing interpreter", folder.pathOf("missing"), "printf z > '" + file + "'",
       error::illegalFunctionCall, ""},
      {"an empty interpreter path", "", "printf z > '" + file + "'", error::illegalFunctionCall,
       ""},
  };
  for (const Case& c : cases) {
    // Set before the command runs and undone at the end of the round, after the override below has
    // ended.
    const InterpreterSetting setting(c.interpreter);
    const SystemOverride real(realSystem());
    EXPECT_EQ(errorOf([&] { runCommand(Text(c.command)); }), c.raised) << c.what;
    // For the interpreters that cannot start, an empty result shows that the command never ran.
    EXPECT_EQ(folder.read("F"), c.written) << c.what;
    EXPECT_FALSE(consoleState().cursorVisible) << c.what;
    ::unlink(file.c_str());
  }
}

}  // namespace
}  // namespace kb
