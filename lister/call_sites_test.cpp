// Every statement of the lister that calls the run-time base must be told apart in the error
// report: no two lines of the lister's own files may give the same code location.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "runtime/errors/errors.h"

namespace kb {
namespace {

TEST(ListerCallSites, EveryLineHasALocationOfItsOwn) {
  std::map<std::uint16_t, std::string> taken;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KBUD_SOURCE_DIR "/lister")) {
    const std::string name = entry.path().filename().string();
    if (name.find("_test") != std::string::npos) continue;
    ++files;
    std::ifstream source(entry.path());
    const std::string path = entry.path().string();
    unsigned line = 0;
    for (std::string text; std::getline(source, text);) {
      ++line;
      const CodeLocation location = locationOf(CallSite{path.c_str(), line});
      const std::string place = name + ":" + std::to_string(line);
      const auto [where, added] = taken.emplace(location.offset, place);
      EXPECT_TRUE(added) << place << " and " << where->second << " share an offset";
    }
  }
  EXPECT_GT(files, 3);
}

}  // namespace
}  // namespace kb
