// The line in words after an error report: on standard error, once the console is given back,
// what the report's address does not say. In the GNU form: the program's name, the file the
// failing statement worked on, the system's own reason where the system refused (else the
// error's message), and what the statement was doing; an error with no system reason adds the
// rule that was met.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/errors/call_site.h"
#include "runtime/errors/errors.h"
#include "runtime/files/file_errors.h"

namespace kb {

// What a statement of the program does, in a reader's words, and the file it works on by the
// name the run gives it (empty for none); `rule`, when not empty, is what its own errors of no
// system reason mean, in place of the error's usual rule.
struct StatementWords {
  std::string_view doing;
  std::string_view file;
  std::string_view rule;
};

// The program's statements' words: the words of the statement at a call site, none for a site
// that is none of the program's statements.
using StatementWordsLookup = std::optional<StatementWords> (*)(CallSite site);

// Set by the program before it starts; without it the line names the error and its rule alone.
void useStatementWords(StatementWordsLookup lookup);

// The line for `code` raised at `site`, `refusal` the system's refusal that became `code` (its
// error 0 for none), ending in a line feed.
std::string errorWordsLine(RunTimeError code, CallSite site, const SystemRefusal& refusal);

// Writes the line for the run's first error to standard error; nothing when no error was raised.
void writeErrorWords();

}  // namespace kb
