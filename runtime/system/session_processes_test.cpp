#include "runtime/system/session_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kb {
namespace {

// The parent that the listing gives `process`, or -1 when it is not listed.
pid_t listedParent(const std::vector<ListedProcess>& listed, pid_t process) {
  const auto found = std::find_if(listed.begin(), listed.end(),
                                  [&](const ListedProcess& p) { return p.id == process; });
  return found == listed.end() ? -1 : found->parent;
}

// A process started by this one that starts two of its own: one stays in the session, the
// other makes a session of its own. Each waits until it is killed; the name of the first holds
// the bytes that end a name in the system's listing.
class SmallTree {
 public:
  SmallTree() {
    int ready[2];
    int ids[2];
    if (::pipe(ready) != 0 || ::pipe(ids) != 0) return;
    middle_ = ::fork();
    if (middle_ == 0) {
      ::prctl(PR_SET_NAME, "a) b (c) 1 2");
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (const bool ownSession : {false, true}) {
        const pid_t child = ::fork();
        if (child == 0) {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          if (ownSession) ::setsid();
          [[maybe_unused]] const ssize_t told = ::write(ready[1], "x", 1);
          for (;;) ::pause();
        }
        [[maybe_unused]] const ssize_t told = ::write(ids[1], &child, sizeof child);
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    ::close(ids[1]);
    char byte = 0;
    for (int i = 0; i < 2; ++i) [[maybe_unused]] const ssize_t got = ::read(ready[0], &byte, 1);
    [[maybe_unused]] const ssize_t got = ::read(ids[0], &inSession_, sizeof inSession_);
    [[maybe_unused]] const ssize_t gotToo = ::read(ids[0], &ownSession_, sizeof ownSession_);
    ::close(ready[0]);
    ::close(ids[0]);
  }
  ~SmallTree() {
    if (middle_ <= 0) return;
    ::kill(inSession_, SIGKILL);
    ::kill(ownSession_, SIGKILL);
    ::kill(middle_, SIGKILL);
    ::waitpid(middle_, nullptr, 0);
  }
  SmallTree(const SmallTree&) = delete;
  SmallTree& operator=(const SmallTree&) = delete;

  pid_t middle_ = -1;
  pid_t inSession_ = -1;
  pid_t ownSession_ = -1;
};

// The session's processes come with their parents: this one, what it started and what that
// started in turn; one that made a session of its own is left out.
TEST(SessionProcesses, ListsTheSessionWithParents) {
  const SmallTree tree;
  ASSERT_GT(tree.middle_, 0);
  ASSERT_GT(tree.inSession_, 0);
  ASSERT_GT(tree.ownSession_, 0);
  std::array<ListedProcess, 4096> room;
  const std::size_t count = processesOfSession(::getsid(0), room);
  const std::vector<ListedProcess> listed(room.begin(), room.begin() + count);
  EXPECT_EQ(listedParent(listed, ::getpid()), ::getppid());
  EXPECT_EQ(listedParent(listed, tree.middle_), ::getpid()) << "a name with ') ' in it";
  EXPECT_EQ(listedParent(listed, tree.inSession_), tree.middle_);
  EXPECT_EQ(listedParent(listed, tree.ownSession_), -1) << "in a session of its own";
}

// No more than the room given is filled.
TEST(SessionProcesses, FillsNoMoreThanItsRoom) {
  const SmallTree tree;
  ASSERT_GT(tree.middle_, 0);
  std::array<ListedProcess, 3> room{};
  const ListedProcess untouched{-7, -7};
  room[2] = untouched;
  EXPECT_EQ(processesOfSession(::getsid(0), std::span(room).first(2)), 2u);
  EXPECT_EQ(room[2].id, untouched.id);
  EXPECT_EQ(room[2].parent, untouched.parent);
}

}  // namespace
}  // namespace kb
