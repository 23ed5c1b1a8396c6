// The slot helpers: which slot an index names, and the stop for an index that is not a count.
#include "lister/working_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "runtime/errors/errors.h"
#include "runtime/program/run_time_records.h"
#include "testing/stop_code.h"

namespace kb {
namespace {

TEST(WorkingValuesTest, TheIndexNamesTheSlotItRoundsTo) {
  struct Case {
    Number index;
    std::optional<std::size_t> slot;  // none: the program stops with 6
  };
  const Number infinity = std::numeric_limits<Number>::infinity();
  const std::vector<Case> cases{
      {0.0f, 0},
      {-0.5f, 0},
      {-0.0f, 0},
      {1.0f, 1},
      {2.5f, 2},
      {3.5f, 4},
      {999.5f, 1000},
      {1000.0f, 1000},
      {1000.5f, 1000},
      {32768.0f, std::nullopt},
      {-32769.0f, std::nullopt},
      {1e30f, std::nullopt},
      {-1e30f, std::nullopt},
      {infinity, std::nullopt},
      {-infinity, std::nullopt},
      {std::nanf(""), std::nullopt},
  };
  for (const Case& c : cases) {
    resetRunTimeRecords();
    WorkingValues values;
    values.slotIndex = c.index;
    const Text* named = nullptr;
    const std::optional<RunTimeError> error = errorOf([&] { named = &currentSlot(values); });
    if (c.slot) {
      EXPECT_EQ(error, std::nullopt) << c.index;
      EXPECT_EQ(named, &values.slots[*c.slot]) << c.index;
    } else {
      EXPECT_EQ(error, error::overflow) << c.index;
    }
  }
}

}  // namespace
}  // namespace kb
