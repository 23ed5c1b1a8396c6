// What the pass tests share: a run of one pass between two real files in a temporary folder,
// with the error it stopped with, if any.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "lister/working_values.h"
#include "runtime/errors/errors.h"
#include "runtime/files/text_file.h"
#include "testing/temp_folder.h"

namespace kb::testing_support {

struct PassRun {
  std::string output;                   // the output file's bytes after every file was closed
  std::optional<RunTimeError> stopped;  // the error the pass stopped with
};

// Writes `inputBytes` to the folder's file "in" and opens it for reading under `inputNumber`,
// opens the file "out" for writing under `outputNumber` (an old "out" is replaced), lets `prepare`
// write what comes before the pass, runs the pass, closes every channel (as program end does after
// an error too) and returns what the output file holds.
inline PassRun runPassOnFiles(const TempFolder& folder, const std::string& inputBytes,
                              int inputNumber, int outputNumber,
                              const std::function<void(WorkingValues&)>& pass,
                              const std::function<void(WorkingValues&)>& prepare = {}) {
  const std::string inputPath = folder.pathOf("in");
  const std::string outputPath = folder.pathOf("out");
  folder.write("in", inputBytes);
  PassRun run;
  {
    auto values = std::make_unique<WorkingValues>();
    try {
      openForInput(inputNumber, Text(inputPath));
      openForOutput(outputNumber, Text(outputPath));
      if (prepare) prepare(*values);
      pass(*values);
    } catch (const ErrorStop& stop) {
      run.stopped = stop.code;
    }
    closeAll();
  }
  run.output = folder.read("out");
  return run;
}

// Shows CR, LF and other control bytes, so a failing comparison says where the bytes differ.
inline std::string visible(const std::string& bytes) {
  std::ostringstream out;
  for (const unsigned char byte : bytes) {
    if (byte == '\r') {
      out << "<CR>";
    } else if (byte == '\n') {
      out << "<LF>\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      out << "<" << std::hex << int{byte} << std::dec << ">";
    } else {
      out << byte;
    }
  }
  return out.str();
}

}  // namespace kb::testing_support
