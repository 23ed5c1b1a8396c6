// Writes a board's callers log of a given size to standard output, the same bytes for the same
// seed: caller entries with a header line, the caller's "called" line, board events and file
// transfers, every line ended by CR LF. No comma and no double quote appear anywhere, so a
// line-based reader sees the same fields as the lister. Two shapes: "calls" (the default), a
// board's ordinary days, about 30% of the log's bytes becoming transfer records; "transfers", a
// board of file traders, longer calls made mostly of transfers, about half of the log's bytes
// becoming transfer records.
//
// Usage: generate_log SIZE_BYTES SEED [calls|transfers] > CALLERS.LOG
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace kb {
namespace {

// splitmix64: small, fast, and the same sequence for the same seed on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A whole number in [0, bound).
  std::uint32_t below(std::uint32_t bound) {
    return static_cast<std::uint32_t>(((next() >> 32) * bound) >> 32);
  }
  // True `percent` times in a hundred.
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  template <typename Pool>
  std::string_view pick(const Pool& pool) {
    return pool[below(static_cast<std::uint32_t>(pool.size()))];
  }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 48> firstNames = {
    "JOHN",  "MARY",   "DAVID",   "LINDA",  "JAMES",   "SUSAN",  "ROBERT", "KAREN",
    "MIKE",  "LISA",   "WILLIAM", "NANCY",  "RICHARD", "BETTY",  "JOSEPH", "HELEN",
    "TOM",   "SANDRA", "CHARLES", "DONNA",  "DANIEL",  "CAROL",  "PAUL",   "RUTH",
    "MARK",  "SHARON", "GEORGE",  "LAURA",  "STEVEN",  "DEBBIE", "KEVIN",  "AMY",
    "BRIAN", "ANGELA", "ED",      "BRENDA", "RON",     "PAMELA", "JEFF",   "NICOLE",
    "GARY",  "KATHY",  "TIM",     "JANET",  "JASON",   "DIANE",  "LARRY",  "JO"};
constexpr std::array<std::string_view, 48> lastNames = {
    "SMITH",    "JOHNSON",  "WILLIAMS", "BROWN",    "JONES",  "MILLER", "DAVIS",   "GARCIA",
    "WILSON",   "ANDERSON", "TAYLOR",   "THOMAS",   "MOORE",  "MARTIN", "JACKSON", "WHITE",
    "HARRIS",   "CLARK",    "LEWIS",    "ROBINSON", "WALKER", "YOUNG",  "ALLEN",   "KING",
    "WRIGHT",   "SCOTT",    "GREEN",    "BAKER",    "ADAMS",  "NELSON", "HILL",    "CAMPBELL",
    "MITCHELL", "ROBERTS",  "CARTER",   "PHILLIPS", "EVANS",  "TURNER", "TORRES",  "PARKER",
    "COLLINS",  "EDWARDS",  "STEWART",  "MORRIS",   "MURPHY", "COOK",   "ROGERS",  "OBRIEN"};
constexpr std::array<std::string_view, 16> places = {
    "SPRINGFIELD IL", "DAYTON OH", "TULSA OK",  "FRESNO CA", "ALBANY NY", "MESA AZ",
    "RENO NV",        "BOISE ID",  "MACON GA",  "ERIE PA",   "OMAHA NE",  "WACO TX",
    "SALEM OR",       "DOVER DE",  "BANGOR ME", "AKRON OH"};
constexpr std::array<std::string_view, 6> speeds = {"1200",  "2400",  "9600",
                                                    "14400", "16800", "28800"};
constexpr std::array<std::string_view, 12> downloadFolders = {
    "C:\\FILES\\GAMES\\", "C:\\FILES\\UTILS\\", "C:\\FILES\\TEXT\\",  "C:\\FILES\\COMM\\",
    "D:\\PCBOARD\\DL\\",  "D:\\ARCHIVE\\",      "D:\\ARCHIVE\\OLD\\", "C:\\FILES\\GRAPHICS\\",
    "E:\\CDROM\\SHARE\\", "E:\\CDROM\\DEMOS\\", "C:\\FILES\\",        "C:\\FILES\\PROG\\C\\"};
constexpr std::array<std::string_view, 3> uploadFolders = {"D:\\UPLOADS\\", "C:\\UPLOAD\\",
                                                           "D:\\UPLOADS\\NEW\\"};
constexpr std::array<std::string_view, 9> extensions = {".ZIP", ".ARJ", ".LZH", ".EXE", ".TXT",
                                                        ".GIF", ".DOC", ".ARC", ".COM"};
constexpr std::array<std::string_view, 24> stems = {
    "DOOM", "PKZ",    "TELIX", "QMODEM", "WOLF", "NEWS", "TETRIS", "LHA",
    "GIFS", "NORTON", "MENU",  "SCAN",   "DOS",  "VGA",  "KEEN",   "EDIT",
    "LIST", "CHESS",  "TREK",  "BASIC",  "FONT", "BBS",  "DOOR",   "MODEM"};
constexpr std::array<std::string_view, 12> events = {"Read {n} messages in conference {m}",
                                                     "Scanned new files since 12-01-26",
                                                     "Entered message to ALL",
                                                     "Bulletin {m} read",
                                                     "Opened door TRADEWARS",
                                                     "{n} messages uploaded by QWK packet",
                                                     "Caller paged the sysop",
                                                     "Download of {f} aborted by caller",
                                                     "File search for {s}",
                                                     "Security level {n}",
                                                     "Joined conference {m}",
                                                     "Chat with sysop for {m} minutes"};

// Output gathered in a large block and written in big writes.
class Output {
 public:
  void add(std::string_view bytes) { line_.append(bytes); }
  void add(char byte) { line_.push_back(byte); }
  void addNumber(std::uint32_t value) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%u", value);
    line_.append(digits, static_cast<std::size_t>(length));
  }
  void addTwoDigits(std::uint32_t value) {
    line_.push_back(static_cast<char>('0' + value / 10 % 10));
    line_.push_back(static_cast<char>('0' + value % 10));
  }
  // Ends the line being built; it becomes part of the current entry.
  void endLine() { line_.append("\r\n"); }
  std::size_t entrySize() const { return line_.size(); }
  // The entry built so far goes to the block.
  void keepEntry() {
    block_.append(line_);
    written_ += line_.size();
    line_.clear();
    if (block_.size() >= blockSize) flush();
  }
  void dropEntry() { line_.clear(); }
  std::uint64_t written() const { return written_; }
  // Adds one blank before the last line end kept, so the log grows by one byte and reads the
  // same.
  bool widenLastLine() {
    if (block_.size() < 2) return false;
    block_.insert(block_.size() - 2, 1, ' ');
    ++written_;
    return true;
  }
  void flush() {
    std::size_t done = 0;
    while (done < block_.size()) {
      const ssize_t n = ::write(1, block_.data() + done, block_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::perror("generate_log: write");
        std::exit(1);
      }
      done += static_cast<std::size_t>(n);
    }
    block_.clear();
  }

 private:
  static constexpr std::size_t blockSize = 1 << 20;
  std::string line_;
  std::string block_;
  std::uint64_t written_ = 0;
};

struct Clock {
  std::uint32_t minutes = 0;  // of the day
  void advance(std::uint32_t by) { minutes = (minutes + by) % (24 * 60); }
};

void addTime(Output& out, const Clock& clock) {
  out.addTwoDigits(clock.minutes / 60);
  out.add(':');
  out.addTwoDigits(clock.minutes % 60);
}

// A DOS file name: a stem, sometimes a version number, an extension.
void addFileName(Output& out, Random& random) {
  out.add(random.pick(stems));
  if (random.chance(60)) out.addNumber(random.below(300));
  out.add(random.pick(extensions));
}

void addIndent(Output& out, Random& random) {
  if (random.chance(5)) {
    out.add('\t');
  } else {
    out.add("   ");
  }
}

void addEvent(Output& out, Random& random) {
  addIndent(out, random);
  const std::string_view text = random.pick(events);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}') {
      switch (text[i + 1]) {
        case 'n':
          out.addNumber(random.below(200));
          break;
        case 'm':
          out.addNumber(1 + random.below(20));
          break;
        case 'f':
          out.add(random.pick(downloadFolders));
          addFileName(out, random);
          break;
        default:
          out.add(random.pick(stems));
      }
      i += 2;
    } else {
      out.add(text[i]);
    }
  }
  if (random.chance(10)) out.add("  ");  // trailing blanks the reader drops
  out.endLine();
}

