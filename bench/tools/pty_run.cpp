// Runs a program on a pseudo-terminal of 80 by 25 that either answers the cursor-position query
// (ESC [ 6 n) at once, as a terminal does, or never answers it, as some terminals and
// multiplexers do not. The program's screen output is read and thrown away. On standard error
// it says how many queries the program sent and how many of them were answered; its exit status
// is the program's.
//
// Usage: pty_run answer|silent PROGRAM [ARG ...]
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view cursorQuery = "\x1b[6n";
constexpr std::string_view cursorAnswer = "\x1b[1;1R";

[[noreturn]] void stop(const char* what) {
  std::perror(what);
  std::exit(125);
}

int openTerminalPair(int& follower) {
  const int leader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (leader < 0 || grantpt(leader) != 0 || unlockpt(leader) != 0) stop("pty_run: posix_openpt");
  const char* name = ptsname(leader);
  if (name == nullptr) stop("pty_run: ptsname");
  follower = open(name, O_RDWR | O_NOCTTY);
  if (follower < 0) stop("pty_run: open the terminal");
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (ioctl(follower, TIOCSWINSZ, &size) != 0) stop("pty_run: TIOCSWINSZ");
  return leader;
}

// In the child: a session of its own with the terminal as its controlling terminal and as its
// three standard streams.
[[noreturn]] void runOnTerminal(int follower, char** command) {
  if (setsid() < 0 || ioctl(follower, TIOCSCTTY, 0) != 0) stop("pty_run: TIOCSCTTY");
  for (int stream = 0; stream < 3; ++stream) {
    if (dup2(follower, stream) < 0) stop("pty_run: dup2");
  }
  if (follower > 2) close(follower);
  execvp(command[0], command);
  std::perror(command[0]);
  _exit(127);
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "answer") != 0 && std::strcmp(argv[1], "silent") != 0)) {
    std::fprintf(stderr, "usage: pty_run answer|silent PROGRAM [ARG ...]\n");
    return 2;
  }
  const bool answering = std::strcmp(argv[1], "answer") == 0;
  int follower = -1;
  const int leader = openTerminalPair(follower);
  const pid_t child = fork();
  if (child < 0) stop("pty_run: fork");
  if (child == 0) runOnTerminal(follower, argv + 2);
  close(follower);

  // The last bytes of the output are kept, so that a query split over two reads is seen.
  std::string tail;
  int queries = 0;
  int answered = 0;
  char buffer[4096];
  for (;;) {
    pollfd ready{leader, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      stop("pty_run: poll");
    }
    const ssize_t got = read(leader, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO: every holder of the terminal has closed it
    tail.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t at = tail.find(cursorQuery); at != std::string::npos;
         at = tail.find(cursorQuery)) {
      ++queries;
      if (answering) {
        writeAll(leader, cursorAnswer);
        ++answered;
      }
      tail.erase(0, at + cursorQuery.size());
    }
    if (tail.size() > cursorQuery.size()) tail.erase(0, tail.size() - (cursorQuery.size() - 1));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) stop("pty_run: waitpid");
  }
  std::fprintf(stderr, "pty_run: %d cursor queries, %d answered\n", queries, answered);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
