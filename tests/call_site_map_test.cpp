// The call-site map that the build writes leads the address of a real error report back to the
// statement that failed, and names each address once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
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

// The listing pass's download step and upload step run the same statements: each call of a
// step has a line of its own for each step, at the statement, named with the step.
TEST(CallSiteMap, EachTransferStepHasItsOwnLineForEveryCall) {
  const std::multimap<std::string, MapLine> map = readMap();
  const std::regex stepCall(R"((.+  -- \w+), (download|upload) step)");
  // place and call -> step -> address
  std::map<std::string, std::map<std::string, std::string>> addressOf;
  for (const auto& [address, line] : map) {
    std::smatch parts;
    if (!std::regex_match(line.statement, parts, stepCall)) continue;
    EXPECT_EQ(line.place.substr(0, line.place.rfind(':')), "lister/listing_pass.cpp");
    EXPECT_EQ(parts[1].str().substr(0, parts[1].str().find("  -- ")), sourceLine(line.place))
        << "the line quotes its statement";
    EXPECT_TRUE(addressOf[line.place + " " + parts[1].str()].emplace(parts[2], address).second)
        << line.statement << " stands twice";
  }
  EXPECT_FALSE(addressOf.empty());
  for (const auto& [call, steps] : addressOf) {
    ASSERT_EQ(steps.size(), 2u) << call << " has a line for each step";
    EXPECT_NE(steps.at("download"), steps.at("upload")) << call;
  }
  // The separator line's two calls, the repeat and the write, among them.
  EXPECT_EQ(std::count_if(addressOf.begin(), addressOf.end(),
                          [](const auto& entry) {
                            return entry.first.find("repeatChar(separatorLength") !=
                                       std::string::npos &&
                                   (entry.first.ends_with("-- repeatChar") ||
                                    entry.first.ends_with("-- writeLine"));
                          }),
            2);
}

// A statement of two or more calls has a line for each call beside the line of the statement,
// each call named: the two joins of the extraction pass's record, the two trims of the listing
// pass's record.
TEST(CallSiteMap, EachCallOfAStatementHasALineOfItsOwn) {
  const std::multimap<std::string, MapLine> map = readMap();
  struct Statement {
    std::string piece;               // of the statement
    std::vector<std::string> calls;  // named after "-- "
  };
  const std::vector<Statement> statements{
      {"assign(current, joinText(joinText(values.callerName, separator), values.transferText));",
       {"joinText (outer)", "joinText (inner)"}},
      {"assign(current, trimLeft(trimRight(current)));", {"trimLeft", "trimRight"}},
      {"assign(field, readField(callersLogInput));", {"readField"}},
  };
  for (const Statement& statement : statements) {
    std::set<std::string> addresses;
    for (const auto& [address, line] : map) {
      if (line.statement == statement.piece) addresses.insert(address);
    }
    EXPECT_EQ(addresses.size(), 1u) << statement.piece << ": the statement's own line";
    for (const std::string& call : statement.calls) {
      int lines = 0;
      for (const auto& [address, line] : map) {
        if (line.statement != statement.piece + "  -- " + call) continue;
        ++lines;
        EXPECT_TRUE(addresses.insert(address).second) << address << " " << line.statement;
      }
      EXPECT_EQ(lines, 1) << statement.piece << " -- " << call;
    }
  }
}

}  // namespace
}  // namespace kb
