/*
 * Checks the name walk against a scripted in-memory system and against real folders. The swap test
 * changes a file through a hook that runs while openWalking works, then compares how the walk
 * ended, its errno and the bytes read. The chain test sets the walk beside the kernel's own open,
 * and the last test pins how resolvedPath and openWalking treat links, trailing slashes and
 * missing parts. A fresh system or temporary folder backs each test, so none relies on another's
 * leftovers.
 */
#include "runtime/system/long_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/fake_system.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

constexpr uid_t other = fakeUser + 1;

// With regularOnly off, a folder at the end of a name is refused with EISDIR, not as notRegular.
const FileOpening forWriting{O_WRONLY, true, 0666, false, false};

// A part replaced between the walk's look at it and its open: the walk is made again, and what
// is opened is what the rules allow, never the file the swap put in the looked-at part's place.
TEST(LinkWalkOverTheSeam, PartReplacedBetweenLookAndOpenIsLookedAtAgain) {
  struct Case {
    const char* what;
    // Changes the system at the n-th open of a file (from 1).
    std::function<void(FakeSystem&, int n)> swap;
    WalkedFile::End end;
    // Stays 0 for refusedLink, which is told by `end` alone.
    int error;
    std::string opened;  // the bytes of the file opened
  };
  const std::vector<Case> cases = {
      {"nothing changes", [](FakeSystem&, int) {}, WalkedFile::End::opened, 0, "theirs"},
      {"their file becomes a name of mine once",
       [](FakeSystem& fake, int n) {
         if (n != 1) return;
         fake.removeFile("/home/THEIRS");
         // The first open succeeds but fstat shows another inode, so the walk starts over; it then
         // finds a file that the owner of LINK does not own.
         fake.addHardLink("/home/THEIRS", "/board/MINE");
       },
       WalkedFile::End::refusedLink, 0, ""},
      {"their file becomes a link to mine once",
       [](FakeSystem& fake, int n) {
         if (n != 1) return;
         fake.removeFile("/home/THEIRS");
         // O_NOFOLLOW makes the first open fail with ELOOP, which counts as a replacement; the
         // second walk follows both links and ends at a file their owner does not own.
         fake.addSymbolicLink("/home/THEIRS", "/board/MINE", other);
       },
       WalkedFile::End::refusedLink, 0, ""},
      {"their file is replaced by another of theirs once",
       [](FakeSystem& fake, int n) {
         if (n != 1) return;
         fake.removeFile("/home/THEIRS");
         fake.addFile("/home/THEIRS", "new");
         // Without this the second walk would refuse the new file, as its owner would differ from
         // the link's.
         fake.setOwner("/home/THEIRS", other);
       },
       WalkedFile::End::opened, 0, "new"},
      {"their file is replaced at every open",
       [](FakeSystem& fake, int) {
         // No walk opens the inode it looked at, so the walks run out and EBUSY results.
         fake.removeFile("/home/THEIRS");
         fake.addFile("/home/THEIRS", "again");
         fake.setOwner("/home/THEIRS", other);
       },
       WalkedFile::End::failed, EBUSY, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem fake;
    fake.addFile("/board/MINE", "mine");
    fake.addFile("/home/THEIRS", "theirs");
    fake.setOwner("/home/THEIRS", other);
    fake.addSymbolicLink("LINK", "/home/THEIRS", other);
    int opens = 0;
    fake.onFileOpen = [&](const std::string& path) {
      if (path == "/home/THEIRS") c.swap(fake, ++opens);
    };
    {
      // The braces end `walked` here, closing its file and folder before the open descriptors are
      // counted below.
      WalkedFile walked = openWalking(fake, "LINK", FileOpening{O_RDONLY, false, 0, false, false});
      EXPECT_EQ(walked.end, c.end);
      EXPECT_EQ(walked.error, c.error);
      if (walked.end == WalkedFile::End::opened) {
        char bytes[16] = {};
        const long read = fake.read(walked.file.get(), bytes, sizeof bytes);
        EXPECT_EQ(std::string(bytes, read > 0 ? static_cast<std::size_t>(read) : 0), c.opened);
      }
    }
    fake.onFileOpen = nullptr;
    EXPECT_EQ(fake.fileBytes("/board/MINE"), "mine");
    EXPECT_TRUE(fake.openDescriptors().empty());
    EXPECT_FALSE(fake.closedTwice());
  }
}

// Chains of links in a real folder: 40 are followed, a 41st is a loop, as the system's own open
// has it; the resolution of names keeps the same limit.
TEST(LinkWalkOnTheSystem, FortyLinksAreFollowedAndFortyOneAreALoop) {
  const TempFolder folder;
  folder.write("FILE", "end\n");
  struct Case {
    int links;
    bool followed;
  };
  for (const Case& c : {Case{1, true}, Case{40, true}, Case{41, false}}) {
    SCOPED_TRACE(c.links);
    const std::string prefix = "chain" + std::to_string(c.links) + "-";
    std::string target = "FILE";
    // Built from the end backwards: with 3 links, link 3 names FILE, link 2 names link 3 and link
    // 1 names link 2, so opening link 1 follows all three.
    for (int link = c.links; link >= 1; --link) {
      const std::string name = prefix + std::to_string(link);
      ASSERT_EQ(symlink(target.c_str(), folder.pathOf(name).c_str()), 0);
      target = name;
    }
    const std::string first = folder.pathOf(prefix + "1");
    const int systemOpen = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(systemOpen >= 0, c.followed) << "the system's own limit";
    if (systemOpen >= 0) ::close(systemOpen);
    const WalkedFile walked =
        openWalking(realSystem(), first, FileOpening{O_RDONLY, false, 0, false, false});
    EXPECT_EQ(walked.end, c.followed ? WalkedFile::End::opened : WalkedFile::End::failed);
    EXPECT_EQ(walked.error, c.followed ? 0 : ELOOP);
    const std::optional<std::string> resolved = resolvedPath(realSystem(), first);
    EXPECT_EQ(resolved.has_value(), c.followed);
    if (resolved) {
      // Holds only if the temporary folder's own path has no links, since those would be resolved
      // and counted too.
      EXPECT_EQ(*resolved, folder.pathOf("FILE"));
    }
  }
}

// The in-memory system's names follow the walk's rules: its links, loops and missing parts.
TEST(LinkWalkOverTheSeam, FakeNamesFollowTheSameRules) {
  FakeSystem fake;
  fake.addFile("/board/FILE", "x");
  fake.addDirectory("/board/DIR");
  fake.addSymbolicLink("/board/UP", "DIR/..");
  fake.addSymbolicLink("/board/ABS", "/board/UP/FILE");
  fake.addSymbolicLink("/board/LOOP", "LOOP");
  EXPECT_EQ(resolvedPath(fake, "ABS"), "/board/FILE");
  // The trailing slash adds a "." part, so the walk ends inside DIR and the path carries no slash
  // at its end.
  EXPECT_EQ(resolvedPath(fake, "UP/DIR/"), "/board/DIR");
  EXPECT_EQ(resolvedPath(fake, "FILE/"), std::nullopt);
  EXPECT_EQ(resolvedPath(fake, "LOOP"), std::nullopt);
  EXPECT_EQ(openWalking(fake, "LOOP", forWriting).error, ELOOP);
  // Only a missing last part is created; a missing folder on the way fails even with `create` set.
  EXPECT_EQ(openWalking(fake, "NODIR/X", forWriting).error, ENOENT);
  EXPECT_EQ(openWalking(fake, "FILE/X", forWriting).error, ENOTDIR);
  EXPECT_EQ(openWalking(fake, "DIR", forWriting).error, EISDIR);
  const WalkedFile made = openWalking(fake, "UP/NEW", forWriting);
  EXPECT_TRUE(made.created);
  EXPECT_TRUE(fake.exists("/board/NEW"));
}

}  // namespace
}  // namespace kb
