// What the tests of the text operations share: a fixture that starts every test with the
// run-time records as at start and ends it with the text store empty again (a test that leaves
// room occupied has found a text that was never given back), and the two kinds of text a
// test makes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/program/run_time_records.h"
#include "runtime/text/text.h"

namespace kb {

class TextStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { resetRunTimeRecords(); }
  void TearDown() override { EXPECT_EQ(textStore::used(), 0) << "room left occupied"; }
};

// A stored text: its room is placed in the store.
inline Text stored(const std::string& bytes) {
  return Text(bytes);
}
// A constant: it occupies nothing until it is copied.
inline Text constant(const std::string& bytes) {
  return Text::constant(bytes);
}

}  // namespace kb
