// A program run in a real terminal for tests: a detached tmux session on a socket of its own (in
// a temporary folder that goes with the pane), one window of a chosen size (80 by 25 unless told
// otherwise) whose pane stays readable after the program ended (a small shell under it records
// the exit status and keeps the pane open, so the cells and the cursor stay as the program left
// them). The test reads the pane's cells and
// cursor, sends keys, and waits for conditions with a time limit; every tmux call has a time
// limit of its own. The destructor kills the tmux server with everything in it.
//
//   TmuxPane pane({KBUD_BINARY}, folder);
//   ASSERT_TRUE(pane.started());
//   ASSERT_TRUE(pane.waitForExit(std::chrono::seconds(5)));
//   EXPECT_EQ(pane.rows()[9], "    Reading ...");
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace kb {

struct PaneCursor {
  bool visible = false;
  int row = 0;     // counted from 1
  int column = 0;  // counted from 1
};

class TmuxPane {
 public:
  // True when a tmux program can be run here; tests skip without it.
  static bool available();

  // Runs `command` (the program and its arguments, no shell) in `workingDirectory` (the
  // current one when empty) in a pane of `columns` by `rows`. Extra environment entries
  // ("NAME=value") are set for the program.
  explicit TmuxPane(const std::vector<std::string>& command,
                    const std::string& workingDirectory = "", int columns = 80, int rows = 25,
                    const std::vector<std::string>& environment = {});
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  bool started() const { return started_; }
  const std::string& socket() const { return socket_; }

  // The pane's rows as tmux shows them, trailing blanks removed, always `rows` entries.
  std::vector<std::string> rows() const;
  // All rows joined with '\n', for messages.
  std::string screenText() const;
  PaneCursor cursor() const;
  // True once the program in the pane has ended.
  bool ended() const;
  // The program's exit status once it has ended, else -1.
  int exitStatus() const;

  // True while the program in the pane reads its terminal key by key (line editing off), as
  // the key prompt does; a key typed before that would be discarded as typed ahead.
  bool readsKeyByKey() const;

  // Types `text` as it stands (no key names).
  void typeText(const std::string& text) const;
  // Presses a key named as tmux names it ("Enter", "Escape", "C-c", ...).
  void pressKey(const std::string& key) const;

  // Appends every byte that the pane's programs write to their terminal from now on to the file
  // `path` (no '#' in it: tmux would read it as a format); stopRecording closes the copy.
  void recordOutput(const std::string& path) const;
  void stopRecording() const;

  // Polls `condition` every 20 ms until it holds (true) or `limit` has passed (false).
  static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);
  bool waitForExit(std::chrono::milliseconds limit) const;
  // Waits until some row of the pane contains `text`.
  bool waitForText(const std::string& text, std::chrono::milliseconds limit) const;

  // Runs a tmux command on this pane's server; its standard output, or nothing when it failed.
  std::string tmux(const std::vector<std::string>& arguments, bool* succeeded = nullptr) const;

 private:
  std::string paneValue(const std::string& format) const;

  TempFolder socketFolder_;
  std::string socket_;
  int rowCount_;
  bool started_ = false;
};

}  // namespace kb
