/*
 * Drives a program inside a private tmux server by running short-lived tmux clients. The
 * constructor sends one chained command that starts the server, its session and a small shell
 * around the program; later calls reach that same pane through the socket, to send keys or to read
 * its cells, cursor and options. Nothing is pushed to the test, so waiting means asking again
 * until a condition holds. A client that fails yields empty text.
 */
#include "testing/tmux_pane.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <thread>

#include "runtime/system/system.h"

extern char** environ;

namespace kb {
namespace {

constexpr std::string_view sessionName = "kbud";

// The longest that one tmux client call (or stty) may take; a client that hangs is killed.
constexpr auto clientTimeLimit = std::chrono::seconds(10);

struct CommandResult {
  bool ran = false;
  int status = -1;
  std::string output;
};

// Runs a program (searched on PATH) with its standard output read back; standard input and
// error go to /dev/null. The environment is this process's without TMUX, so a test run from
// inside tmux still talks to its own server. A program still running after the time limit is
// killed, and counts as not run.
CommandResult runTmuxClient(const std::vector<std::string>& arguments) {
  CommandResult result;
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Both pipe ends close on exec, but the copy made as descriptor 1 stays open in the child.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TMUX=", 5) != 0) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent's write end has to go, or the read loop would never meet the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    return result;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + clientTimeLimit;
  bool timedOut = false;
  char buffer[4096];
  for (;;) {
    // The time left is worked out anew each round, so the limit covers the whole run and not each
    // read.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd request{pipeEnds[0], POLLIN, 0};
    const int ready = left > 0 ? ::poll(&request, 1, static_cast<int>(left)) : 0;
    if (ready == 0) {
      timedOut = true;
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (got > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeEnds[0]);
  // Killing comes before waitpid, which would otherwise wait for the hung child.
  if (timedOut) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.ran = !timedOut;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// "$@" runs the command with its arguments intact. A program ended by a signal gives 128 plus the
// signal's number here. exec lets sleep take the shell's place, which holds the pane open for up
// to an hour.
constexpr const char* keeperScript =
    "\"$@\"; status=$?; tmux set-option -p -t \"$TMUX_PANE\" @kbud_status \"$status\"; "
    "exec sleep 3600";

std::string target() {
  return std::string(sessionName) + ":0.0";
}

}  // namespace

bool TmuxPane::available() {
  const CommandResult result = runTmuxClient({"tmux", "-V"});
  return result.ran && result.status == 0;
}

TmuxPane::TmuxPane(const std::vector<std::string>& command, const std::string& workingDirectory,
                   int columns, int rows, const std::vector<std::string>& environment)
    : socket_(socketFolder_.pathOf("tmux")), rowCount_(rows) {
  // The program runs under a small shell that records its exit status in a pane option and
  // then keeps the pane alive, so that its cells and cursor can still be read as it left them
  // (a pane whose program has ended no longer reports its cursor as shown).
  std::vector<std::string> arguments;
  const auto add = [&](std::initializer_list<std::string> words) {
    arguments.insert(arguments.end(), words);
  };
  // Each ; is a word of its own that tmux reads as the end of a command. The status line is turned
  // off before the session exists, as it would take a row from the pane.
  add({"start-server", ";"});
  add({"set-option", "-g", "status", "off", ";"});
  add({"new-session", "-d", "-s", std::string(sessionName)});
  add({"-x", std::to_string(columns), "-y", std::to_string(rows)});
  if (!workingDirectory.empty()) add({"-c", workingDirectory});
  for (const std::string& entry : environment) add({"-e", entry});
  // The last sh becomes $0 of the script, so that the command's words start at $1 and make up
  // "$@".
  add({"--", "sh", "-c", keeperScript, "sh"});
  arguments.insert(arguments.end(), command.begin(), command.end());
  tmux(arguments, &started_);
}

TmuxPane::~TmuxPane() {
  // This body runs before the members are destroyed, so the socket's folder is still there to
  // reach the server through.
  tmux({"kill-server"});
}

std::string TmuxPane::tmux(const std::vector<std::string>& arguments, bool* succeeded) const {
  // An empty configuration file keeps the user's own tmux settings out of the tests.
  std::vector<std::string> full = {"tmux", "-S", socket_, "-f", "/dev/null"};
  full.insert(full.end(), arguments.begin(), arguments.end());
  const CommandResult result = runTmuxClient(full);
  const bool ok = result.ran && result.status == 0;
  if (succeeded != nullptr) *succeeded = ok;
  return ok ? result.output : std::string();
}

std::string TmuxPane::paneValue(const std::string& format) const {
  std::string value = tmux({"display-message", "-p", "-t", target(), format});
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

std::vector<std::string> TmuxPane::rows() const {
  const std::string text = tmux({"capture-pane", "-p", "-t", target()});
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size() && static_cast<int>(lines.size()) < rowCount_) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  // Missing rows become empty ones, so a caller may index up to rowCount_ - 1 even after a failed
  // capture.
  lines.resize(static_cast<std::size_t>(rowCount_));
  return lines;
}

std::string TmuxPane::screenText() const {
  std::string text;
  for (const std::string& line : rows()) text += line + "\n";
  return text;
}

PaneCursor TmuxPane::cursor() const {
  const std::string value = paneValue("#{cursor_flag} #{cursor_x} #{cursor_y}");
  PaneCursor cursor;
  int flag = 0;
  int x = -1;
  int y = -1;
  // tmux counts from 0: "1 4 9" becomes a visible cursor at row 10, column 5. A reply that does
  // not parse leaves a hidden cursor at 0, 0.
  if (std::sscanf(value.c_str(), "%d %d %d", &flag, &x, &y) == 3) {
    cursor = PaneCursor{flag == 1, y + 1, x + 1};
  }
  return cursor;
}

// The keeper shell sets the option after the program ends, so it expands to nothing until then.
bool TmuxPane::ended() const {
  return !paneValue("#{@kbud_status}").empty();
}

int TmuxPane::exitStatus() const {
  const std::string value = paneValue("#{@kbud_status}");
  return value.empty() ? -1 : std::stoi(value);
}

bool TmuxPane::readsKeyByKey() const {
  const std::string tty = paneValue("#{pane_tty}");
  if (tty.empty()) return false;
  const CommandResult settings = runTmuxClient({"stty", "-a", "-F", tty});
  // stty prints icanon with a leading minus when line editing is off.
  return settings.ran && settings.output.find("-icanon") != std::string::npos;
}

void TmuxPane::typeText(const std::string& text) const {
  // -l sends the text literally, and -- lets it begin with a minus.
  tmux({"send-keys", "-t", target(), "-l", "--", text});
}

void TmuxPane::pressKey(const std::string& key) const {
  tmux({"send-keys", "-t", target(), key});
}

void TmuxPane::recordOutput(const std::string& path) const {
  // The shell sees the path in single quotes, so it may hold blanks but no single quote.
  tmux({"pipe-pane", "-O", "-t", target(), "exec cat >> '" + path + "'"});
}

void TmuxPane::stopRecording() const {
  tmux({"pipe-pane", "-t", target()});
}

bool TmuxPane::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition comes first, so it is tested at least once even with a limit of zero.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TmuxPane::waitForExit(std::chrono::milliseconds limit) const {
  return waitFor([this] { return ended(); }, limit);
}

bool TmuxPane::waitForText(const std::string& text, std::chrono::milliseconds limit) const {
  return waitFor(
      [&] {
        // Rows are searched one by one, so text that wraps onto a second row is not found.
        for (const std::string& line : rows()) {
          if (line.find(text) != std::string::npos) return true;
        }
        return false;
      },
      limit);
}

}  // namespace kb
