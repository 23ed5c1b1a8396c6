// What the tests on a real terminal share: they skip where tmux is missing, they wait for the
// key prompt and answer it, and they look at the cursor the program left behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/tmux_pane.h"

namespace kb {

class RealTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed: no real terminal to test";
  }
};

inline const std::string keyPromptText = "Hit any key to return to system";

// The key prompt is on the pane and the program reads key by key (a key sent before that would
// be discarded as typed ahead).
inline ::testing::AssertionResult keyPromptWaits(const TmuxPane& pane) {
  const auto limit = std::chrono::seconds(20);
  if (!pane.waitForText(keyPromptText, limit)) {
    return ::testing::AssertionFailure() << "no key prompt:\n" << pane.screenText();
  }
  if (!TmuxPane::waitFor([&] { return pane.readsKeyByKey(); }, limit)) {
    return ::testing::AssertionFailure() << "the prompt does not read key by key";
  }
  return ::testing::AssertionSuccess();
}

// Presses `key` (as tmux names it) at the waiting key prompt: the program ends with `status`, the
// number of the error reported.
inline void answerKeyPrompt(const TmuxPane& pane, int status, const std::string& key = "x") {
  pane.pressKey(key);
  ASSERT_TRUE(pane.waitForExit(std::chrono::seconds(20))) << pane.screenText();
  EXPECT_EQ(pane.exitStatus(), status);
}

// The cursor is shown again, at (row, column) counted from 1.
inline void expectCursorShownAt(const TmuxPane& pane, int row, int column) {
  const PaneCursor cursor = pane.cursor();
  EXPECT_TRUE(cursor.visible) << "cursor shown again";
  EXPECT_EQ(cursor.row, row);
  EXPECT_EQ(cursor.column, column);
}

}  // namespace kb
