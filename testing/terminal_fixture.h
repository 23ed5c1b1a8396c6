// What the tests on a real terminal share: they skip where tmux is missing, and they look at
// the cursor the program left behind.
#pragma once

#include <gtest/gtest.h>

#include "testing/tmux_pane.h"

namespace kb {

class RealTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed: no real terminal to test";
  }
};

// The cursor is shown again, at (row, column) counted from 1.
inline void expectCursorShownAt(const TmuxPane& pane, int row, int column) {
  const PaneCursor cursor = pane.cursor();
  EXPECT_TRUE(cursor.visible) << "cursor shown again";
  EXPECT_EQ(cursor.row, row);
  EXPECT_EQ(cursor.column, column);
}

}  // namespace kb
