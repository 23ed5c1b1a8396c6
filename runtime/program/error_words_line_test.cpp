#include "runtime/program/error_words.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "runtime/files/text_file.h"
#include "runtime/program/program.h"
#include "runtime/text/text.h"
#include "testing/fake_system.h"

namespace kb {
namespace {

// Words for every statement: the test's statements all work on the file the line names.
std::optional<StatementWords> testWords(CallSite) {
  return StatementWords{"doing the test's step", "T.TXT", {}};
}

void openMissing() {
  openForInput(1, Text::constant("MISSING"));
}
// The close of the pending line meets a full disk in the end sequence, after the first error.
void writeThenOpenMissing() {
  openForOutput(2, Text::constant("OUT.TXT"));
  writeLine(2, Text::constant("pending"));
  openForInput(1, Text::constant("MISSING"));
}
void openOutput() {
  openForOutput(2, Text::constant("OUT.TXT"));
}
void cutBelowZero() {
  const Text text = Text::constant("abc");
  Text result;
  assign(result, leftText(text, -1));
}
void endNormally() {
  endProgram();
}

struct WordsCase {
  std::string name;
  void (*firstStatement)();
  bool withWords;
  int failClosingWriteWith;  // errno for the last write to the file, 0 for none
  std::string standardError;
  // The process number of another run that holds the folder locked (0: not told), if one does.
  std::optional<int> otherRun = std::nullopt;
};

// The line tells of the run's first error, by the system's reason where it refused, the file
// and the words only where the program gives them, and the rule where no system reason is.
TEST(ErrorWords, TheLineTellsOfTheFirstError) {
  const std::vector<WordsCase> cases{
      {"missing file, no words", openMissing, false, 0, "kb-ud: No such file or directory\n"},
      {"missing file", openMissing, true, 0,
       "kb-ud: T.TXT: No such file or directory (doing the test's step)\n"},
      {"second error in the end sequence", writeThenOpenMissing, true, ENOSPC,
       "kb-ud: T.TXT: No such file or directory (doing the test's step)\n"},
      {"no file's error", cutBelowZero, true, 0,
       "kb-ud: Illegal function call (doing the test's step: a count below 0, or a text of more "
       "than 32,767 bytes)\n"},
      {"normal end", endNormally, true, 0, ""},
      {"another run's lock", openOutput, true, 0,
       "kb-ud: T.TXT: another kb-ud, process 4321, is running in its folder (doing the test's "
       "step)\n",
       4321},
      {"another run's lock, its number not told", openOutput, true, 0,
       "kb-ud: T.TXT: another kb-ud is running in its folder (doing the test's step)\n", 0},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.name);
    int writes = 0;
    if (c.failClosingWriteWith != 0) {
      FakeSystem counting;
      const SystemOverride override(counting);
      startProgram(c.firstStatement);
      writes = counting.count(FakeSystem::Call::write);
    }
    FakeSystem system;
    if (c.otherRun) system.foldersLockedElsewhere["/board"] = *c.otherRun;
    // The closing write is the last but the line in words.
    if (c.failClosingWriteWith != 0) {
      system.failNth(FakeSystem::Call::write, writes - 1, c.failClosingWriteWith);
    }
    useStatementWords(c.withWords ? testWords : nullptr);
    {
      const SystemOverride override(system);
      startProgram(c.firstStatement);
    }
    useStatementWords(nullptr);
    EXPECT_EQ(system.standardError, c.standardError);
  }
}

}  // namespace
}  // namespace kb
