// Counts and the lister's numeric working values: the 16-bit counts that the string operations
// take and return, the single-precision numbers that the lister keeps its positions and lengths
// in, and toCount, the one way from a number to a count.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "runtime/errors/call_site.h"
#include "runtime/errors/errors.h"
#include "runtime/text/text_store.h"

namespace kb {

// A 16-bit signed count, as the string operations take and return it.
using Count = std::int16_t;
// A numeric working value of the lister: IEEE single precision.
using Number = float;

// Rounds to nearest, halves to even, a value known to round into a count: from -32,768.5 up to
// just below 32,767.5 (toCount tests that first). The rounding uses the current rounding mode,
// which the program keeps at round-to-nearest.
inline Count roundedCount(Number value) {
#if defined(__SSE__) && defined(__x86_64__)
  // One conversion that rounds in the current mode, as rint does, into a full register: the
  // result is known to be a count, so a count used as an index needs no widening.
  using FourNumbers = float __attribute__((vector_size(16)));
  const long long rounded = __builtin_ia32_cvtss2si64(FourNumbers{value, 0, 0, 0});
  if (rounded < INT16_MIN || rounded > INT16_MAX) __builtin_unreachable();
  return static_cast<Count>(rounded);
#elif defined(__SSE__)
  // One conversion that rounds in the current mode, as rint does.
  using FourNumbers = float __attribute__((vector_size(16)));
  return static_cast<Count>(__builtin_ia32_cvtss2si(FourNumbers{value, 0, 0, 0}));
#else
  // A whole number, as the lister's values are, needs no rounding.
  const auto whole = static_cast<Count>(value);
  if (static_cast<Number>(whole) == value) return whole;
  return static_cast<Count>(std::rint(value));
#endif
}
// Rounds to nearest, halves to even, into a wide integer, for a caller that tests the result's
// range itself: a value that does not round into a wide integer, an infinity or NaN, gives the
// least wide integer. The rounding uses the current rounding mode, as roundedCount's does.
inline std::int64_t roundedWide(Number value) {
#if defined(__SSE__) && defined(__x86_64__)
  // The conversion gives the least wide integer for what it cannot convert.
  using FourNumbers = float __attribute__((vector_size(16)));
  return __builtin_ia32_cvtss2si64(FourNumbers{value, 0, 0, 0});
#else
  constexpr Number wideLimit = 9223372036854775808.0f;  // 2^63
  if (!(value >= -wideLimit && value < wideLimit)) return INT64_MIN;
  return static_cast<std::int64_t>(std::rint(value));
#endif
}
// Rounds to nearest, halves to even: error::overflow outside -32,768..32,767, and for infinities
// and NaN, which no count stands for. The failure is raised out of line, so what is left is a
// test of a few instructions on the value's bits, small enough to be made at the call.
inline Count toCount(Number value, CallSite site = CallSite::nested()) {
  // Halves round to even, so -32,768.5 still gives -32,768 and 32,767.5 already gives 32,768:
  // the values that round into a count are those from -32,768.5 up to just below 32,767.5.
  // The range is tested on the value's bits, so no floating-point compare meets a NaN and
  // nothing here can trap: a magnitude below 32,767.5 is in range (infinities and NaN have the
  // largest magnitudes of all), and so is a negative value down to -32,768.5. The magnitude is
  // the value's bits shifted one place up, past the sign bit. Only the failing path needs the
  // statement record.
  constexpr std::uint32_t signBit = 0x80000000u;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t doubledMagnitude = bits << 1;
  if (doubledMagnitude >= std::bit_cast<std::uint32_t>(32767.5f) << 1) [[unlikely]] {
    if ((bits & signBit) == 0 || doubledMagnitude > std::bit_cast<std::uint32_t>(32768.5f) << 1) {
      raiseForStatement(site, error::overflow);
    }
  }
  return roundedCount(value);
}

}  // namespace kb
