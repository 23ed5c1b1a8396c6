#include "runtime/call_site.h"

namespace kb {
namespace {

// The run-time base's record of the statement in progress.
struct StatementRecord {
  CallSite site;
  int depth = 0;
};

StatementRecord statement;

}  // namespace

StatementScope::StatementScope(CallSite site) {
  if (statement.depth++ == 0) statement.site = site;
}

StatementScope::~StatementScope() { --statement.depth; }

CallSite currentStatement() { return statement.depth > 0 ? statement.site : CallSite{}; }

}  // namespace kb
