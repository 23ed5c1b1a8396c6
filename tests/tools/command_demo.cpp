// Runs one long external command the way the lister runs its sort, then leaves a marker file
// "after" in the current directory and ends normally. An interrupt from the keyboard while the
// command runs must end the command only: the marker then shows that the program went on. The
// command text may be given as the one argument.
#include <fcntl.h>
#include <unistd.h>

#include "runtime/command/command.h"
#include "runtime/program/program.h"
#include "runtime/text/text.h"

namespace {

void writeMarker() {
  const int fd = ::open("after", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const char mark[] = "after\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, mark, sizeof mark - 1);
  ::close(fd);
}

const char* commandText = ": > started; sleep 5; echo late > interrupted-late";

void runSequence() {
  kb::runCommand(kb::Text::constant(commandText));
  writeMarker();
  kb::endProgram();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) commandText = argv[1];
  return kb::startProgram(runSequence);
}
