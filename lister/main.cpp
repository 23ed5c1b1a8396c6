// kb-ud: lists the uploads and downloads of a board's callers log, grouped by caller. It is run
// in the board's folder and reads no arguments, except that exactly "--help" or "--version",
// given alone, is answered on standard output before anything of the run starts.
#include <cstdio>
#include <cstring>

#include "lister/run_sequence.h"
#include "lister/statement_words.h"
#include "runtime/program/program.h"

namespace {

constexpr const char* helpText =
    "Usage: kb-ud\n"
    "Lists the uploads and downloads of a board's callers log, grouped by caller.\n"
    "\n"
    "Run in the board's folder, kb-ud reads CALLERS.LOG, writes every upload and\n"
    "download with its caller to KBD, runs \"QSORT KBD \" through the command\n"
    "interpreter (COMSPEC, else /bin/sh), and writes the report UPDOWN.LIS. It asks\n"
    "nothing and reads no arguments; the exit status is always 0, and a failure is\n"
    "reported on standard output.\n"
    "\n"
    "Given alone, these are answered instead (other arguments are ignored):\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and licence and exit\n"
    "\n"
    "QSORT is found on PATH, after which the folder of kb-ud itself is searched;\n"
    "the board's folder is not searched. See kb-ud(1).\n";

// The name and version, the copyright and the licence, in the form GNU programs give them.
constexpr const char* versionText = "kb-ud " KBUD_VERSION
                                    "\n"
                                    "Copyright (C) 2026 the kb-ud authors\n"
                                    "License MIT: <https://opensource.org/licenses/MIT>\n";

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
  kb::useStatementWords(kb::listerStatementWords);
  return kb::startProgram(kb::runSequence);
}
