/*
 * Drives whole runs of startProgram through a fake system, whose exit returns instead of ending
 * the process, so that output, exit status and descriptors can be examined afterwards. A test
 * first sets `configure` where the fake needs a fault, an environment or a terminal, then hands
 * `run` a statement, and reads the fake that comes back. Signal dispositions and floating-point
 * traps belong to the real process and not to the fake, so the fixture compares them around each
 * test. What a statement sees in mid-run reaches the test through namespace-level variables.
 */
#include "runtime/program/program.h"

#include "runtime/program/end_sequence.h"
#include "runtime/program/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cfenv>
#include <regex>
#include <string>
#include <vector>

#include "runtime/files/text_file.h"
#include "runtime/text/text.h"
#include "testing/fake_system.h"

namespace kb {
namespace {

// The name is padded to 8 bytes, so "KB-UD" is followed by three blanks of padding and the one
// before "at". The only capture group is the address, so each report adds exactly one match.
const std::string reportLine = " in module KB-UD    at address ([0-9A-F]{4}:[0-9A-F]{4})";

// The disposition of a signal as a comparable value.
void* dispositionOf(int signal) {
  // With no new action given, sigaction only reads the setting. SA_SIGINFO tells which of the two
  // handler members is the valid one.
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(action.sa_sigaction)
                                             : reinterpret_cast<void*>(action.sa_handler);
}

constexpr int watchedSignals[] = {SIGINT,  SIGPIPE, SIGXFSZ, SIGFPE,  SIGTERM, SIGHUP,
                                  SIGQUIT, SIGSEGV, SIGABRT, SIGUSR1, SIGTSTP, SIGCONT};

// Holds the process to the rule that a run leaves no handler and no trap behind. A test that
// changes a disposition itself must put it back before it ends, or TearDown counts it as left
// over.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const int signal : watchedSignals) before_.push_back(dispositionOf(signal));
  }
  void TearDown() override {
    for (std::size_t i = 0; i < before_.size(); ++i) {
      EXPECT_EQ(dispositionOf(watchedSignals[i]), before_[i])
          << "signal " << watchedSignals[i] << " left taken over";
    }
    EXPECT_EQ(fegetexcept(), 0) << "floating-point faults left unmasked";
  }

  // One whole run through a fresh fake system, which must end with `status`.
  FakeSystem& run(void (*firstStatement)(), int status = 0) {
    // Replaces the fake of the run before, so a reference returned earlier dangles from here on;
    // take what is needed from it before running again.
    system_ = std::make_unique<FakeSystem>();
    configure(*system_);
    const SystemOverride override(*system_);
    EXPECT_EQ(startProgram(firstStatement), 0);
    EXPECT_TRUE(system_->exited);
    EXPECT_EQ(system_->exitCode, status);
    return *system_;
  }

  // Called on the new fake before the run starts. It stays set for later runs of the same test,
  // and lambdas that capture a loop's case by reference must be replaced or unused once that case
  // is gone.
  std::function<void(FakeSystem&)> configure = [](FakeSystem&) {};

 private:
  // In the order of watchedSignals, since TearDown pairs the two by index.
  std::vector<void*> before_;
  std::unique_ptr<FakeSystem> system_;
};

// The addresses of every report in `output`, which must hold reports and nothing else.
std::vector<std::string> reportedAddresses(const std::string& output,
                                           const std::vector<std::string>& messages) {
  std::string pattern;
  // Messages go into the pattern unescaped, so they must hold no regex metacharacters.
  for (const std::string& message : messages) pattern += "\r\n" + message + reportLine + "\r\n";
  std::smatch match;
  if (!std::regex_match(output, match, std::regex(pattern))) {
    ADD_FAILURE() << "output: " << testing::PrintToString(output);
    return {};
  }
  std::vector<std::string> addresses;
  // Match 0 is the whole output; the addresses start at 1.
  for (std::size_t i = 1; i < match.size(); ++i) addresses.push_back(match[i]);
  return addresses;
}

void openMissingHere() {
  openForInput(1, Text::constant("MISSING"));
}
// Same body as openMissingHere on purpose: the separate call site is what the address test
// compares, so the two must not be merged.
void openMissingThere() {
  openForInput(1, Text::constant("MISSING"));
}

