// Output held back to be written in fewer system calls (the gathered blocks of a file channel).
// Every act that can be seen (a statement that draws on the console, a command, an error stop,
// the end) writes it first, so that nothing can tell it was held back. The area that holds output
// names its writer here; the areas below it, which cannot see it, call writeHeldOutput.
#pragma once

namespace kb {

using HeldOutputWriter = void (*)();

// Names the writer of the held output (one for the run; a later call replaces it).
void nameHeldOutputWriter(HeldOutputWriter writer);

// Writes what is held back, if anything. Raises the error of a failed write, at the statement
// that the failed part belongs to.
void writeHeldOutput();

}  // namespace kb
