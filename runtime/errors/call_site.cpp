#include "runtime/errors/call_site.h"

#include <atomic>

namespace kb {
namespace {

// The run-time base's record of the statement in progress. The arithmetic-trap handler reads
// it, so its changes are kept in program order around the operation's own work, and the line
// is in place before the file that says a statement is in progress.
CallSite statementRecord;

}  // namespace

void enterStatement(CallSite site) {
  statementRecord.line = site.line;
  statementRecord.column = site.column;
  statementRecord.step = site.step;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  statementRecord.file = site.file;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void leaveStatement() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  statementRecord.file = nullptr;
}

CallSite currentStatement() {
  return statementRecord.file != nullptr ? statementRecord : CallSite{};
}

void resetStatementRecord() {
  statementRecord = CallSite{};
}

}  // namespace kb
