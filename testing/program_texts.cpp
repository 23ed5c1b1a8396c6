#include "testing/program_texts.h"

#include <regex>

namespace kb::expected {

std::string lines(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += text + crlf;
  return bytes;
}

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::string report(const std::string& message) {
  return "\r\n" + escaped(message) + " in module KB-UD    at address [0-9A-F]{4}:[0-9A-F]{4}\r\n";
}

}  // namespace kb::expected
