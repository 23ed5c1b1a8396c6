#include "qsort/line_scan.h"

#include <array>

namespace kb::sorting {

// How many LF bytes the text holds, sixteen bytes at a time: each group is compared with LF at
// once, and a matching byte, which compares as 0xff (-1 in a byte), is counted by subtracting
// it from one of sixteen byte-wide tallies; the tallies are added up before they can overflow.
std::size_t countLineFeeds(std::string_view text) {
  using Group = unsigned char __attribute__((vector_size(16)));
  constexpr Group everyLf = {'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                             '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'};
  constexpr std::size_t groupsPerTally = 255;
  std::size_t count = 0;
  std::size_t at = 0;
  while (at + sizeof(Group) <= text.size()) {
    Group tallies{};
    for (std::size_t groups = 0; groups < groupsPerTally && at + sizeof(Group) <= text.size();
         ++groups, at += sizeof(Group)) {
      Group group;
      std::memcpy(&group, text.data() + at, sizeof group);
      tallies -= static_cast<Group>(group == everyLf);
    }
    for (const unsigned char tally : std::bit_cast<std::array<unsigned char, 16>>(tallies)) {
      count += tally;
    }
  }
  for (; at < text.size(); ++at) count += text[at] == '\n';
  return count;
}

std::size_t linesIn(std::string_view part) {
  if (part.empty()) return 0;
  return countLineFeeds(part) + (part.back() == '\n' ? 0 : 1);
}

std::size_t halfAtLineEnd(std::string_view text) {
  const void* lf = std::memchr(text.data() + text.size() / 2, '\n', text.size() - text.size() / 2);
  return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1
            : text.size();
}

}  // namespace kb::sorting
