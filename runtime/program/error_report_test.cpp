/*
 * Checks the report byte for byte and the message texts by code, in two tables. The first goes
 * through errorReport and the second through messageText alone, so a failure only in the first
 * points to the way the parts are joined. Nothing is written to the console.
 */
#include "runtime/program/error_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors/errors.h"

namespace kb {
namespace {

TEST(ErrorReport, BytesOfTheReport) {
  struct Case {
    RunTimeError code;
    CodeLocation location;
    std::string report;
  };
  // The rows reach both limits: 0x9000 has every part, 0x9400 loses " in ", and from 0x9800 the
  // location is left out. The four blanks after KB-UD are the three that pad the name and the one
  // that begins " at address ".
  const std::vector<Case> cases{
      {53, {0x0E6B, 0x01A2}, "\r\nFile not found in module KB-UD    at address 0E6B:01A2\r\n"},
      {61, {0x000A, 0xBEEF}, "\r\nDisk full in module KB-UD    at address 000A:BEEF\r\n"},
      {1, {0x0E6B, 0x0001}, "\r\nUnprintable error in module KB-UD    at address 0E6B:0001\r\n"},
      {8, {0x0E6B, 0x0000}, "\r\nUnprintable error in module KB-UD    at address 0E6B:0000\r\n"},
      {12, {0xFFFF, 0xFFFF}, "\r\nUnprintable error in module KB-UD    at address FFFF:FFFF\r\n"},
      {0x4242,
       {0x0E6B, 0x1234},
       "\r\nUnprintable error in module KB-UD    at address 0E6B:1234\r\n"},
      {0x9000,
       {0x0E6B, 0x0010},
       "\r\nString space corrupt in module KB-UD    at address 0E6B:0010\r\n"},
      // From 0x9400 the location stands without " in ".
      {0x9400, {0x0E6B, 0x0010}, "\r\nUnprintable errormodule KB-UD    at address 0E6B:0010\r\n"},
      {0x9800, {0x0E6B, 0x0010}, "\r\nRequires DOS 2.10 or later\r\n"},
      {0x9803, {0x0E6B, 0x0010}, "\r\nDOS memory-arena error\r\n"},
      {0x9804, {0x0E6B, 0x0010}, "\r\nFar heap corrupt\r\n"},
      {0xFFFF, {0x0E6B, 0x0010}, "\r\nUnprintable error\r\n"},
  };
  for (const Case& c : cases) {
    // A failing row is named in hexadecimal, so code 53 shows as 35.
    EXPECT_EQ(errorReport(c.code, c.location), c.report) << std::hex << c.code;
  }
}

TEST(ErrorReport, MessageTable) {
  struct Case {
    RunTimeError code;
    std::string text;
  };
  // A gap between known codes gives the general text too, as 0x8009 does between 0x8008 and
  // 0x800B. The parts of the report carry their own blanks, because errorReport adds none when it
  // joins them.
  const std::vector<Case> cases{
      {5, "Illegal function call"},
      {6, "Overflow"},
      {11, "Division by zero"},
      {14, "Out of string space"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {255, "Unprintable error"},
      {0, "Unprintable error"},
      {3, "Unprintable error"},
      {0x1035, "File not found"},
      {0x8007, "Hit any key to return to system"},
      {0x8008, " in "},
      {0x800B, "module "},
      {0x800C, " at address "},
      {0x8009, "Unprintable error"},
      {0x9000, "String space corrupt"},
      {0x9801, "Unprintable error"},
  };
  for (const Case& c : cases) EXPECT_EQ(messageText(c.code), c.text) << std::hex << c.code;
}

}  // namespace
}  // namespace kb
