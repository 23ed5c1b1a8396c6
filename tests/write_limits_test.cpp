// The real program's transfer file meeting a limit of the system while its blocks are gathered
// into large write calls: a file-size limit and a full file system, at a block's first byte and
// inside a block, in the first gathered call (written during the pass), at the first block of a
// later call and inside the last call (written at the close). Each must give what a write call
// per block gives: the same report, at the address of the statement that filled the failing
// block (the transfer line's write, never the close), and the file holding exactly the bytes
// before the limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "testing/program_run.h"
#include "testing/program_texts.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

using expected::escaped;
using expected::lines;
using expected::progress;

// The bytes of one gathered write call.
constexpr std::size_t callBytes = 128 * 1024;

struct Board {
  std::string log;
  std::string transfers;  // as the extraction pass writes them
};

// 4400 transfers: a transfer file of about 170 KB, more than one gathered call.
const Board& board() {
  static const Board made = [] {
    Board b;
    for (int c = 0; c < 110; ++c) {
      const std::string name = "USER" + std::string(1, static_cast<char>('A' + c % 26));
      b.log += lines({"CALLER #" + std::to_string(c) + " Node 1", name + " called at 10:00"});
      for (int t = 0; t < 40; ++t) {
        const std::string file = "C:\\FILES\\F" + std::to_string(c * 40 + t) + ".ZIP";
        b.log += lines({"   Downloaded " + file + " at 10:01"});
        b.transfers += lines({name + "  Downloaded " + file + " "});
      }
    }
    return b;
  }();
  return made;
}

// The address the call-site map gives the extraction pass's write of a transfer line.
std::string transferWriteAddress() {
  std::ifstream map(KBUD_MAP_FILE);
  const std::regex entry(
      R"(([0-9A-F]{4}:[0-9A-F]{4})  \S+:[0-9]+  .*writeLine\(transferFileOutput.*)");
  for (std::string line; std::getline(map, line);) {
    std::smatch parts;
    if (std::regex_match(line, parts, entry)) return parts[1];
  }
  return "";
}

struct LimitCase {
  std::string name;
  std::size_t limit;    // bytes the transfer file can take
  std::string message;  // of the report
};

void PrintTo(const LimitCase& c, std::ostream* out) {
  *out << c.name;
}

void expectLimitMet(const ProgramRun& run, const LimitCase& c, const std::string& kept) {
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0) << "not ended by the file-size signal";
  EXPECT_EQ(run.exitCode, c.message == "Disk full" ? 61 : 75)
      << "the status is the report's number";
  const std::string address = transferWriteAddress();
  ASSERT_FALSE(address.empty()) << "the map names the transfer line's write";
  EXPECT_EQ(run.standardOutput,
            progress + "\r\n" + c.message + " in module KB-UD    at address " + address + "\r\n")
      << "the report names the statement that filled the block";
  ASSERT_GT(board().transfers.size(), c.limit);
  EXPECT_EQ(kept.size(), c.limit);
  EXPECT_EQ(kept, board().transfers.substr(0, c.limit)) << "exactly what fit, as written";
}

ProgramLaunch launchIn(const std::string& folder) {
  ProgramLaunch launch{KBUD_BINARY, {}, folder, {}, {"COMSPEC", "NO87"}, 60};
  launch.setEnvironment.push_back("PATH=" + pathWith(std::string(KBUD_BUILD_DIR)));
  launch.setEnvironment.push_back(std::string("KBUD=") + KBUD_BINARY);
  return launch;
}

// A file-size limit (RLIMIT_FSIZE, set for the program alone by prlimit): a write that would
// cross it takes what fits (a block's short write: Disk full); one at it is refused with EFBIG
// (a refusal of the kind "anything else": Path/File access error).
class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, MetAsABlockPerCallMeetsIt) {
  const LimitCase& c = GetParam();
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";
  const TempFolder folder;
  folder.write("CALLERS.LOG", board().log);
  ProgramLaunch launch = launchIn(folder.path());
  launch.program = "/usr/bin/prlimit";
  launch.arguments = {"--fsize=" + std::to_string(c.limit), "--", KBUD_BINARY};
  const ProgramRun run = runProgram(launch);
  expectLimitMet(run, c, folder.read("KBD"));
  EXPECT_FALSE(folder.exists("UPDOWN.LIS"));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    ::testing::Values(
        LimitCase{"block16_first_byte_first_call", 16 * 512, "Path/File access error"},
        LimitCase{"inside_block17_first_call", 16 * 512 + 100, "Disk full"},
        LimitCase{"first_byte_of_the_second_call", callBytes, "Path/File access error"},
        LimitCase{"inside_the_second_calls_first_block", callBytes + 7, "Disk full"},
        LimitCase{"block_start_in_the_last_call", callBytes + 20 * 512, "Path/File access error"},
        LimitCase{"inside_a_block_of_the_last_call", callBytes + 20 * 512 + 511, "Disk full"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

constexpr int mountRefused = 77;

// A full file system: a tmpfs of the limit's size holding only the transfer file (the log is
// reached through a link to the board's folder). A tmpfs fills in pages, so its limit always falls
// at a block's first byte; the write that crosses it takes what fits and the next is refused with
// ENOSPC, Disk full either way. Mounted in a mount namespace of the test's own shell; skipped where
// no namespace may be made or the mount is refused (an ordinary user).
class FullFileSystem : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FullFileSystem, MetAsABlockPerCallMeetsIt) {
  const LimitCase& c = GetParam();
  const TempFolder folder;
  folder.write("CALLERS.LOG", board().log);
  mkdir(folder.pathOf("small").c_str(), 0755);
  mkdir(folder.pathOf("out").c_str(), 0755);
  ProgramLaunch launch = launchIn(folder.path());
  launch.program = "/usr/bin/unshare";
  launch.arguments = {"-m", "--propagation", "private", "/bin/true"};
  if (runProgram(launch).exitCode != 0) GTEST_SKIP() << "no mount namespace may be made here";
  const std::string script = "mount -t tmpfs -o size=" + std::to_string(c.limit) +
                             " tmpfs small || exit 77\n"
                             "ln -s ../CALLERS.LOG small/CALLERS.LOG && cd small || exit 1\n"
                             "\"$KBUD\"; rc=$?\n"
                             "[ -e KBD ] && cp KBD ../out/\n"
                             "[ -e UPDOWN.LIS ] && cp UPDOWN.LIS ../out/\n"
                             "exit $rc\n";
  launch.arguments = {"-m", "--propagation", "private", "/bin/sh", "-c", script};
  const ProgramRun run = runProgram(launch);
  if (run.exitCode == mountRefused) GTEST_SKIP() << "mounting a tmpfs is refused here";
  expectLimitMet(run, c, folder.read("out/KBD"));
  EXPECT_FALSE(folder.exists("out/UPDOWN.LIS"));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FullFileSystem,
    ::testing::Values(LimitCase{"inside_the_first_call", 16 * 1024, "Disk full"},
                      LimitCase{"first_byte_of_the_second_call", callBytes, "Disk full"},
                      LimitCase{"inside_the_last_call", callBytes + 12 * 1024, "Disk full"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kb
