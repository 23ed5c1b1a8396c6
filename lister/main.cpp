// kb-ud: lists the uploads and downloads of a board's callers log, grouped by caller. It is run
// in the board's folder and takes no arguments: exactly "--help" or "--version", given alone, is
// answered on standard output, and anything else is refused before anything of the run starts.
#include <cstdio>
#include <cstring>

#include "lister/run_sequence.h"
#include "runtime/program/program.h"

namespace {

constexpr const char* helpText =
    "Usage: kb-ud\n"
    "Lists the uploads and downloads of a board's callers log, grouped by caller.\n"
    "\n"
    "Run in the board's folder, kb-ud reads CALLERS.LOG, writes every upload and\n"
    "download with its caller to KBD, runs \"QSORT KBD \" through the command\n"
    "interpreter (COMSPEC, else /bin/sh), and writes the report UPDOWN.LIS. It asks\n"
    "nothing and takes no arguments. A failure is reported on standard output and\n"
    "told on standard error, after the screen is given back.\n"
    "\n"
    "Given alone, these are answered instead (any other argument is refused):\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and licence and exit\n"
    "\n"
    "Exit status:\n"
    "  0        the report is written and the sort worked\n"
    "  1        the report is written, but the sort failed (the report is then in the\n"
    "           order of the log) or CALLERS.LOG ends its lines with LF alone\n"
    "  2        an argument was refused; nothing was read or written\n"
    "  5 to 76  the number of the error that the report names (53: File not found)\n"
    "\n"
    "QSORT is found on PATH, after which the folder of kb-ud itself is searched;\n"
    "the board's folder is not searched. See kb-ud(1).\n";

// The name and version, the copyright and the licence, in the form GNU programs give them.
constexpr const char* versionText = "kb-ud " KBUD_VERSION
                                    "\n"
                                    "Copyright (C) 2026 the kb-ud authors\n"
                                    "License MIT: <https://opensource.org/licenses/MIT>\n";

// The status of a refused argument, as GNU programs give it for a wrong use.
constexpr int usageErrorStatus = 2;

// What the sort's failure is told with: the list is then in the order of the log.
constexpr kb::CommandWords sortWords{"the sort command",
                                     "UPDOWN.LIS lists the transfers in the order of the log"};

bool answeredAlone(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "--version") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(helpText, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(versionText, stdout);
    return 0;
  }
  if (argc > 1) {
    // An option that would be answered alone is not the stray one: what follows it is.
    const char* const unexpected = answeredAlone(argv[1]) ? argv[2] : argv[1];
    std::fprintf(stderr,
                 "kb-ud: unexpected argument '%s': kb-ud takes no arguments and works in the "
                 "current folder (see kb-ud --help)\n",
                 unexpected);
    return usageErrorStatus;
  }
  return kb::startProgram(kb::runSequence, sortWords);
}