void addTransfer(Output& out, Random& random, Clock& clock) {
  clock.advance(random.below(6));
  addIndent(out, random);
  const bool upload = random.chance(20);
  out.add(upload ? "Uploaded " : "Downloaded ");
  out.add(upload ? random.pick(uploadFolders) : random.pick(downloadFolders));
  addFileName(out, random);
  out.add(" at ");
  addTime(out, clock);
  if (random.chance(70)) {
    out.add(" (");
    out.addNumber(1000 + random.below(2000000));
    out.add(" bytes ");
    out.addNumber(100 + random.below(3300));
    out.add(" cps)");
  }
  out.endLine();
}

// How a shape's calls are made: how many lines of events and transfers a call has at most, and
// how many in a hundred of them are transfers.
struct Shape {
  std::uint32_t mostLines;
  std::uint32_t transferPercent;
};
constexpr Shape callsShape{12, 45};
constexpr Shape transfersShape{30, 65};

// One call: header, "called" line, connection, events and transfers, logoff.
void addEntry(Output& out, Random& random, Clock& clock, const Shape& shape) {
  clock.advance(1 + random.below(40));
  out.add("******************** CALLER LOG ENTRY ********************");
  out.endLine();
  // Regular callers call more often: the square of a uniform number favours low indexes.
  const std::uint32_t u = random.below(firstNames.size() * lastNames.size());
  const std::uint32_t caller = static_cast<std::uint32_t>(static_cast<std::uint64_t>(u) * u /
                                                          (firstNames.size() * lastNames.size()));
  out.add(firstNames[caller % firstNames.size()]);
  out.add(' ');
  out.add(lastNames[caller / firstNames.size()]);
  out.add(" called at ");
  addTime(out, clock);
  out.add(" 12-");
  out.addTwoDigits(1 + random.below(28));
  out.add("-26");
  out.endLine();
  out.add("   From ");
  out.add(random.pick(places));
  out.add(" at ");
  out.add(random.pick(speeds));
  out.add(" baud");
  out.endLine();
  const std::uint32_t lines = random.below(shape.mostLines);
  for (std::uint32_t i = 0; i < lines; ++i) {
    if (random.chance(shape.transferPercent)) {
      addTransfer(out, random, clock);
    } else {
      addEvent(out, random);
    }
  }
  out.add("   Time left ");
  out.addNumber(random.below(90));
  out.add(" minutes");
  out.endLine();
  clock.advance(random.below(30));
  out.add(random.chance(90) ? "   Logoff at " : "   Dropped carrier at ");
  addTime(out, clock);
  out.endLine();
  out.endLine();
}

