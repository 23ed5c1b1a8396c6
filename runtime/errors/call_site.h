// The place in the lister's own code from which a run-time operation was called. Every operation
// that the lister calls takes one as a defaulted last parameter, so the error report can name the
// lister's statement however deep inside the run-time base a failure is found.
#pragma once

namespace kb {

struct CallSite {
  const char* file = nullptr;
  unsigned line = 0;

  // Used as a default argument, this yields the location of the call that omitted it.
  static constexpr CallSite here(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE()) {
    return CallSite{file, line};
  }
};

// The statement record: the call site of the run-time operation in progress. An operation
// enters it before anything in it can fail and leaves it when it returns or fails: on entry,
// or, for the operations kept inline on their common path (the text operations, the search,
// the field reader's and writeLine's in-block cases), only on the way to a failure, which then
// names the same statement. The operations of the run-time base
// do not call one another through their entry points, with one exception: closeAll hands its
// own call site to each closeChannel, so the record names closeAll's statement whichever close
// fails.
void enterStatement(CallSite site);
void leaveStatement();

// Keeps the statement record for the lifetime of one run-time operation.
class StatementScope {
 public:
  explicit StatementScope(CallSite site) { enterStatement(site); }
  ~StatementScope() { leaveStatement(); }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;
};

// The call site of the statement in progress; a default CallSite when none is.
CallSite currentStatement();

// Empties the statement record, as at program start (tests).
void resetStatementRecord();

}  // namespace kb
