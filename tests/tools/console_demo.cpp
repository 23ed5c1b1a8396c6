// Draws what the lister draws at its start and end, for the terminal tests: clears the screen,
// prints a line at row 10, column 5, and gives the screen back. With the argument "two" a
// second line follows the first; with "wait" it waits for a key (at most 5 seconds) first.
#include <string_view>

#include "runtime/console/console.h"
#include "runtime/system/system.h"
#include "runtime/text/text.h"

int main(int argc, char** argv) {
  const std::string_view how = argc > 1 ? argv[1] : "";
  kb::initConsole();
  kb::clearScreen();
  kb::locate(10, 5);
  kb::printLine(kb::Text::constant(" Reading Callers.log and Sorting Data"));
  if (how == "two") kb::printLine(kb::Text::constant("Second line"));
  if (how == "wait" && kb::systemInForce().waitReadable(0, 5000)) {
    char key = 0;
    kb::systemInForce().read(0, &key, 1);
  }
  kb::restoreConsole();
  return 0;
}
