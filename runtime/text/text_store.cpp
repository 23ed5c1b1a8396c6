#include "runtime/text/text_store.h"

#include "runtime/errors/errors.h"

namespace kb {

// A text operation enters the statement record only here, on the way to a failure: nothing else
// reads the record while it runs (it makes no arithmetic that could trap), so a statement that
// succeeds need not enter it at all.
[[gnu::cold, gnu::noinline]] void raiseForStatement(CallSite site, RunTimeError code) {
  if (site.file == nullptr) raiseRunTimeError(code);
  const StatementScope statement(site);
  raiseRunTimeError(code);
}

namespace textStore {

Account account;

[[gnu::cold, gnu::noinline]] void raiseCorrupt() {
  raiseRunTimeError(error::stringSpaceCorrupt);
}

void reset() {
  account.used_ = 0;
}

}  // namespace textStore
}  // namespace kb