TEST_F(ProgramTest, ErrorStopWithOutputRedirected) {
  FakeSystem& system = run(openMissingHere, 53);
  EXPECT_EQ(reportedAddresses(system.standardOutput, {"File not found"}).size(), 1u);
  EXPECT_EQ(system.pauses, 0) << "no key prompt when output is redirected";
  EXPECT_EQ(system.inputDiscards, 0);
  // The end record is cleared when a run starts, not when it ends, so the code can still be read
  // here.
  EXPECT_EQ(currentError(), 53);
}

TEST_F(ProgramTest, EachCallSiteHasItsOwnAddress) {
  const auto addressOf = [&](void (*statement)()) {
    const std::vector<std::string> found =
        reportedAddresses(run(statement, 53).standardOutput, {"File not found"});
    // A report that did not match gives an empty address, which makes the comparison of the two
    // sites fail too.
    return found.empty() ? std::string() : found[0];
  };
  const std::string here = addressOf(openMissingHere);
  const std::string there = addressOf(openMissingThere);
  EXPECT_NE(here, there);
  EXPECT_EQ(addressOf(openMissingHere), here) << "the same site gives the same address";
}

TEST_F(ProgramTest, NormalEndClosesFilesAndWritesNothing) {
  FakeSystem& system = run([] {
    openForOutput(2, Text::constant("OUT.TXT"));
    writeLine(2, Text::constant("one line"));
    // The file is left open, so its closing falls to the end sequence.
    endProgram();
  });
  EXPECT_EQ(system.fileBytes("OUT.TXT"), "one line\r\n");
  EXPECT_EQ(system.standardOutput, "");
  EXPECT_TRUE(system.openDescriptors().empty());
  EXPECT_EQ(currentError(), 0);
}

TEST_F(ProgramTest, KeyPromptOnlyWhenBothHandlesAreTheConsole) {
  struct Case {
    std::set<int> terminals;
    bool prompt;
  };
  const std::vector<Case> cases{{{0, 1}, true}, {{1}, false}, {{0}, false}, {{}, false}};
  for (const Case& c : cases) {
    configure = [&](FakeSystem& system) {
      system.terminalDescriptors = c.terminals;
      // The key that answers the prompt.
      system.standardInput = "k";
      system.modes.c_lflag = ECHO | ICANON;
    };
    FakeSystem& system = run(openMissingHere, 53);
    const std::string shown = system.standardOutput + system.terminalOutput;
    EXPECT_EQ(shown.find("Hit any key to return to system") != std::string::npos, c.prompt)
        << testing::PrintToString(shown);
    EXPECT_EQ(system.inputDiscards, c.prompt ? 1 : 0);
    if (c.prompt) {
      // Brackets the 150 ms pause made before input is discarded.
      EXPECT_GE(system.totalPauseMilliseconds, 100);
      EXPECT_LE(system.totalPauseMilliseconds, 200);
      EXPECT_EQ(system.modes.c_lflag, static_cast<tcflag_t>(ECHO | ICANON))
          << "terminal modes put back";
    }
  }
}

// File 2 is still open when the missing file stops the run, which leaves the end sequence a file
// to close.
void writeThenOpenMissing() {
  openForOutput(2, Text::constant("OUT.TXT"));
  writeLine(2, Text::constant("pending"));
  openForInput(1, Text::constant("MISSING"));
}

TEST_F(ProgramTest, ErrorInTheEndSequenceGivesASecondReportAtTheSameAddress) {
  // A run without the fault shows which write is the closing one: the last.
  const int closingWrite = run(writeThenOpenMissing, 53).count(FakeSystem::Call::write);
  configure = [&](FakeSystem& system) {
    system.failNth(FakeSystem::Call::write, closingWrite, ENOSPC);
  };
  FakeSystem& system = run(writeThenOpenMissing, 61);
  const std::vector<std::string> addresses =
      reportedAddresses(system.standardOutput, {"File not found", "Disk full"});
  ASSERT_EQ(addresses.size(), 2u);
  // finishRun keeps the location of the first error and replaces only the code, so a later report
  // repeats the address.
  EXPECT_EQ(addresses[0], addresses[1]);
  EXPECT_TRUE(system.openDescriptors().empty());
  EXPECT_EQ(currentError(), 61);
}

