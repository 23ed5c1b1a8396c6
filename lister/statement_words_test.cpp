// Every call of a run-time operation in the lister has its statement's words: a statement added
// without them, or words left behind when the code moves, fails here.
#include "lister/statement_words.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace kb {
namespace {

// The lines of a source file of the lister, by number from 1.
std::vector<std::string> sourceLines(const std::string& file) {
  std::ifstream source(std::string(KBUD_SOURCE_DIR) + "/lister/" + file);
  std::vector<std::string> lines{""};
  for (std::string line; std::getline(source, line);) lines.push_back(line);
  return lines;
}

std::string withoutIndentation(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : line.substr(start);
}

struct MapCall {
  std::string file;  // without its folder
  unsigned line;
  std::string statement;
};

// The lines of the call-site map that name a call: each further call and each step's call
// (named after "--"), and each line whose statement calls an operation of the run-time base.
std::vector<MapCall> mapCalls() {
  const std::regex entry(R"([0-9A-F]{4}:[0-9A-F]{4}  lister/(\S+):([0-9]+)  (.+))");
  const std::regex call(
      R"(\b(assign|writeLine|openFile|openForInput|openForOutput|closeChannel|closeAll|atEnd|)"
      R"(findText|readField|leftText|rightText|trimLeft|trimRight|joinText|repeatChar|toCount|)"
      R"(clearScreen|locate|printLine|runCommand|endProgram)\()");
  std::ifstream map(KBUD_MAP_FILE);
  std::vector<MapCall> calls;
  for (std::string line; std::getline(map, line);) {
    std::smatch parts;
    if (!std::regex_match(line, parts, entry)) continue;
    const std::string statement = parts[3];
    if (statement.find("  -- ") == std::string::npos && !std::regex_search(statement, call)) {
      continue;
    }
    calls.push_back({parts[1], static_cast<unsigned>(std::stoul(parts[2])), statement});
  }
  return calls;
}

TEST(StatementWords, EveryCallInTheMapHasItsStatementsWords) {
  const std::vector<MapCall> calls = mapCalls();
  ASSERT_FALSE(calls.empty());
  for (const MapCall& call : calls) {
    const std::string path = "lister/" + call.file;
    const std::optional<StatementWords> words =
        listerStatementWords(CallSite{path.c_str(), call.line});
    ASSERT_TRUE(words) << call.file << ":" << call.line << " " << call.statement << " has no words";
    EXPECT_FALSE(words->doing.empty()) << call.file << ":" << call.line;
  }
}

// Each entry stands where its statement stands, whole: its first line begins as the entry says,
// its last line ends the statement, no two entries share a line, and each holds a call.
TEST(StatementWords, EveryEntryCoversItsWholeStatementAndHoldsACall) {
  std::map<std::string, std::vector<std::string>> sources;
  std::map<std::string, std::map<unsigned, int>> covered;  // file -> line -> entries
  for (const ListerStatement& statement : listerStatements()) {
    const std::string file(statement.file);
    if (!sources.contains(file)) sources[file] = sourceLines(file);
    const std::vector<std::string>& lines = sources[file];
    const std::string place = file + ":" + std::to_string(statement.firstLine);
    ASSERT_LE(statement.firstLine, statement.lastLine) << place;
    ASSERT_LT(statement.lastLine, lines.size()) << place;
    EXPECT_TRUE(withoutIndentation(lines[statement.firstLine]).starts_with(statement.code))
        << place << " is " << lines[statement.firstLine] << ", not " << statement.code;
    const std::string& last = lines[statement.lastLine];
    EXPECT_TRUE(last.ends_with(";") || last.ends_with("{") || last.ends_with(");"))
        << place << ": the statement goes on after line " << statement.lastLine;
    for (unsigned line = statement.firstLine; line <= statement.lastLine; ++line) {
      EXPECT_EQ(++covered[file][line], 1) << file << ":" << line << " has two entries";
    }
  }
  std::map<std::string, std::map<unsigned, bool>> called;
  for (const MapCall& call : mapCalls()) called[call.file][call.line] = true;
  for (const ListerStatement& statement : listerStatements()) {
    bool holdsACall = false;
    for (unsigned line = statement.firstLine; line <= statement.lastLine; ++line) {
      holdsACall = holdsACall || called[std::string(statement.file)][line];
    }
    EXPECT_TRUE(holdsACall) << statement.file << ":" << statement.firstLine << " calls nothing";
  }
}

}  // namespace
}  // namespace kb
