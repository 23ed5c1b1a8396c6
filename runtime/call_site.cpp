/*
 * Reads the statement record; its site outlives the scope, so depth decides.
 */
#include "runtime/call_site.h"

namespace kb {

CallSite currentStatement() {
  return detail::statementRecord.depth > 0 ? detail::statementRecord.site : CallSite{};
}

}  // namespace kb
