// Whole runs of the lister on the in-memory system, with one system call made to fail in each
// run: every kind of call, at every place the clean run makes it, with every failure report the
// system can give. Each run must end with exactly the report that the failure maps to (or none
// where the failure is not reported), exit code 0, every descriptor closed once, and the files
// holding exactly what was written before the failure. A file that cannot be read from one of
// its blocks on must leave what a failed read of that block leaves, and a file that cannot be
// written from one of its bytes on must leave, gathered, what writes of a block per call leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lister/run_sequence.h"
#include "qsort/line_sort.h"
#include "runtime/files/text_channel.h"
#include "runtime/program/program.h"
#include "testing/fake_system.h"
#include "testing/program_texts.h"
#include "testing/write_modes.h"

namespace kb {
namespace {

using Call = FakeSystem::Call;

constexpr std::size_t blockSize = 512;
constexpr std::size_t logLineSize = 64;  // 8 lines to a block
constexpr std::size_t recordSize = 32;   // 16 records to a block
constexpr std::size_t logLinesPerBlock = blockSize / logLineSize;
constexpr std::size_t recordsPerBlock = blockSize / recordSize;
// The blocks one read call fetches from a regular file.
constexpr std::size_t blocksPerRead = regularFileReadSize / blockSize;

const std::string& progressLine = expected::progress;
const std::string& noticeLine = expected::notice;
const std::string oldTransfers = "AN EARLIER TRANSFER FILE\r\n";
const std::string oldList = "AN EARLIER TRANSFER LIST\r\n";

// `text` filled with blanks to `size` bytes, CR LF included.
std::string padded(const std::string& text, std::size_t size) {
  return text + std::string(size - 2 - text.size(), ' ') + "\r\n";
}

// The callers log: every line 64 bytes and every transfer record 32 bytes, so that blocks of
// both files end at a line end and a failure at block n leaves exactly the lines before it.
struct Fixture {
  std::string log;
  std::vector<std::string> recordOfLine;  // the transfer record each log line gives, or ""
  std::string transfers;                  // all records, in log order
};

// `rounds` rounds of eight visits.
Fixture makeFixture(int rounds = 1) {
  struct Visit {
    const char* name;
    int transfers;
  };
  const Visit round[] = {{"JOE", 5}, {"AMY", 5}, {"ZED", 5}, {"JOE", 5},
                         {"BOB", 5}, {"AMY", 5}, {"ZED", 5}, {"BOB", 5}};
  std::vector<Visit> visits;
  for (int i = 0; i < rounds; ++i) visits.insert(visits.end(), std::begin(round), std::end(round));
  Fixture fixture;
  int number = 0;
  const auto add = [&](const std::string& line, const std::string& record) {
    fixture.log += padded(line, logLineSize);
    fixture.recordOfLine.push_back(record);
    if (!record.empty()) fixture.transfers += record;
  };
  for (const Visit& visit : visits) {
    const std::string name = visit.name;
    add("CALLER #" + std::to_string(number + 1) + " Node 1", "");
    add(name + " called at 10:00", "");
    for (int i = 0; i < visit.transfers; ++i, ++number) {
      const int idNumber = number % 100;  // two digits keep every record 32 bytes
      const std::string id = (idNumber < 10 ? "F0" : "F") + std::to_string(idNumber) + ".ZIP";
      const bool down = number % 2 == 0;
      const std::string text = down ? "Downloaded C:\\UP\\" + id : "Uploaded C:\\UPLD\\" + id;
      add("   " + text + " at 10:01", padded(name + "  " + text + " ", recordSize));
    }
  }
  return fixture;
}

const Fixture& fixture() {
  static const Fixture made = makeFixture();
  return made;
}

// One whole run on a fresh system, with `inject` setting up its fault.
struct RunResult {
  std::string output;
  std::optional<std::string> transfers;
  std::optional<std::string> list;
  std::string log;
  bool exited = false;
  int exitCode = -1;
  std::set<int> openDescriptors;
  bool closedTwice = false;
  std::map<Call, int> counts;
};

RunResult runOnce(const std::function<void(FakeSystem&)>& inject,
                  const std::string& log = fixture().log) {
  FakeSystem system;
  system.addFile("/board/CALLERS.LOG", log);
  system.addFile("/board/KBD", oldTransfers);
  system.addFile("/board/UPDOWN.LIS", oldList);
  system.onSpawn = [&system](const std::vector<std::string>&) {
    system.addFile("/board/KBD", sortedLines(system.fileBytes("/board/KBD")));
    return 0;
  };
  inject(system);
  int returned = -1;
  {
    const SystemOverride override(system);
    returned = startProgram(runSequence);
  }
  RunResult result;
  EXPECT_EQ(returned, 0);
  result.output = system.standardOutput;
  if (system.exists("/board/KBD")) result.transfers = system.fileBytes("/board/KBD");
  if (system.exists("/board/UPDOWN.LIS")) result.list = system.fileBytes("/board/UPDOWN.LIS");
  result.log = system.fileBytes("/board/CALLERS.LOG");
  result.exited = system.exited;
  result.exitCode = system.exitCode;
  result.openDescriptors = system.openDescriptors();
  result.closedTwice = system.closedTwice();
  for (const Call call :
       {Call::open, Call::read, Call::write, Call::cut, Call::close, Call::spawn}) {
    result.counts[call] = system.count(call);
  }
  return result;
}

// What the clean run leaves, and where in it each call falls.
struct CleanRun {
  RunResult result;
  std::string transfers;  // unsorted, as the extraction pass wrote it
  std::string sorted;
  std::string list;
  std::size_t logReads = 0;       // reads of the callers log, the one that finds the end included
  std::size_t transferReads = 0;  // reads of the sorted transfer file, likewise
  std::size_t transferBlocks = 0;
  std::size_t listBlocks = 0;
};

std::size_t blocksOf(std::size_t size) {
  return (size + blockSize - 1) / blockSize;
}

// The read calls of a regular file of `size` bytes, the one that finds the end included.
std::size_t readsOf(std::size_t size) {
  return (size + regularFileReadSize - 1) / regularFileReadSize + 1;
}

// The block (from 1) that the n-th read call of a file fetches first, or would.
std::size_t firstBlockOfRead(std::size_t n) {
  return (n - 1) * blocksPerRead + 1;
}

const CleanRun& cleanRun() {
  static const CleanRun clean = [] {
    CleanRun run;
    // The model counts a write call a block, as the outputs are written with their blocks
    // ungathered (the gathered writes are held against them below).
    const BlockPerWriteCall blockPerCall;
    run.result = runOnce([](FakeSystem&) {});
    run.transfers = fixture().transfers;
    run.sorted = sortedLines(run.transfers);
    run.list = run.result.list.value_or("");
    run.logReads = readsOf(fixture().log.size());
    run.transferReads = readsOf(run.sorted.size());
    run.transferBlocks = blocksOf(run.transfers.size());
    run.listBlocks = blocksOf(run.list.size());
    return run;
  }();
  return clean;
}

// The first `records` transfer lines of the list, with the banner and headings before them.
std::string listUpTo(const std::string& list, std::size_t records) {
  std::size_t end = list.find("\r\n") + 2;  // the banner
  for (std::size_t seen = 0; seen < records && end < list.size();) {
    if (list[end] == ' ') ++seen;
    end = list.find("\r\n", end) + 2;
  }
  return list.substr(0, end);
}

// The records of the log lines that lie before the n-th block.
std::string transfersBeforeBlock(std::size_t n) {
  std::string records;
  const std::size_t lines = (n - 1) * logLinesPerBlock;
  for (std::size_t i = 0; i < lines && i < fixture().recordOfLine.size(); ++i) {
    records += fixture().recordOfLine[i];
  }
  return records;
}

// The errors that the failure reports of the system map onto.
enum class Place { inputOpen, outputOpen, transfer, spawn };

RunTimeError mappedError(Place place, int error) {
  if (place == Place::spawn) return error == ENOMEM || error == EAGAIN ? 7 : 5;
  switch (error) {
    case EACCES:
    case EPERM:
    case EISDIR:
      return 75;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
      return 70;
    case EIO:
      return 57;
    case ENXIO:
    case ENODEV:
      return 68;
    case ENOMEDIUM:
      return 71;
    case EMEDIUMTYPE:
      return 72;
    default:
      break;
  }
  switch (place) {
    case Place::inputOpen:
      return error == ENOENT ? 53 : error == ENOTDIR ? 76 : 53;
    case Place::outputOpen:
      if (error == ENOENT || error == ENOTDIR) return 76;
      return error == EROFS ? 70 : 67;
    default:
      if (error == EROFS) return 70;
      return error == ENOSPC || error == EDQUOT ? 61 : 75;
  }
}

const std::map<RunTimeError, std::string> messages = {
    {5, "Illegal function call"},
    {7, "Out of memory"},
    {53, "File not found"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

// What a run with one failure must leave. A file that is nullopt keeps its earlier content.
struct Outcome {
  bool progress = true;
  std::optional<RunTimeError> report;
  bool notice = false;
  std::optional<std::string> transfers;
  std::optional<std::string> list;
};

// A read failure met at block `block` (from 1) of the callers log or of the sorted transfer file:
// what a read per block failing there leaves.
Outcome readFailureOutcome(bool inLog, std::size_t block, RunTimeError code) {
  const CleanRun& clean = cleanRun();
  if (inLog) return {true, code, false, transfersBeforeBlock(block), {}};
  return {true, code, false, clean.sorted, listUpTo(clean.list, (block - 1) * recordsPerBlock)};
}

// `accepted`: the failure is a short write that took that many bytes.
Outcome expectedOutcome(Call call, std::size_t n, int error, std::optional<std::size_t> accepted) {
  const CleanRun& clean = cleanRun();
  const RunTimeError transferCode = accepted ? 61 : mappedError(Place::transfer, error);
  const Outcome afterSort{true, transferCode, false, clean.sorted, std::nullopt};
  switch (call) {
    case Call::open:
      if (n == 1) return {false, mappedError(Place::inputOpen, error), false, {}, {}};
      if (n == 2) return {false, mappedError(Place::outputOpen, error), false, {}, {}};
      return {true, mappedError(n == 3 ? Place::inputOpen : Place::outputOpen, error), false,
              clean.sorted, std::nullopt};
    case Call::read:
      // A failed call is met at the first block it was to fetch.
      if (n <= clean.logReads) return readFailureOutcome(true, firstBlockOfRead(n), transferCode);
      return readFailureOutcome(false, firstBlockOfRead(n - clean.logReads), transferCode);
    case Call::write: {
      const std::size_t kept = accepted.value_or(0);
      const std::size_t lastListWrite = 1 + clean.transferBlocks + clean.listBlocks;
      if (n == 1 || n > lastListWrite) {
        // A printed line on the redirected standard output: not reported, the rest goes on.
        const bool shortWrite = accepted.has_value();
        return {n != 1 || shortWrite, std::nullopt, n == 1 || shortWrite, clean.sorted, clean.list};
      }
      if (n <= 1 + clean.transferBlocks) {
        const std::size_t block = n - 1;
        return {true,
                transferCode,
                false,
                clean.transfers.substr(0, (block - 1) * blockSize + kept),
                {}};
      }
      Outcome outcome = afterSort;
      const std::size_t block = n - 1 - clean.transferBlocks;
      outcome.list = clean.list.substr(0, (block - 1) * blockSize + kept);
      return outcome;
    }
    case Call::cut:
      // The cut comes before the first block; that block still reaches the file at the end.
      if (n == 1) return {true, transferCode, false, clean.transfers.substr(0, blockSize), {}};
      return {true, transferCode, false, clean.sorted, clean.list.substr(0, blockSize)};
    case Call::close:
      if (n <= 2) return {true, transferCode, false, clean.transfers, {}};
      return {true, transferCode, false, clean.sorted, clean.list};
    case Call::spawn:
      return {true, mappedError(Place::spawn, error), false, clean.transfers, {}};
  }
  return {};
}

void expectOutcome(const RunResult& run, const Outcome& expected) {
  std::string pattern = expected.progress ? expected::escaped(progressLine) : "";
  if (expected.report) {
    pattern += "\r\n" + expected::escaped(messages.at(*expected.report)) +
               " in module KB-UD    at address [0-9A-F]{4}:[0-9A-F]{4}\r\n";
  }
  if (expected.notice) pattern += expected::escaped(noticeLine);
  EXPECT_TRUE(std::regex_match(run.output, std::regex(pattern)))
      << "standard output: " << testing::PrintToString(run.output);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, expected.report.value_or(0)) << "the status is the report's number";
  EXPECT_TRUE(run.openDescriptors.empty()) << "descriptors left open";
  EXPECT_FALSE(run.closedTwice);
  EXPECT_EQ(run.log, fixture().log) << "the callers log is never changed";
  EXPECT_EQ(run.transfers, expected.transfers.value_or(oldTransfers));
  EXPECT_EQ(run.list, expected.list.value_or(oldList));
}

TEST(FaultInjection, CleanRunIsTheModelsStart) {
  const CleanRun& clean = cleanRun();
  ASSERT_GT(clean.transferBlocks, 2u);
  ASSERT_GT(clean.listBlocks, 2u);
  EXPECT_EQ(clean.result.transfers, clean.sorted);
  expectOutcome(clean.result, {true, std::nullopt, true, clean.sorted, clean.list});
  EXPECT_EQ(listUpTo(clean.list, fixture().transfers.size() / recordSize), clean.list);
  const std::map<Call, int> counts = {
      {Call::open, 4},
      {Call::read, static_cast<int>(clean.logReads + clean.transferReads)},
      {Call::write, static_cast<int>(2 + clean.transferBlocks + clean.listBlocks)},
      {Call::cut, 2},
      {Call::close, 4},
      {Call::spawn, 1}};
  EXPECT_EQ(clean.result.counts, counts);
}

const int reportedErrors[] = {ENOENT, ENOTDIR, EACCES,    EPERM,       EISDIR, ETXTBSY, EBUSY,
                              EAGAIN, EROFS,   EMFILE,    ENFILE,      ENOSPC, EDQUOT,  EIO,
                              ENXIO,  ENODEV,  ENOMEDIUM, EMEDIUMTYPE, ENOMEM, EFBIG};

class FailedCall : public ::testing::TestWithParam<Call> {};

TEST_P(FailedCall, EveryPlaceEveryReport) {
  const Call call = GetParam();
  // The n-th write call is the n-th block's only with a call per block.
  std::optional<BlockPerWriteCall> blockPerCall;
  if (call == Call::write) blockPerCall.emplace();
  const int calls = cleanRun().result.counts.at(call);
  for (const int error : reportedErrors) {
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " fails with " + strerrorname_np(error));
      const RunResult run = runOnce([&](FakeSystem& s) { s.failNth(call, n, error); });
      expectOutcome(run, expectedOutcome(call, static_cast<std::size_t>(n), error, std::nullopt));
    }
  }
}

// A file that cannot be read from one block on: both files lie within what one call fetches,
// so every failure is met inside a call's blocks, and must leave what a read per block leaves:
// the same run with the file read a block per call (as a FIFO is) and that block's call failing
// gives the same report, naming the same statement, and the same files.
TEST(FaultInjection, ReadFailureAtEveryBlockOfBothFiles) {
  const CleanRun& clean = cleanRun();
  ASSERT_LT(fixture().log.size(), regularFileReadSize);
  for (const bool inLog : {true, false}) {
    const std::string file = inLog ? "/board/CALLERS.LOG" : "/board/KBD";
    const std::size_t size = inLog ? fixture().log.size() : clean.sorted.size();
    for (const int error : {EIO, ENOMEDIUM}) {
      for (std::size_t block = 1; block <= blocksOf(size) + 1; ++block) {
        // Past the last block: the call that finds the end.
        const std::size_t offset = std::min((block - 1) * blockSize, size);
        SCOPED_TRACE(file + " from block " + std::to_string(block) + ", " + strerrorname_np(error));
        const RunResult run = runOnce([&](FakeSystem& s) { s.failReadsFrom(file, offset, error); });
        expectOutcome(run, readFailureOutcome(inLog, block, mappedError(Place::transfer, error)));
        const int blockCall = static_cast<int>(inLog ? block : clean.logReads + block);
        const RunResult blockPerCall = runOnce([&](FakeSystem& s) {
          s.describeAsFifo(file);
          s.failNth(Call::read, blockCall, error);
        });
        EXPECT_EQ(run.output, blockPerCall.output);
        EXPECT_EQ(run.transfers, blockPerCall.transfers);
        EXPECT_EQ(run.list, blockPerCall.list);
      }
    }
  }
}

std::string kindName(const ::testing::TestParamInfo<Call>& info) {
  static const char* const names[] = {"open", "read", "write", "cut", "close", "spawn"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailedCall,
                         ::testing::Values(Call::open, Call::read, Call::write, Call::cut,
                                           Call::close, Call::spawn),
                         kindName);

// The size of the n-th write of the clean run.
std::size_t writeSize(std::size_t n) {
  const CleanRun& clean = cleanRun();
  const auto blockOf = [](const std::string& file, std::size_t block) {
    return std::min(blockSize, file.size() - (block - 1) * blockSize);
  };
  if (n == 1) return progressLine.size();
  if (n <= 1 + clean.transferBlocks) return blockOf(clean.transfers, n - 1);
  if (n <= 1 + clean.transferBlocks + clean.listBlocks) {
    return blockOf(clean.list, n - 1 - clean.transferBlocks);
  }
  return noticeLine.size();
}

TEST(FaultInjection, ShortWriteKeepsWhatWasAccepted) {
  const BlockPerWriteCall blockPerCall;
  const int writes = cleanRun().result.counts.at(Call::write);
  for (int n = 1; n <= writes; ++n) {
    const std::size_t accepted = writeSize(static_cast<std::size_t>(n)) / 2;
    SCOPED_TRACE("write " + std::to_string(n) + " takes " + std::to_string(accepted));
    const RunResult run = runOnce([&](FakeSystem& s) { s.shortWriteNth(n, accepted); });
    expectOutcome(run, expectedOutcome(Call::write, static_cast<std::size_t>(n), 0, accepted));
  }
}

// A full disk or a file-size limit met in every block of both outputs: at its first byte (a
// refusal with each error, or a write that takes nothing) and at its last (a write short by one
// byte). Gathered, the blocks are written many to a call; the same run with a call per block must
// give the same report, naming the same statement, the same screen and the same files, and those
// files hold exactly the bytes before the limit. The small log's outputs fit within one gathered
// call, written at the close; the large one's outgrow it, so that calls are also made during the
// passes and a limit falls at a call's first block, inside a call and at its last block.
struct WriteLimit {
  const char* what;
  int error;
  bool atLastByte;
};

const WriteLimit writeLimits[] = {
    {"short by one byte", 0, true}, {"short to zero", 0, false}, {"ENOSPC", ENOSPC, false},
    {"EDQUOT", EDQUOT, false},      {"EFBIG", EFBIG, false},     {"EIO", EIO, false},
};

// The blocks (from 1) of a file of `size` bytes that the test meets: all of them, or with
// `aroundCalls`, those at and next to the edges of the gathered calls and the last ones.
std::vector<std::size_t> blocksToMeet(std::size_t size, bool aroundCalls) {
  const std::size_t last = blocksOf(size);
  const std::size_t perCall = gatheredWriteSize / blockSize;
  std::vector<std::size_t> blocks;
  for (std::size_t block = 1; block <= last; ++block) {
    const std::size_t inCall = (block - 1) % perCall;
    if (!aroundCalls || block <= 2 || block + 2 > last || inCall <= 1 || inCall + 2 >= perCall ||
        inCall == perCall / 2) {
      blocks.push_back(block);
    }
  }
  return blocks;
}

void expectGatheredAsPerBlock(const Fixture& made, bool aroundCalls) {
  RunResult clean;
  {
    const BlockPerWriteCall blockPerCall;
    clean = runOnce([](FakeSystem&) {}, made.log);
  }
  ASSERT_TRUE(clean.list);
  const std::string sorted = sortedLines(made.transfers);
  for (const bool inTransfers : {true, false}) {
    const std::string file = inTransfers ? "/board/KBD" : "/board/UPDOWN.LIS";
    const std::string& whole = inTransfers ? made.transfers : *clean.list;
    for (const std::size_t block : blocksToMeet(whole.size(), aroundCalls)) {
      for (const WriteLimit& limit : writeLimits) {
        const std::size_t start = (block - 1) * blockSize;
        const std::size_t offset =
            limit.atLastByte ? std::min(start + blockSize, whole.size()) - 1 : start;
        SCOPED_TRACE(file + " block " + std::to_string(block) + ", " + limit.what);
        const auto inject = [&](FakeSystem& s) { s.failWritesFrom(file, offset, limit.error); };
        const RunResult gathered = runOnce(inject, made.log);
        RunResult perBlock;
        {
          const BlockPerWriteCall blockPerCall;
          perBlock = runOnce(inject, made.log);
        }
        EXPECT_EQ(gathered.output, perBlock.output);
        EXPECT_EQ(gathered.transfers, perBlock.transfers);
        EXPECT_EQ(gathered.list, perBlock.list);
        EXPECT_EQ(gathered.exitCode, perBlock.exitCode);
        EXPECT_TRUE(gathered.openDescriptors.empty());
        EXPECT_FALSE(gathered.closedTwice);
        const RunTimeError code = limit.error == 0 ? 61 : mappedError(Place::transfer, limit.error);
        EXPECT_NE(gathered.output.find(messages.at(code) + " in module KB-UD"), std::string::npos)
            << gathered.output;
        EXPECT_EQ(gathered.transfers, inTransfers ? whole.substr(0, offset) : sorted);
        EXPECT_EQ(gathered.list, inTransfers ? oldList : whole.substr(0, offset));
      }
    }
  }
}

TEST(FaultInjection, GatheredWritesFailAsABlockPerCallAtEveryBlock) {
  expectGatheredAsPerBlock(fixture(), false);
}

TEST(FaultInjection, GatheredWritesFailAsABlockPerCallAcrossCalls) {
  const Fixture large = makeFixture(180);  // 7200 records: KBD of 450 blocks
  ASSERT_GT(large.transfers.size(), gatheredWriteSize + gatheredWriteSize / 2);
  expectGatheredAsPerBlock(large, true);
}

// The clean run writes the same files, gathered: each output's full blocks in one call (both fit
// in one), its last block in the close's.
TEST(FaultInjection, CleanRunGatheredWritesTheSameFiles) {
  const CleanRun& clean = cleanRun();
  const RunResult gathered = runOnce([](FakeSystem&) {});
  EXPECT_EQ(gathered.output, clean.result.output);
  EXPECT_EQ(gathered.transfers, clean.result.transfers);
  EXPECT_EQ(gathered.list, clean.result.list);
  EXPECT_EQ(gathered.counts.at(Call::write), 2 + 2 + 2);
  EXPECT_EQ(gathered.counts.at(Call::cut), 2);
}

}  // namespace
}  // namespace kb
