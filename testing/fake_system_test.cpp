/*
 * Checks the in-memory system against the Linux results its callers depend on. One test runs a
 * table of opens over a shared set of files; the other follows a single descriptor through read,
 * cut, write and close with injected faults. Each builds its own FakeSystem, so files and call
 * counts start fresh.
 */
#include "testing/fake_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kb {
namespace {

// The fake must answer opens as Linux does, or tests of the callers prove nothing.
TEST(FakeSystemTest, OpenAnswersAsLinux) {
  struct Case {
    const char* path;
    int flags;
    int expected;  // 0: a descriptor
  };
  // The rows share one system and run in order: MISSING must give ENOENT before the O_CREAT row
  // makes it, and the exists check after the loop relies on that row.
  const std::vector<Case> cases = {
      {"FILE", O_RDONLY, 0},
      {"MISSING", O_RDONLY, -ENOENT},
      {"MISSING", O_WRONLY | O_CREAT, 0},
      {"NODIR/X", O_WRONLY | O_CREAT, -ENOENT},
      {"FILE/X", O_RDONLY, -ENOTDIR},
      {"DIR", O_RDONLY, 0},
      {"DIR", O_WRONLY, -EISDIR},
      {"LOCKED", O_RDONLY, 0},
      {"LOCKED", O_RDWR, -EACCES},
      {"FILE", O_WRONLY | O_CREAT | O_EXCL, -EEXIST},
      {"LINK", O_RDONLY, 0},
      {"LOOP", O_RDONLY, -ELOOP},
      {"", O_RDONLY, -ENOENT},
  };
  FakeSystem fake;
  fake.addFile("FILE", "abc");
  fake.addFile("LOCKED", "x", true);
  fake.addDirectory("DIR");
  fake.addSymbolicLink("LINK", "DIR/../FILE");
  fake.addSymbolicLink("LOOP", "LOOP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = fake.open(c.path, c.flags, 0666);
    if (c.expected == 0) {
      EXPECT_GE(fd, 3);
      EXPECT_EQ(fake.close(fd), 0);
    } else {
      EXPECT_EQ(fd, c.expected);
    }
  }
  EXPECT_TRUE(fake.exists("/board/MISSING"));
  EXPECT_EQ(fake.realPath("./DIR/../LINK"), "/board/FILE");
  EXPECT_EQ(fake.realPath("NOPE"), std::nullopt);
  EXPECT_TRUE(fake.openDescriptors().empty());
  EXPECT_FALSE(fake.closedTwice());
}

TEST(FakeSystemTest, ReadsWritesLinksAndFaults) {
  FakeSystem fake;
  fake.addFile("A", "hello");
  fake.addHardLink("B", "A");
  const int fd = fake.open("B", O_RDWR, 0);
  char buffer[8] = {};
  EXPECT_EQ(fake.read(fd, buffer, sizeof buffer), 5);
  EXPECT_EQ(fake.cutToLengthZero(fd), 0);
  fake.shortWriteNth(2, 1);
  // No write has been made yet, so write 1 is whole, write 2 takes one byte and write 3 fails.
  fake.failNth(FakeSystem::Call::write, 3, ENOSPC);
  EXPECT_EQ(fake.write(fd, "xy", 2), 2);
  EXPECT_EQ(fake.write(fd, "zw", 2), 1);
  EXPECT_EQ(fake.write(fd, "q", 1), -ENOSPC);
  // The cut leaves the offset at 5, so x and y land at 5 and 6 and z at 7; the explicit length 8
  // keeps the leading zero bytes.
  EXPECT_EQ(fake.fileBytes("A"), std::string("\0\0\0\0\0xyz", 8));  // written at the offset
  fake.failNth(FakeSystem::Call::close, 1, EIO);
  EXPECT_EQ(fake.close(fd), -EIO);
  EXPECT_TRUE(fake.openDescriptors().empty());  // a failed close still releases
  EXPECT_EQ(fake.close(fd), -EBADF);
  EXPECT_TRUE(fake.closedTwice());
  EXPECT_EQ(fake.count(FakeSystem::Call::write), 3);
  EXPECT_EQ(fake.write(1, "out", 3), 3);
  EXPECT_EQ(fake.standardOutput, "out");
}

}  // namespace
}  // namespace kb
