// The lister's statements in a reader's words, for the line in words after an error report:
// every line of the lister's code that calls a run-time operation has an entry (a test holds
// every call of the call-site map to it), keyed by its file and lines.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "runtime/errors/call_site.h"
#include "runtime/program/error_words.h"

namespace kb {

struct ListerStatement {
  std::string_view file;  // the source file's name, without its folder
  unsigned firstLine;
  unsigned lastLine;
  std::string_view code;  // how the statement's first line begins, so an entry cannot drift
  StatementWords words;
};

// Every statement of the lister that calls the run-time base.
std::span<const ListerStatement> listerStatements();

// The words of the statement at `site` (StatementWordsLookup).
std::optional<StatementWords> listerStatementWords(CallSite site);

}  // namespace kb
