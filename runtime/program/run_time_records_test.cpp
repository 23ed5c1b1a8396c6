/*
 * Checks the common reset by dirtying the records of several modules, resetting once and looking
 * at each through its module's own functions. The assertions before the reset prove that a record
 * really changed; without them a check after it could pass on a record that was never touched.
 */
#include "runtime/program/run_time_records.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cfenv>
#include <optional>

#include "runtime/console/console.h"
#include "runtime/files/text_channel.h"
#include "runtime/program/end_sequence.h"
#include "runtime/program/floating_point.h"
#include "runtime/program/run_outcome.h"
#include "runtime/program/signals.h"
#include "runtime/text/text.h"
#include "testing/fake_system.h"
#include "testing/stop_code.h"

namespace kb {
namespace {

// Passing no new action makes sigaction a pure query, so looking at the handler does not change
// it.
void (*terminateHandler())(int) {
  struct sigaction action {};
  sigaction(SIGTERM, nullptr, &action);
  return action.sa_handler;
}

// Every record changed the way a run changes it, then one reset: all stand as at program start.
TEST(RunTimeRecordsTest, OneResetPutsEveryRecordBack) {
  FakeSystem fake;
  const SystemOverride inForce(fake);
  resetRunTimeRecords();
  const auto terminateAtStart = terminateHandler();
  finishRun(ErrorStop{error::fileNotFound, CodeLocation{}}, CallSite{});  // the fake returns
  ASSERT_EQ(currentError(), error::fileNotFound);
  fake.addFile("IN", "a,b\r\n");
  fake.addFile("OTHER", "c\r\n");
  openForInput(1, Text::constant("IN"));
  // Closing the channel does not remove IN from the files read, which is why the output open below
  // is refused until the reset.
  closeChannel(1);
  ASSERT_EQ(errorOf([] { openForOutput(1, Text::constant("IN")); }), error::fileAlreadyOpen)
      << "IN is a file read: an output open of it is refused";
  openForInput(2, Text::constant("OTHER"));
  fake.addFile("LF", "d\n");
  openForInput(3, Text::constant("LF"));
  ASSERT_EQ(readByte(*channelBoundTo(3)), 'd');
  noteCommandEnd("SORT", SpawnOutcome{0, 1, 0});
  ASSERT_EQ(exitStatusOf(0), 1);
  ASSERT_TRUE(textStore::tryPlace(100));
  initConsoleInMemory(ConsoleSetup{43, 40});
  takeOverSignals(nullptr);
  startFloatingPoint();
  ASSERT_NE(terminateHandler(), terminateAtStart);

  resetRunTimeRecords();
  EXPECT_EQ(fegetexcept(), 0) << "floating-point faults left unmasked";
  EXPECT_EQ(terminateHandler(), terminateAtStart) << "SIGTERM left taken over";
  EXPECT_EQ(currentError(), 0);
  EXPECT_EQ(consoleState().rows, 25);
  EXPECT_EQ(consoleState().columns, 80);
  EXPECT_EQ(textStore::used(), 0);
  EXPECT_EQ(channelBoundTo(2), nullptr);
  // A failed command or an LF file alone would keep this at 1, so 0 shows that both records were
  // cleared.
  EXPECT_EQ(exitStatusOf(0), 0) << "no failed command, no file of LF line ends";
  EXPECT_EQ(outcomeLines(0), "");
  EXPECT_EQ(errorOf([] { openForOutput(1, Text::constant("IN")); }), std::nullopt)
      << "the files read are forgotten";
  // The output open above succeeded and left channel 1 bound; it is closed while the fake system
  // is still in force.
  closeAll();
}

}  // namespace
}  // namespace kb
