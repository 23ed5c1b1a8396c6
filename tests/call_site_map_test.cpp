// The call-site map that the build writes leads the address of a real error report back to the
// statement that failed, and names each address once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/program_texts.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

struct MapLine {
  std::string place;  // file:line
  std::string statement;
};

// Address -> the lines of the map that name it.
std::multimap<std::string, MapLine> readMap() {
  std::multimap<std::string, MapLine> map;
  std::ifstream file(KBUD_MAP_FILE);
  const std::regex entry(R"(([0-9A-F]{4}:[0-9A-F]{4})  (\S+:[0-9]+)  (.+))");
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::smatch parts;
    EXPECT_TRUE(std::regex_match(line, parts, entry)) << "map line: " << line;
    if (!parts.empty()) map.emplace(parts[1], MapLine{parts[2], parts[3]});
  }
  return map;
}

// The text of line `number` of a source file, without its indentation.
std::string sourceLine(const std::string& place) {
  const std::size_t colon = place.rfind(':');
  std::ifstream source(std::string(KBUD_SOURCE_DIR) + "/" + place.substr(0, colon));
  const int number = std::stoi(place.substr(colon + 1));
  std::string line;
  for (int i = 0; i < number; ++i) std::getline(source, line);
  const std::size_t start = line.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : line.substr(start);
}

struct FailureCase {
  std::string name;
  bool withLog;           // a callers log stands in the folder
  std::string before;     // standard output before the report, as a regular expression
  std::string message;    // of the report
  std::string file;       // where the failing statement stands
  std::string statement;  // a piece of that statement
};

class CallSiteMapTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CallSiteMapTest, TheReportedAddressNamesTheFailingStatement) {
  const FailureCase& c = GetParam();
  TempFolder board;
  TempFolder tools;
  if (c.withLog) board.write("CALLERS.LOG", expected::lines({"CALLER #1", "JOE called at 1"}));
  // A sort that removes its file, so that the transfer file is missing when it is read back.
  tools.write("QSORT", "#!/bin/sh\nrm -f \"$1\"\n");
  chmod(tools.pathOf("QSORT").c_str(), 0755);
  ProgramLaunch launch{KBUD_BINARY, {}, board.path(), {}, {"COMSPEC", "NO87"}, 30};
  launch.setEnvironment.push_back("PATH=" + tools.path() + ":/usr/bin:/bin");
  const ProgramRun run = runProgram(launch);

  std::smatch address;
  const std::string output = run.standardOutput;
  ASSERT_TRUE(std::regex_match(output, std::regex(c.before + expected::report(c.message))))
      << "standard output: [" << output << "]";
  ASSERT_TRUE(std::regex_search(output, address, std::regex("[0-9A-F]{4}:[0-9A-F]{4}")));

  const std::multimap<std::string, MapLine> map = readMap();
  const auto [first, last] = map.equal_range(address.str());
  ASSERT_EQ(std::distance(first, last), 1) << address.str() << " is named once in the map";
  const MapLine& line = first->second;
  EXPECT_EQ(line.place.substr(0, line.place.rfind(':')), c.file);
  EXPECT_NE(line.statement.find(c.statement), std::string::npos) << line.statement;
  EXPECT_EQ(line.statement, sourceLine(line.place)) << "the map quotes its source line";
}

INSTANTIATE_TEST_SUITE_P(Failures, CallSiteMapTest,
                         ::testing::Values(FailureCase{"missing_callers_log", false, "",
                                                       "File not found", "lister/run_sequence.cpp",
                                                       "callersLogInput, callersLogName"},
                                           FailureCase{"transfer_file_gone_after_the_sort", true,
                                                       expected::escaped(expected::progress),
                                                       "File not found", "lister/run_sequence.cpp",
                                                       "transferFileInput, transferFileName"}),
                         [](const auto& info) { return info.param.name; });

TEST(CallSiteMap, NamesEveryAddressOnce) {
  const std::multimap<std::string, MapLine> map = readMap();
  EXPECT_FALSE(map.empty());
  for (auto entry = map.begin(); entry != map.end(); entry = map.upper_bound(entry->first)) {
    EXPECT_EQ(map.count(entry->first), 1u) << entry->first << " names more than one line";
  }
}

// The listing pass's download step and upload step run the same statements: each statement has
// a line of its own for each step, quoted with the name of the step's table of sites.
TEST(CallSiteMap, EachTransferStepHasItsOwnLineForEveryStatement) {
  const std::multimap<std::string, MapLine> map = readMap();
  const std::regex site(R"((download|upload)Sites(\.\w+) = CallSite::here\(\),)");
  std::map<std::string, std::map<std::string, std::string>> addressOf;  // member -> step -> address
  for (const auto& [address, line] : map) {
    std::smatch parts;
    if (!std::regex_match(line.statement, parts, site)) continue;
    EXPECT_EQ(line.place.substr(0, line.place.rfind(':')), "lister/listing_pass.cpp");
    EXPECT_TRUE(addressOf[parts[2]].emplace(parts[1], address).second)
        << parts[0] << " stands twice";
  }
  EXPECT_EQ(addressOf.size(), 7u) << "statements of a transfer step that can fail";
  for (const auto& [member, steps] : addressOf) {
    ASSERT_EQ(steps.size(), 2u) << member << " has a line for each step";
    EXPECT_NE(steps.at("download"), steps.at("upload")) << member;
  }
}

}  // namespace
}  // namespace kb
