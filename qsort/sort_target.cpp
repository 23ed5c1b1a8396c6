/*
 * Keeps the walk's whole result for the accessors and translates how it ended into the caller's
 * answer.
 */
#include "qsort/sort_target.h"

#include <cerrno>

namespace kb {

SortTarget::Opened SortTarget::open(const std::string& name) {
  walked_ = openWalking(name, FileOpening{.access = O_RDONLY, .regularOnly = true});
  switch (walked_.end) {
    case WalkedFile::End::opened:
      return Opened::file;
    case WalkedFile::End::notRegular:
      return Opened::notRegular;
    case WalkedFile::End::refusedLink:
      return Opened::untrustedLink;
    case WalkedFile::End::failed:
      break;
  }
  // The walk keeps its error as a value; callers expect errno.
  errno = walked_.error;
  return Opened::failed;
}

}  // namespace kb
