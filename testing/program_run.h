// Runs a built program as a user would, for whole-program tests: in a folder of its own, in a
// session of its own (so it never draws on the terminal of whoever runs the tests), standard
// input from /dev/null, standard output and error captured, within a time limit.
#pragma once

#include <string>
#include <vector>

namespace kb {

struct ProgramRun {
  int exitCode = -1;  // the exit code, or -1 when the program did not exit (or did not start)
  int signal = 0;     // the signal that ended it, 0 when none
  bool timedOut = false;
  std::string standardOutput;
  std::string standardError;
};

struct ProgramLaunch {
  std::string program;
  std::vector<std::string> arguments;  // after the program's name
  std::string folder;                  // working directory
  // The environment: the test's own, with these entries ("NAME=value") added or replacing, and
  // these names removed.
  std::vector<std::string> setEnvironment;
  std::vector<std::string> unsetEnvironment;
  int timeoutSeconds = 30;
  // An open folder to work in instead of `folder` (for a folder whose path is too long to be
  // named whole); used when not negative.
  int folderDescriptor = -1;
  // Standard output a pipe whose reading end is closed before the program starts (a reader
  // that has gone), instead of captured.
  bool standardOutputUnread = false;
};

ProgramRun runProgram(const ProgramLaunch& launch);

// PATH with `folder` in front of the test's own PATH.
std::string pathWith(const std::string& folder);

}  // namespace kb
