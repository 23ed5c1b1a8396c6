// The place in the lister's own code from which a run-time operation was called. Every operation
// that the lister calls takes one as a defaulted last parameter, so the error report can name the
// lister's statement however deep inside the run-time base a failure is found.
#pragma once

#include <cstdint>
#if !defined(__clang__)
#include <source_location>
#endif

namespace kb {

struct CallSite {
  const char* file = nullptr;
  unsigned line = 0;
  // 0 for the call that a statement is made of. A call whose result another operation of the
  // same statement takes (a read, cut, trim, join, repeat or count inside the statement) keeps
  // its column on the line, so that each call of a statement has an address of its own: the
  // column the compiler gives a call, the first byte of the called name with clang, the opening
  // parenthesis with g++.
  std::uint16_t column = 0;
  // 0 for code that runs in one way only; else which of the steps that share the code made the
  // call (the listing pass's download and upload steps), each with addresses of its own.
  std::uint16_t step = 0;

  // Used as a default argument, this yields the location of the call that omitted it.
  static constexpr CallSite here(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE()) {
    return CallSite{file, line};
  }

  // The same for an operation whose result is taken by another operation of the statement: the
  // location with the call's column. g++ 12 has no __builtin_COLUMN; its source_location gives the
  // column, which clang 14 cannot compile with this standard library.
#if defined(__clang__)
  static constexpr CallSite nested(const char* file = __builtin_FILE(),
                                   unsigned line = __builtin_LINE(),
                                   unsigned column = __builtin_COLUMN()) {
    return CallSite{file, line, static_cast<std::uint16_t>(column)};
  }
#else
  static constexpr CallSite nested(std::source_location where = std::source_location::current()) {
    return CallSite{where.file_name(), where.line(), static_cast<std::uint16_t>(where.column())};
  }
#endif

  // This site as one of the steps that share its code made it (`step` from 1).
  constexpr CallSite inStep(unsigned stepNumber) const {
    CallSite site = *this;
    site.step = static_cast<std::uint16_t>(stepNumber);
    return site;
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
