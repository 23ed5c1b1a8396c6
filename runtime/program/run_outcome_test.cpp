/*
 * Runs small programs against an in-memory system and compares the exit status and the text on
 * standard error with what is expected. Each statement function is one program body, and a table
 * row joins it to the content of IN and to the way the first command ends. The spawn hook hands
 * that ending to the command, and the end of the run leaves its exit code and lines in the fake,
 * where they are checked. Each run goes through startProgram, which resets the records, so no row
 * depends on the one before.
 */
#include "runtime/program/run_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/command/command.h"
#include "runtime/files/text_file.h"
#include "runtime/program/program.h"
#include "runtime/text/text.h"
#include "testing/fake_system.h"

namespace kb {
namespace {

const CommandWords sortWords{"the sort command", "the list is in the order of the log"};

void endNormally() {
  endProgram();
}
// The two trailing blanks must be dropped: the expected line quotes "SORT IT" without them.
void runTheSort() {
  runCommand(Text::constant("SORT IT  "));
  endProgram();
}
void runTheSortTwice() {
  runCommand(Text::constant("SORT IT"));
  runCommand(Text::constant("SORT AGAIN"));
  endProgram();
}
// The failed open ends the run, so endProgram is not needed; its error 53 becomes the exit status
// ahead of the 1 for the failed command.
void runTheSortThenOpenMissing() {
  runCommand(Text::constant("SORT IT"));
  openForInput(1, Text::constant("MISSING"));
}
// Reads the file IN to its end.
void readIn() {
  openForInput(1, Text::constant("IN"));
  TextChannel& channel = *channelBoundTo(1);
  while (readByte(channel) != endOfData) {
  }
  closeChannel(1);
}
void readInToTheEnd() {
  readIn();
  endProgram();
}
void readInThenOpenMissing() {
  readIn();
  openForInput(2, Text::constant("MISSING"));
}
void readInAndRunTheSort() {
  readIn();
  runCommand(Text::constant("SORT IT"));
  endProgram();
}

struct OutcomeCase {
  const char* what;
  void (*statements)();
  std::string in;    // the file IN
  int exitStatus;    // what the first command exits with (the second exits with 0)
  int endingSignal;  // the signal that ends it
  int status;        // the run's exit status
  std::string told;  // standard error
};

const std::string lfLine =
    "kb-ud: IN ends its lines with LF alone, and kb-ud reads CR LF: convert it first, e.g. "
    "sed -i 's/\\r*$/\\r/' IN\n";
// Ends before the line is complete: a row adds the words on the files after a normal end, but only
// the line feed after an error stop.
const std::string failedLine =
    "kb-ud: the sort command \"SORT IT\" failed (the interpreter ended with status 3)";

TEST(RunOutcome, StatusAndLinesOnStandardError) {
  // In "a,b\nc\r\n" the lone LF of the first line is enough for status 1, although the second line
  // ends in CR LF. A command's own status, 3 or 255, shows in the text only; the run still exits
  // with 1.
  const std::vector<OutcomeCase> cases{
      {"normal end", endNormally, "", 0, 0, 0, ""},
      {"the sort worked", runTheSort, "", 0, 0, 0, ""},
      {"the sort failed", runTheSort, "", 3, 0, 1,
       failedLine + "; the list is in the order of the log\n"},
      {"the sort exited with 255", runTheSort, "", 255, 0, 1,
       "kb-ud: the sort command \"SORT IT\" failed (the interpreter ended with status 255); the "
       "list is in the order of the log\n"},
      {"the interpreter ended by a signal", runTheSort, "", 0, 15, 1,
       "kb-ud: the sort command \"SORT IT\" failed (the interpreter was ended by signal 15); "
       "the list is in the order of the log\n"},
      {"the first failure is told", runTheSortTwice, "", 3, 0, 1,
       failedLine + "; the list is in the order of the log\n"},
      {"after an error the error's number, and the files are not described",
       runTheSortThenOpenMissing, "", 3, 0, 53, failedLine + "\n"},
      {"CR LF lines", readInToTheEnd, "a\r\nb\n", 0, 0, 0, ""},
      {"LF lines", readInToTheEnd, "a,b\nc\r\n", 0, 0, 1, lfLine},
      {"LF lines, then an error", readInThenOpenMissing, "a\n", 0, 0, 53, lfLine},
      {"LF lines and a failed sort", readInAndRunTheSort, "a\n", 3, 0, 1,
       failedLine + "; the list is in the order of the log\n" + lfLine},
  };
  for (const OutcomeCase& c : cases) {
    FakeSystem fake;
    fake.addFile("IN", c.in);
    int spawned = 0;
    fake.onSpawn = [&](const std::vector<std::string>&) {
      // With status 3 and two commands, the first spawn gives 3 and the second 0, so a later
      // success must not replace the failure noted.
      const bool first = spawned++ == 0;
      fake.commandExitStatus = first ? c.exitStatus : 0;
      fake.commandEndingSignal = first ? c.endingSignal : 0;
      return 0;
    };
    {
      const SystemOverride inForce(fake);
      startProgram(c.statements, sortWords);
    }
    EXPECT_EQ(fake.exitCode, c.status) << c.what;
    EXPECT_EQ(fake.standardError, c.told) << c.what;
  }
}

// The words of the program's command are its own: without them the command is "the command" and
// nothing is said of the files.
TEST(RunOutcome, DefaultWords) {
  FakeSystem fake;
  fake.commandExitStatus = 1;
  {
    const SystemOverride inForce(fake);
    startProgram(runTheSort);
  }
  EXPECT_EQ(fake.exitCode, 1);
  EXPECT_EQ(fake.standardError,
            "kb-ud: the command \"SORT IT\" failed (the interpreter ended with status 1)\n");
}

}  // namespace
}  // namespace kb
