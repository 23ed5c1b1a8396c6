// QSORT FILE: rewrites FILE with its lines in byte order, each ended by CR LF. Exactly "--help"
// or "--version", given alone, is answered on standard output instead.
#include <cstdio>
#include <cstring>

#include "qsort/pending_file.h"
#include "qsort/sort_file.h"

namespace {

constexpr const char* helpText =
    "Usage: QSORT FILE\n"
    "Rewrites FILE with its lines in byte order (a stable sort), each ended by CR LF.\n"
    "\n"
    "A line ends at LF; a CR before the LF belongs to the line end. The sorted\n"
    "lines go to a new file beside FILE, unnamed until it is complete, which then\n"
    "takes FILE's place by an exchange of the two names, so FILE is never left\n"
    "half written. A change another program makes to FILE up to that exchange is\n"
    "reported and kept. The new file keeps FILE's owner and group, every permission\n"
    "bit, its extended attributes (ACLs and capabilities) and inode flags, but it\n"
    "is a new file: hard links to FILE are broken, and the other names keep the\n"
    "old content. A FILE that you may not write, whose rights cannot all be kept,\n"
    "that another QSORT is sorting, or that is reached through another user's\n"
    "symbolic link to a file not theirs, is refused and left as it is.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and licence and exit\n"
    "\n"
    "Exit status: 0 when FILE is sorted, 1 when it could not be (the reason on\n"
    "standard error, FILE unchanged), 2 for a wrong use. See QSORT(1).\n";

// The name and version, the copyright and the licence, in the form GNU programs give them.
constexpr const char* versionText = "QSORT (kb-ud) " KBUD_VERSION
                                    "\n"
                                    "Copyright (C) 2026 the kb-ud authors\n"
                                    "License MIT: <https://opensource.org/licenses/MIT>\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(helpText, stdout);
    return kb::sortDone;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(versionText, stdout);
    return kb::sortDone;
  }
  if (argc != 2) {
    std::fputs("QSORT: usage: QSORT FILE\n", stderr);
    return kb::sortUsage;
  }
  kb::removePendingFileOnSignals();
  constexpr unsigned sortThreads = 2;
  return kb::sortFile(argv[1], sortThreads);
}
