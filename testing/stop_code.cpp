/*
 * Runs a statement and catches only ErrorStop; other exceptions reach the caller.
 */
#include "testing/stop_code.h"

namespace kb {

std::optional<RunTimeError> errorOf(const std::function<void()>& statement) {
  try {
    statement();
  } catch (const ErrorStop& stop) {
    return stop.code;
  }
  return std::nullopt;
}

}  // namespace kb
