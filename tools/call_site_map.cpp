// call_site_map: writes the map that leads an address of an error report back to the lister's
// statement, the way a linker map leads an address to a symbol. It reads the lister's sources
// and writes, for every line that holds code, the address that the statement's own run-time
// operation called on that line reports, the file and line, and the statement text; then a line
// for each further call, one whose result another operation takes (it reports an address of its
// own column), and for each call of a transfer step (one for each step), naming the call after
// the statement. In address order. The address comes from the run-time base's own locationOf, so
// the map and the report never disagree.
//
// Usage: call_site_map MAP VERSION SOURCE_ROOT SOURCE...
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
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

// The run-time operations whose result another operation of the statement takes: their calls
// keep their column (CallSite::nested), each with an address of its own.
constexpr std::array<std::string_view, 8> nestedOperations{"readField",  "leftText",  "rightText",
                                                           "trimLeft",   "trimRight", "joinText",
                                                           "repeatChar", "toCount"};
// The call that gives a transfer step's call its site, and the steps, in their numbers' order.
constexpr std::string_view stepSiteCall = "stepSite";
constexpr std::array<std::string_view, 2> stepNames{"download step", "upload step"};

bool isNameByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A call found in a source file: the called name, where it stands, and the column that the
// compiler gives the call (the name's first byte with clang, the opening parenthesis with g++).
struct Call {
  std::string name;
  unsigned line = 0;
  unsigned column = 0;
  // The site given as the call's argument by stepSite<step>(), when one is.
  bool stepped = false;
  unsigned siteLine = 0;
  unsigned siteColumn = 0;
};

// Every call of a nested operation and every call given a step's site, in the order their
// parentheses close. Comments, string and character literals are passed over.
std::vector<Call> callsOf(const std::vector<std::string>& lines) {
  std::vector<Call> found;
  std::vector<Call> open;  // the calls whose parenthesis is open, innermost last
  enum class In { code, lineComment, blockComment, text, character } in = In::code;
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const std::string& text = lines[row];
    if (in == In::lineComment) in = In::code;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char byte = text[at];
      const char next = at + 1 < text.size() ? text[at + 1] : '\0';
      if (in == In::blockComment) {
        if (byte == '*' && next == '/') in = In::code, ++at;
        continue;
      }
      if (in == In::text || in == In::character) {
        if (byte == '\\') {
          ++at;
        } else if (byte == (in == In::text ? '"' : '\'')) {
          in = In::code;
        }
        continue;
      }
      if (in == In::lineComment) break;
      if (byte == '/' && next == '/') {
        in = In::lineComment;
        break;
      }
      if (byte == '/' && next == '*') {
        in = In::blockComment;
        ++at;
      } else if (byte == '"') {
        in = In::text;
      } else if (byte == '\'') {
        in = In::character;
      } else if (byte == '(') {
        // The name before the parenthesis, past a template's argument list.
        std::size_t end = at;
        while (end > 0 && text[end - 1] == ' ') --end;
        if (end > 0 && text[end - 1] == '>') {
          int depth = 0;
          while (end > 0) {
            const char c = text[--end];
            if (c == '>') ++depth;
            if (c == '<' && --depth == 0) break;
          }
        }
        std::size_t start = end;
        while (start > 0 && isNameByte(text[start - 1])) --start;
        Call call{text.substr(start, end - start), static_cast<unsigned>(row + 1), 0};
#if defined(__clang__)
        call.column = static_cast<unsigned>(start + 1);
#else
        call.column = static_cast<unsigned>(at + 1);
#endif
        open.push_back(std::move(call));
      } else if (byte == ')' && !open.empty()) {
        Call call = std::move(open.back());
        open.pop_back();
        if (call.name == stepSiteCall) {
          if (!open.empty()) {
            open.back().stepped = true;
            open.back().siteLine = call.line;
            open.back().siteColumn = call.column;
          }
        } else if (call.stepped || std::find(nestedOperations.begin(), nestedOperations.end(),
                                             call.name) != nestedOperations.end()) {
          found.push_back(std::move(call));
        }
      }
    }
  }
  return found;
}

bool readEntries(const std::string& root, const std::string& path, std::vector<MapEntry>& out) {
  std::ifstream source(path);
  if (!source) return false;
  std::vector<std::string> lines;
  for (std::string text; std::getline(source, text);) lines.push_back(std::move(text));
  if (source.bad()) return false;
  const std::string file = relativeTo(root, path);
  const auto placeOf = [&](unsigned line) { return file + ":" + std::to_string(line); };
  for (unsigned line = 1; line <= lines.size(); ++line) {
    std::string code = codeOf(lines[line - 1]);
    if (!mayHoldCall(code)) continue;
    const kb::CodeLocation location = kb::locationOf(kb::CallSite{path.c_str(), line});
    out.push_back({location, placeOf(line), std::move(code)});
  }
  // A further call is named by its operation; where one operation is called more than once on
  // a line, as a join of a join, by its place among them too.
  const std::vector<Call> calls = callsOf(lines);
  std::map<std::pair<unsigned, std::string>, std::vector<unsigned>> columnsOf;
  for (const Call& call : calls) columnsOf[{call.line, call.name}].push_back(call.column);
  for (const Call& call : calls) {
    std::vector<unsigned> columns = columnsOf[{call.line, call.name}];
    std::sort(columns.begin(), columns.end());
    std::string named = call.name;
    if (columns.size() == 2) {
      named += call.column == columns.front() ? " (outer)" : " (inner)";
    } else if (columns.size() > 2) {
      const auto rank = std::find(columns.begin(), columns.end(), call.column) - columns.begin();
      named += " (" + std::to_string(rank + 1) + " of " + std::to_string(columns.size()) + ")";
    }
    const std::string statement = codeOf(lines[call.line - 1]) + "  -- " + named;
    if (!call.stepped) {
      kb::CallSite site{path.c_str(), call.line, static_cast<std::uint16_t>(call.column)};
      out.push_back({kb::locationOf(site), placeOf(call.line), statement});
      continue;
    }
    for (std::size_t step = 0; step < stepNames.size(); ++step) {
      const kb::CallSite site =
          kb::CallSite{path.c_str(), call.siteLine, static_cast<std::uint16_t>(call.siteColumn)}
              .inStep(static_cast<unsigned>(step + 1));
      out.push_back({kb::locationOf(site), placeOf(call.line),
                     statement + ", " + std::string(stepNames[step])});
    }
  }
  return true;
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
      << "# Each line: address, source file and line, the statement on that line; after \"--\"\n"
      << "# the call within the statement, for a call whose result another call takes and for\n"
      << "# each step of a transfer.\n";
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
