// call_site_map: writes the map that leads an address of an error report back to the lister's
// statement, the way a linker map leads an address to a symbol. It reads the lister's sources
// and writes, for every line that holds code, the address that a run-time operation called on
// that line reports, the file and line, and the statement text, in address order. The address
// comes from the run-time base's own locationOf, so the map and the report never disagree.
//
// Usage: call_site_map MAP VERSION SOURCE_ROOT SOURCE...
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/errors/call_site.h"
#include "runtime/errors/errors.h"

namespace {

struct MapEntry {
  kb::CodeLocation location;
  std::string place;      // file relative to the source root, a colon, the line
  std::string statement;  // the line's code, without its indentation
};

// The line without a trailing comment and without blanks at both ends; a "//" inside a string
// or character literal does not start a comment.
std::string codeOf(std::string_view line) {
  char quote = 0;
  std::size_t end = line.size();
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char byte = line[i];
    if (quote != 0) {
      if (byte == '\\') {
        ++i;
      } else if (byte == quote) {
        quote = 0;
      }
    } else if (byte == '"' || byte == '\'') {
      quote = byte;
    } else if (byte == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      end = i;
      break;
    }
  }
  line = line.substr(0, end);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return std::string(line);
}

// A line can hold a call when it has code beyond braces and punctuation and opens neither a
// preprocessor line nor a namespace.
bool mayHoldCall(const std::string& code) {
  if (code.empty() || code.front() == '#' || code.starts_with("namespace")) return false;
  return std::any_of(code.begin(), code.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string hex4(unsigned value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", value & 0xFFFFu);
  return digits;
}

std::string relativeTo(const std::string& root, const std::string& path) {
  const std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// The name that a line opening a braced initializer gives it ("downloadSites" of
// "constexpr TransferSites downloadSites{"): the word before the brace, after a type. Empty for
// any other line (a block opened by "if (...) {", "else {" or "do {").
std::string initializedName(const std::string& code) {
  if (code.empty() || code.back() != '{' || code.front() == '}') return {};
  std::size_t end = code.size() - 1;
  while (end > 0 && code[end - 1] == ' ') --end;
  std::size_t start = end;
  while (start > 0 &&
         (std::isalnum(static_cast<unsigned char>(code[start - 1])) || code[start - 1] == '_')) {
    --start;
  }
  if (start == 0 || code[start - 1] != ' ') return {};
  return code.substr(start, end - start);
}

bool readEntries(const std::string& root, const std::string& path, std::vector<MapEntry>& out) {
  std::ifstream source(path);
  if (!source) return false;
  unsigned line = 0;
  // A member of a table of sites, such as ".separator = CallSite::here(),", is quoted with the
  // table's name, so that the map says which table (which step) the line belongs to.
  std::string table;
  for (std::string text; std::getline(source, text);) {
    ++line;
    std::string code = codeOf(text);
    if (code.starts_with('}')) table.clear();
    if (const std::string opened = initializedName(code); !opened.empty()) table = opened;
    if (!mayHoldCall(code)) continue;
    if (code.starts_with('.') && !table.empty()) code = table + code;
    const kb::CodeLocation location = kb::locationOf(kb::CallSite{path.c_str(), line});
    out.push_back({location, relativeTo(root, path) + ":" + std::to_string(line), std::move(code)});
  }
  return !source.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: call_site_map MAP VERSION SOURCE_ROOT SOURCE...\n", stderr);
    return 2;
  }
  const std::string mapName = argv[1];
  const std::string version = argv[2];
  const std::string root = argv[3];
  std::vector<MapEntry> entries;
  for (int i = 4; i < argc; ++i) {
    if (!readEntries(root, argv[i], entries)) {
      std::fprintf(stderr, "call_site_map: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const MapEntry& a, const MapEntry& b) {
    return a.location.offset < b.location.offset;
  });

  std::ofstream map(mapName, std::ios::binary | std::ios::trunc);
  map << "# kb-ud " << version << ": the call-site map.\n"
      << "# An error report such as \"File not found in module KB-UD    at address 0E6B:F95A\"\n"
      << "# names the statement of the lister that failed. Find its address here:\n"
      << "#   grep 0E6B:F95A kb-ud.map\n"
      << "# Each line: address, source file and line, the statement on that line.\n";
  for (const MapEntry& entry : entries) {
    map << hex4(entry.location.segment) << ':' << hex4(entry.location.offset) << "  " << entry.place
        << "  " << entry.statement << '\n';
  }
  map.close();
  if (!map) {
    std::fprintf(stderr, "call_site_map: cannot write %s\n", mapName.c_str());
    return 1;
  }
  return 0;
}
