// The text store's place/release cycle under the string work of the two passes: a field placed
// in a slot, cut before a marker, joined to a name, trimmed and cut again, the old texts
// released as the new ones take their place.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "runtime/program/run_time_records.h"
#include "runtime/text/text.h"
#include "runtime/text/text_search.h"

namespace kb {
namespace {

const std::array<std::string, 4> fieldBytes = {
    "Downloaded C:\\FILES\\GAMES\\DOOM.ZIP at 12:05 (1234567 bytes 2400 cps)",
    "Read 12 messages in conference 3", "Uploaded D:\\UPLOADS\\NEWS.TXT at 12:09",
    "JOHN SMITH called at 12:03 12-22-26"};

// The extraction pass's work on one field: slot, cut before " at", join to the caller name.
void extractionCycle(benchmark::State& state) {
  resetRunTimeRecords();
  std::array<Text, 1000> slots;
  const Text name(std::string("JOHN SMITH "));
  const Text blank = Text::constant(" ");
  const Text at = Text::constant(" at");
  Text scratch;
  std::size_t slot = 0;
  for (auto _ : state) {
    Text& current = slots[slot];
    assign(current, Text(fieldBytes[slot % fieldBytes.size()]));
    assign(scratch, current);
    assign(current, joinText(joinText(name, blank), leftText(scratch, findText(scratch, at))));
    benchmark::DoNotOptimize(current.bytes().data());
    slot = (slot + 1) % slots.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(extractionCycle);

// The listing pass's work on one record: trim, cut the name, cut the file name after the keyword.
void listingCycle(benchmark::State& state) {
  resetRunTimeRecords();
  std::array<Text, 1000> slots;
  const Text record(std::string("  JOHN SMITH  Downloaded C:\\FILES\\GAMES\\DOOM.ZIP  "));
  const Text keyword = Text::constant("Downloaded");
  Text caller;
  std::size_t slot = 0;
  for (auto _ : state) {
    Text& current = slots[slot];
    assign(current, record);
    assign(current, trimLeft(trimRight(current)));
    const Count position = findText(current, keyword);
    assign(caller, trimLeft(trimRight(leftText(current, static_cast<Count>(position - 3)))));
    assign(current, rightText(current, static_cast<Count>(textLength(current) - position - 10)));
    benchmark::DoNotOptimize(caller.bytes().data());
    slot = (slot + 1) % slots.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(listingCycle);

// The searches of the two passes: each keyword sought in each kind of field and record.
void keywordSearch(benchmark::State& state) {
  resetRunTimeRecords();
  std::array<Text, 5> subjects;
  for (std::size_t i = 0; i < fieldBytes.size(); ++i) subjects[i] = Text(fieldBytes[i]);
  subjects[4] = Text(std::string("JOHN SMITH            Downloaded C:\\FILES\\GAMES\\DOOM.ZIP"));
  const std::array<Text, 6> keywords = {Text::constant("CALLER"),       Text::constant(" called"),
                                        Text::constant("Uploaded"),     Text::constant(" at"),
                                        Text::constant("  Downloaded"), Text::constant("\\")};
  for (auto _ : state) {
    int found = 0;
    for (const Text& subject : subjects) {
      for (const Text& keyword : keywords) found += findText(subject, keyword);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * subjects.size() * keywords.size()));
}
BENCHMARK(keywordSearch);

}  // namespace
}  // namespace kb
