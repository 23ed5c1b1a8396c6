/*
 * Joins an error's report into one string and hands it to the console output in a single call; the
 * code alone decides which parts follow the message.
 */
#include "runtime/program/error_report.h"

#include <cstdint>

#include "runtime/console/console.h"

namespace kb {
namespace {

constexpr std::string_view lineEnd = "\r\n";

// Always four upper-case digits, highest first: 0x01A2 is taken at shifts 12, 8, 4 and 0 and gives
// 01A2, with its leading zero kept.
void appendHex4(std::string& out, std::uint16_t value) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

}  // namespace

std::string errorReport(RunTimeError code, CodeLocation location) {
  std::string report(lineEnd);
  report += messageText(code);
  if (code < firstCodeWithoutIn) report += messageText(message::in);
  if (code < firstStartUpCode) {
    report += messageText(message::module);
    report += reportModuleName;
    report += messageText(message::atAddress);
    appendHex4(report, location.segment);
    report += ':';
    appendHex4(report, location.offset);
  }
  report += lineEnd;
  return report;
}

void writeErrorReport(RunTimeError code, CodeLocation location) {
  writeConsoleOutput(errorReport(code, location));
}

}  // namespace kb
