// QSORT FILE: rewrites FILE with its lines in byte order, each ended by CR LF.
#include <cstdio>

#include "qsort/pending_file.h"
#include "qsort/sort_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("QSORT: usage: QSORT FILE\n", stderr);
    return kb::kSortUsage;
  }
  kb::removePendingFileOnSignals();
  constexpr unsigned kSortThreads = 2;
  return kb::sortFile(argv[1], kSortThreads);
}
