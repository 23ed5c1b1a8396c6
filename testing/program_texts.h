// The texts that kb-ud writes, as whole-program tests expect them byte for byte.
#pragma once

#include <string>
#include <vector>

namespace kb::expected {

inline const std::string crlf = "\r\n";
inline const std::string progress = " Reading Callers.log and Sorting Data\r\n";
inline const std::string notice =
    " Done. UPDOWN.LIS is written. Ask for our other utilities for your board.\r\n";
inline const std::string banner = "          Kingbird Upload and Download Lister   \r\n";
inline const std::string separator = std::string(80, '*') + crlf;

// Each text followed by CR LF.
std::string lines(const std::vector<std::string>& texts);

// `text` as a regular expression that matches just it.
std::string escaped(const std::string& text);

// A log of two callers with a transfer each, the transfer file it sorts to, and the list.
extern const std::string sampleLog;
extern const std::string sampleSorted;
extern const std::string sampleList;

// A regular expression for the error report of a numbered error: its line between two line
// ends, with any code location.
std::string report(const std::string& message);

}  // namespace kb::expected
