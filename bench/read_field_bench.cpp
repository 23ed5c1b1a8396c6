// readField over callers-log text: from an in-memory file (the field logic alone) and from a
// real file (read as the channels read a regular file, many blocks per system call), each field
// placed in a slot as the lister does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <string>

#include "runtime/files/text_file.h"
#include "runtime/program/run_time_records.h"
#include "runtime/system/system.h"
#include "runtime/text/text.h"
#include "testing/fake_system.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

// About `size` bytes of callers-log lines, CR LF ended.
std::string logText(std::size_t size) {
  static constexpr std::array<const char*, 8> lines = {
      "******************** CALLER LOG ENTRY ********************",
      "JOHN SMITH called at 12:03 12-22-26",
      "   From SPRINGFIELD IL at 14400 baud",
      "   Read 12 messages in conference 3",
      "   Downloaded C:\\FILES\\GAMES\\DOOM.ZIP at 12:05 (1234567 bytes 2400 cps)",
      "\tUploaded D:\\UPLOADS\\NEWS.TXT at 12:09  ",
      "   Logoff at 12:30",
      ""};
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += lines[i % lines.size()];
    text += "\r\n";
  }
  return text;
}

constexpr std::size_t logSize = 1 << 20;

using Slots = std::array<Text, 1000>;

// Reads every field of the file into a ring of slots, as the passes do.
std::size_t readAllFields(const Text& name, Slots& slots) {
  std::size_t fields = 0;
  openForInput(1, name);
  while (!atEnd(1)) {
    assign(slots[fields % slots.size()], readField(1));
    ++fields;
  }
  closeChannel(1);
  return fields;
}

void readFieldInMemory(benchmark::State& state) {
  resetRunTimeRecords();
  FakeSystem fake;
  fake.addFile("CALLERS.LOG", logText(logSize));
  const SystemOverride inForce(fake);
  const Text name = Text::constant("CALLERS.LOG");
  Slots slots;
  std::size_t fields = 0;
  for (auto _ : state) fields += readAllFields(name, slots);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * logSize));
  state.SetItemsProcessed(static_cast<std::int64_t>(fields));
}
BENCHMARK(readFieldInMemory)->Unit(benchmark::kMillisecond);

void readFieldFromFile(benchmark::State& state) {
  resetRunTimeRecords();
  const TempFolder folder;
  folder.write("CALLERS.LOG", logText(logSize));
  const Text name(folder.pathOf("CALLERS.LOG"));
  Slots slots;
  std::size_t fields = 0;
  for (auto _ : state) fields += readAllFields(name, slots);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * logSize));
  state.SetItemsProcessed(static_cast<std::int64_t>(fields));
}
BENCHMARK(readFieldFromFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kb
