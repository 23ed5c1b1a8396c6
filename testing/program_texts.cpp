/*
 * Builds the CR LF texts that whole-program tests expect, and regular expressions for those whose
 * code address varies.
 */
#include "testing/program_texts.h"

#include <regex>

namespace kb::expected {

const std::string sampleLog = lines({
    "CALLER #1 Node 1",
    "JOE called at 10:00",
    "   Downloaded C:\\FILES\\A.ZIP at 10:01",
    "CALLER #2 Node 1",
    "AMY called at 11:00",
    "   Uploaded C:\\UP\\B.TXT at 11:05",
});
// AMY comes before JOE here although the log has JOE first.
const std::string sampleSorted =
    lines({"AMY  Uploaded C:\\UP\\B.TXT ", "JOE  Downloaded C:\\FILES\\A.ZIP "});
// Folders are dropped, and the padding lines up both file names.
const std::string sampleList = banner + separator +
                               lines({"AMY", "                Uploaded B.TXT"}) + separator +
                               lines({"JOE", "              Downloaded A.ZIP"});

std::string lines(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += text + crlf;
  return bytes;
}

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // $& stands for the matched character, so A.ZIP becomes A\.ZIP.
  return std::regex_replace(text, special, R"(\$&)");
}

std::string report(const std::string& message) {
  return "\r\n" + escaped(message) + " in module KB-UD    at address [0-9A-F]{4}:[0-9A-F]{4}\r\n";
}

}  // namespace kb::expected
