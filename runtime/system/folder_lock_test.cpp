// The real system's lock of a board folder: held by one open of the folder at a time, its
// holder told to the one refused, and given back when its descriptor is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/system/system.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

TEST(FolderLockOnTheSystem, HeldOnceAndItsHolderTold) {
  const TempFolder folder;
  System& system = realSystem();
  const int look = ::open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(look, 0);
  int holder = -1;
  const int first = system.lockFolder(look, holder);
  ASSERT_GE(first, 0);
  EXPECT_EQ(holder, 0);
  // A second open of the folder is refused, even in the same process: the lock is the open's.
  EXPECT_EQ(system.lockFolder(look, holder), -EAGAIN);
  EXPECT_EQ(holder, ::getpid());
  system.unlockFolder(first);
  const int again = system.lockFolder(look, holder);
  EXPECT_GE(again, 0) << "given back with its descriptor";
  if (again >= 0) system.unlockFolder(again);
  ::close(look);
}

}  // namespace
}  // namespace kb
