// The lister's main routine: screen, extraction pass, external sort, listing pass, screen, end.
#pragma once

namespace kb {

// Runs the whole job once and ends the program; does not return.
void runSequence();

}  // namespace kb