TEST_F(ProgramTest, No87IsEchoedFirst) {
  struct Case {
    std::vector<std::string> environment;
    std::string shown;
  };
  // Leading blanks are dropped and trailing ones kept: "NO87= a b " shows "a b ". The first NO87
  // entry decides even when empty, and the name must match exactly, case included, right up to the
  // equals sign.
  const std::vector<Case> cases{
      {{"NO87=  yes"}, "yes\r\n"},
      {{"NO87=Use software"}, "Use software\r\n"},
      {{"NO87="}, ""},
      {{"NO87=   "}, ""},
      {{"NO87=", "NO87=later"}, ""},
      {{"XNO87=yes", "NO87 =yes", "no87=yes"}, ""},
      {{"PATH=/bin", "NO87= a b "}, "a b \r\n"},
  };
  for (const Case& c : cases) {
    configure = [&](FakeSystem& system) { system.environmentEntries = c.environment; };
    EXPECT_EQ(run([] { endProgram(); }).standardOutput, c.shown) << c.environment.back();
  }
  configure = [](FakeSystem& system) { system.environmentEntries = {"NO87=yes"}; };
  const std::string output = run(openMissingHere, 53).standardOutput;
  // Searching backwards from position 0 tests for a prefix. The second CR LF is the report's own
  // opening line end.
  EXPECT_EQ(output.rfind("yes\r\n\r\nFile not found", 0), 0u) << testing::PrintToString(output);
}

// A global because startProgram takes a plain function pointer, and only a lambda without captures
// converts to one.
std::vector<int> signalsSeenByTheStatement;

TEST_F(ProgramTest, SignalsForTheExternalCommand) {
  struct Case {
    void (*interruptAtStart)(int);
    void (*quitAtStart)(int);
    std::vector<int> defaults;
  };
  // A signal ignored at start is missing from the list: with SIGINT ignored, SIGQUIT, SIGPIPE and
  // SIGXFSZ remain. The comparison is also one of order.
  const std::vector<Case> cases{{SIG_DFL, SIG_DFL, {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}},
                                {SIG_IGN, SIG_DFL, {SIGQUIT, SIGPIPE, SIGXFSZ}},
                                {SIG_DFL, SIG_IGN, {SIGINT, SIGPIPE, SIGXFSZ}}};
  for (const Case& c : cases) {
    struct sigaction interruptFound {};
    struct sigaction quitFound {};
    struct sigaction wanted {};
    wanted.sa_handler = c.interruptAtStart;
    sigaction(SIGINT, &wanted, &interruptFound);
    wanted.sa_handler = c.quitAtStart;
    sigaction(SIGQUIT, &wanted, &quitFound);
    // Keeps the result of the previous case from passing for this one if the statement is never
    // reached.
    signalsSeenByTheStatement.clear();
    run([] {
      signalsSeenByTheStatement = signalsDefaultAtStart();
      struct sigaction during {};
      sigaction(SIGINT, nullptr, &during);
      EXPECT_EQ(during.sa_handler, SIG_IGN) << "break checking is off while running";
      endProgram();
    });
    EXPECT_EQ(signalsSeenByTheStatement, c.defaults);
    // Must be checked before the next lines put back what the test itself replaced.
    EXPECT_EQ(dispositionOf(SIGINT), reinterpret_cast<void*>(c.interruptAtStart));
    sigaction(SIGINT, &interruptFound, nullptr);
    sigaction(SIGQUIT, &quitFound, nullptr);
  }
}

void* stopDuringTheRun = nullptr;

TEST_F(ProgramTest, StopIsTakenOverUnlessIgnoredAtStart) {
  for (void (*atStart)(int) : {SIG_DFL, SIG_IGN}) {
    struct sigaction found {};
    struct sigaction wanted {};
    wanted.sa_handler = atStart;
    sigaction(SIGTSTP, &wanted, &found);
    run([] {
      stopDuringTheRun = dispositionOf(SIGTSTP);
      endProgram();
    });
    if (atStart == SIG_IGN) {
      EXPECT_EQ(stopDuringTheRun, reinterpret_cast<void*>(SIG_IGN)) << "ignored stays ignored";
    } else {
      // Only a change from the default is checked, as the handler's own address is not known here.
      EXPECT_NE(stopDuringTheRun, reinterpret_cast<void*>(SIG_DFL)) << "a handler gives the "
                                                                       "terminal back first";
    }
    EXPECT_EQ(dispositionOf(SIGTSTP), reinterpret_cast<void*>(atStart));
    sigaction(SIGTSTP, &found, nullptr);
  }
}

}  // namespace
}  // namespace kb
