// The place in the lister's own code from which a run-time operation was called. Every operation
// that the lister calls takes one as a defaulted last parameter, so the error report can name the
// lister's statement however deep inside the run-time base a failure is found.
#pragma once

#include <atomic>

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

namespace detail {
// The run-time base's record of the statement in progress; kept by StatementScope only.
struct StatementRecord {
  CallSite site;
  int depth = 0;
};
inline StatementRecord statementRecord;
}  // namespace detail

// Records the call site of the outermost run-time operation in progress. Operations open one on
// entry; nested operations inside the run-time base leave the outer record as it is. The record
// is read by the arithmetic-trap handler, so its changes are kept in program order around the
// operation's own work.
class StatementScope {
 public:
  explicit StatementScope(CallSite site) {
    if (detail::statementRecord.depth++ == 0) detail::statementRecord.site = site;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~StatementScope() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    --detail::statementRecord.depth;
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;
};

// The call site of the statement in progress; a default CallSite when none is.
CallSite currentStatement();

}  // namespace kb
