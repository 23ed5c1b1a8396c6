// Runs the whole job on an arbitrary callers log in an in-memory board folder, with the sort
// done in memory in place of the sort program, and checks the shape of what the run leaves:
// either one report of an error an odd log can cause, or a transfer list whose every line is a
// banner, a heading or a transfer line, with one transfer line per transfer field of the sorted
// transfer file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lister/run_sequence.h"
#include "qsort/line_sort.h"
#include "runtime/errors/errors.h"
#include "runtime/files/text_file.h"
#include "runtime/program/program.h"
#include "runtime/program/run_time_records.h"
#include "runtime/system/system.h"
#include "runtime/text/text.h"
#include "testing/fake_system.h"
#include "testing/program_texts.h"

namespace kb {
namespace {

const std::string& crlf = expected::crlf;
const std::string& progressLine = expected::progress;
const std::string& noticeLine = expected::notice;
const std::string bannerLine = "          Kingbird Upload and Download Lister   ";
const std::string separatorLine(80, '*');
const std::string downloadPrefix = "              Downloaded ";
const std::string uploadPrefix = "                Uploaded ";
const std::string reportMiddle = " in module KB-UD    at address ";

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "whole_run_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

void require(bool holds, const char* what, const std::string& detail = {}) {
  if (!holds) fail(what, detail);
}

// The lines of a file written line by line: each ends in CR LF. False when the bytes do not
// end so.
bool splitLines(std::string_view bytes, std::vector<std::string>& lines) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find(crlf);
    if (end == std::string_view::npos) return false;
    lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + crlf.size());
  }
  return true;
}

// The lines as the sort sees them: a line ends at LF, and a CR right before the LF is part of
// the line end.
std::vector<std::string> sortLines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    if (end > 0 && bytes[end - 1] == '\r' && end < bytes.size()) --end;
    lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(next);
  }
  return lines;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The code of the error report that `output` is, when it is one report of a code an arbitrary
// log may cause; 0 otherwise.
RunTimeError expectedReport(std::string_view output) {
  for (const RunTimeError code :
       {error::inputPastEndOfFile, error::outOfStringSpace, error::illegalFunctionCall}) {
    const std::string head = crlf + std::string(messageText(code)) + reportMiddle;
    // "SSSS:OOOO" and the line end follow.
    if (output.size() == head.size() + 9 + crlf.size() && output.starts_with(head) &&
        output.ends_with(crlf) && output[head.size() + 4] == ':') {
      return code;
    }
  }
  return 0;
}

// True when the log's first line end is an LF with no CR before it.
bool firstLineEndIsLfAlone(std::string_view log) {
  const std::size_t end = log.find('\n');
  return end != std::string_view::npos && (end == 0 || log[end - 1] != '\r');
}

// How many fields of the sorted transfer file the listing pass takes as a transfer, read the
// way the listing pass reads them.
std::size_t transferFields() {
  resetRunTimeRecords();
  constexpr int number = 9;
  openForInput(number, Text::constant("KBD"));
  std::size_t count = 0;
  while (!atEnd(number)) {
    const Text field = readField(number);
    if (contains(field.bytes(), "Downloaded") || contains(field.bytes(), "Uploaded")) ++count;
  }
  closeAll();
  return count;
}

void checkTransferList(const std::string& list, std::size_t expectedTransfers) {
  std::vector<std::string> lines;
  require(splitLines(list, lines), "UPDOWN.LIS does not end in CR LF");
  require(!lines.empty() && lines[0] == bannerLine, "UPDOWN.LIS does not start with the banner");
  std::size_t transfers = 0;
  bool headed = false;
  std::string lastHeading;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == separatorLine) {
      require(i + 2 < lines.size(), "a heading not followed by a transfer line");
      const std::string& name = lines[i + 1];
      require(!headed || name != lastHeading, "a heading repeats the last heading's name", name);
      require(name.empty() || (name.front() != ' ' && name.back() != ' '),
              "a heading name with blanks at its ends", name);
      headed = true;
      lastHeading = name;
      ++i;
      const std::string& next = lines[i + 1];
      require(next.starts_with(downloadPrefix) || next.starts_with(uploadPrefix),
              "a heading not followed by a transfer line", next);
      continue;
    }
    const bool download = line.starts_with(downloadPrefix);
    const bool upload = line.starts_with(uploadPrefix);
    require(download || upload, "a line that is no banner, heading or transfer", line);
    require(headed, "a transfer before the first heading", line);
    const std::string fileName = line.substr((download ? downloadPrefix : uploadPrefix).size());
    require(!contains(fileName, "\\"), "a listed file name keeps a backslash", line);
    ++transfers;
  }
  require(transfers == expectedTransfers, "transfer lines and transfer fields differ",
          std::to_string(transfers) + " vs " + std::to_string(expectedTransfers));
}

void runOnLog(const std::string& log) {
  FakeSystem fake;
  const SystemOverride inForce(fake);
  fake.addFile("/board/CALLERS.LOG", log);
  int sorts = 0;
  fake.onSpawn = [&fake, &sorts](const std::vector<std::string>&) {
    ++sorts;
    fake.addFile("/board/KBD", sortedLines(fake.fileBytes("/board/KBD")));
    return 0;
  };
  require(startProgram(runSequence) == 0, "startProgram gave a code other than 0");
  require(fake.exited, "the run did not end");
  const bool lfAlone = firstLineEndIsLfAlone(log);
  // An error's line in words may stand before it; the LF-only line is the one that names how to
  // convert the log.
  const bool lfTold = contains(fake.standardError, "ends its lines with LF alone");
  require(lfTold == lfAlone, "LF line ends told other than when they are", fake.standardError);
  require(fake.openDescriptors().empty(), "a descriptor left open");
  require(!fake.closedTwice(), "a descriptor closed twice");
  require(fake.fileBytes("/board/CALLERS.LOG") == log, "the callers log was changed");

  const std::string& output = fake.standardOutput;
  require(output.starts_with(progressLine), "no progress message first", output);
  const std::string_view rest = std::string_view(output).substr(progressLine.size());
  if (rest != noticeLine) {
    const RunTimeError reported = expectedReport(rest);
    require(reported != 0, "an unexpected report", std::string(rest));
    require(fake.exitCode == reported, "the status is not the report's number");
    return;
  }
  require(fake.exitCode == (lfAlone ? 1 : 0), "the status of a normal end is wrong",
          std::to_string(fake.exitCode));
  require(sorts == 1, "the sort ran other than once");

  const std::string transfers = fake.fileBytes("/board/KBD");
  std::vector<std::string> records;
  require(splitLines(transfers, records), "KBD does not end in CR LF");
  const std::vector<std::string> sortView = sortLines(transfers);
  require(std::is_sorted(sortView.begin(), sortView.end()), "KBD is not sorted");

  checkTransferList(fake.fileBytes("/board/UPDOWN.LIS"), transferFields());
  resetRunTimeRecords();
}

}  // namespace
}  // namespace kb

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kb::runOnLog(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
