/*
 * Starts a program with fork and execve, gathers its two output streams through pipes until both
 * end or the deadline passes, then collects its exit status. The environment and arguments are
 * prepared before the fork, and the pipes are drained before the wait, so a full pipe cannot block
 * the program for good.
 */
#include "testing/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "runtime/system/system.h"

extern char** environ;

namespace kb {
namespace {

// Filters the inherited entries first and appends the set ones after, so a name both set and unset
// stays set. With PATH=/a inherited and PATH=/b set, only PATH=/b remains.
std::vector<std::string> environmentFor(const ProgramLaunch& launch) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto dropped = [&](const std::string& entry) {
    const std::string name = nameOf(entry);
    for (const std::string& unset : launch.unsetEnvironment) {
      if (unset == name) return true;
    }
    for (const std::string& set : launch.setEnvironment) {
      if (nameOf(set) == name) return true;
    }
    return false;
  };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!dropped(*entry)) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), launch.setEnvironment.begin(), launch.setEnvironment.end());
  return entries;
}

// Waits for `child` (that child only) to end; false when it cannot be waited for.
bool waitForEnd(pid_t child, int& status) {
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void closeBoth(const int (&ends)[2]) {
  close(ends[0]);
  close(ends[1]);
}

}  // namespace

ProgramRun runProgram(const ProgramLaunch& launch) {
  ProgramRun run;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    closeBoth(out);
    return run;
  }
  // Closed before the fork so that neither process holds the reading end and the program's writes
  // meet a broken pipe. The -1 makes poll skip this entry.
  if (launch.standardOutputUnread) {
    close(out[0]);
    out[0] = -1;
  }
  std::vector<std::string> arguments{launch.program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  const std::vector<std::string> environment = environmentFor(launch);
  const std::vector<char*> argv = pointersTo(arguments);
  const std::vector<char*> envp = pointersTo(environment);

  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (launch.folderDescriptor >= 0) {
      // Exit code 126 reports a folder that cannot be entered, 127 a failed execve; _exit avoids
      // flushing output buffers copied from the parent.
      if (fchdir(launch.folderDescriptor) != 0) _exit(126);
    } else if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) {
      _exit(126);
    }
    execve(launch.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (child < 0) {
    if (out[0] >= 0) close(out[0]);
    close(out[1]);
    closeBoth(err);
    return run;
  }
  // If the parent kept a writing end, read would never report the end and the loop would last
  // until the deadline.
  close(out[1]);
  close(err[1]);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(launch.timeoutSeconds);
  pollfd pipes[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = out[0] >= 0 ? 2 : 1;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      // After setsid the child's id is also its group id, so the negative id reaches processes it
      // started in that group. The second kill covers a child that has not reached setsid yet.
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      break;
    }
    if (poll(pipes, 2, static_cast<int>(left.count())) <= 0) continue;
    for (pollfd& p : pipes) {
      // Bytes may remain after a hang-up, so the pipe is read until nothing is left, at most 4096
      // bytes a turn.
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t got = read(p.fd, buffer, sizeof buffer);
      if (got > 0) {
        (p.fd == out[0] ? run.standardOutput : run.standardError).append(buffer, got);
      } else {
        close(p.fd);
        p.fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : pipes) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  if (!waitForEnd(child, status)) return run;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

std::string pathWith(const std::string& folder) {
  const char* path = std::getenv("PATH");
  return folder + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

}  // namespace kb
