// What tests ask of a statement that may stop with a run-time error.
#pragma once

#include <functional>
#include <optional>

#include "runtime/errors/errors.h"

namespace kb {

// The code a statement stops with, or nothing when it runs through.
std::optional<RunTimeError> errorOf(const std::function<void()>& statement);

}  // namespace kb