int run(std::uint64_t size, std::uint64_t seed, const Shape& shape) {
  Random random(seed);
  Clock clock;
  Output out;
  while (true) {
    addEntry(out, random, clock, shape);
    if (out.written() + out.entrySize() > size) break;
    out.keepEntry();
  }
  out.dropEntry();
  // The rest is filled with a line of dashes, which holds no field the lister looks for.
  const std::uint64_t rest = size - out.written();
  if (rest >= 2) {
    out.add(std::string(rest - 2, '-'));
    out.endLine();
    out.keepEntry();
  } else if (rest == 1 && !out.widenLastLine()) {
    out.add('-');
    out.keepEntry();
  }
  out.flush();
  return 0;
}

bool parseNumber(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  value = parsed;
  return true;
}

}  // namespace
}  // namespace kb

int main(int argc, char** argv) {
  std::uint64_t size = 0;
  std::uint64_t seed = 0;
  const std::string_view shape = argc == 4 ? argv[3] : "calls";
  if (argc < 3 || argc > 4 || !kb::parseNumber(argv[1], size) || !kb::parseNumber(argv[2], seed) ||
      (shape != "calls" && shape != "transfers")) {
    std::fprintf(stderr, "usage: generate_log SIZE_BYTES SEED [calls|transfers] > CALLERS.LOG\n");
    return 2;
  }
  return kb::run(size, seed, shape == "calls" ? kb::callsShape : kb::transfersShape);
}
