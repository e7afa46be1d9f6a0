#include "base/fs/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "peers/harness/temp_dir.h"
#include "peers/harness/unprivileged.h"

namespace lumora::fs {
namespace {

void Touch(const std::string& path, const std::string& content = "x") {
  std::ofstream(path) << content;
}

TEST(FsTest, CreatePathMakesEveryMissingLevelWithOrWithoutTrailingSlash) {
  peers::TempDir tmp("fs-test");
  // The folders made are the user's alone whatever the umask; a folder that was there keeps
  // its mode.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  for (const auto& [mask, tail] :
       {std::pair{022, "/a/b/c"}, std::pair{0, "/d/e/f/"}, std::pair{0277, "/g/h"}}) {
    mode_t old_mask = umask(static_cast<mode_t>(mask));
    std::string p = tmp.path() + tail;
    EXPECT_FALSE(IsExist(p));
    EXPECT_TRUE(CreatePath(p));
    umask(old_mask);
    for (std::string level = p; level.size() > tmp.path().size(); level = GetParentDir(level)) {
      struct stat st;
      ASSERT_EQ(stat(level.c_str(), &st), 0) << level;
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u) << level << " at umask " << mask;
    }
  }
  struct stat top;
  ASSERT_EQ(stat(tmp.path().c_str(), &top), 0);
  EXPECT_EQ(top.st_mode & 0777, 0755u);
  // Existing: true, untouched.
  Touch(tmp.file("file"));
  EXPECT_TRUE(CreatePath(tmp.file("file")));
  EXPECT_FALSE(CreatePath(""));
  // A level that is a file stops the walk.
  EXPECT_FALSE(CreatePath(tmp.file("file") + "/below"));
}

// Files opened through the helper are the user's alone at any umask, existing ones narrowed.
TEST(FsTest, PrivateFilesAreSixHundredWhateverTheUmask) {
  peers::TempDir tmp("fs-test");
  Touch(tmp.file("old"), "kept\n");
  ASSERT_EQ(chmod(tmp.file("old").c_str(), 0666), 0);
  mode_t old_mask = umask(0);
  FILE* appended = OpenPrivateFile(tmp.file("old"), "a+");
  FILE* written = OpenPrivateFile(tmp.file("new"), "wb");
  const bool made = MakePrivateFile(tmp.file("store"));
  umask(old_mask);
  ASSERT_TRUE(appended && written && made);
  std::fputs("more\n", appended);
  std::fclose(appended);
  std::fclose(written);
  for (const char* name : {"old", "new", "store"}) {
    struct stat st;
    ASSERT_EQ(stat(tmp.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  std::ifstream in(tmp.file("old"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "kept\nmore\n");
  // A link is not followed out to another file.
  ASSERT_EQ(symlink(tmp.file("old").c_str(), tmp.file("link").c_str()), 0);
  EXPECT_EQ(OpenPrivateFile(tmp.file("link"), "a+"), nullptr);
}

TEST(FsTest, RemovePathRemovesTreesButNeverFollowsALinkOutOfThem) {
  peers::TempDir tmp("fs-test");
  peers::TempDir outside("fs-outside");
  Touch(outside.file("precious"), "keep me");
  std::string root = tmp.path() + "/tree";
  ASSERT_TRUE(CreatePath(root + "/sub/deeper"));
  Touch(root + "/top.txt");
  Touch(root + "/sub/mid.txt");
  Touch(root + "/sub/deeper/low.txt");
  ASSERT_EQ(symlink(outside.path().c_str(), (root + "/sub/link-to-outside").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/target", (root + "/dangling").c_str()), 0);
  EXPECT_TRUE(RemovePath(root));
  EXPECT_FALSE(IsExist(root));
  EXPECT_TRUE(IsExist(outside.file("precious")));

  EXPECT_TRUE(RemovePath(tmp.path() + "/missing"));
  EXPECT_FALSE(RemovePath(""));
  // A path that cannot even be examined is reported, not called removed.
  Touch(tmp.file("plain"));
  EXPECT_FALSE(RemovePath(tmp.file("plain") + "/below"));
  // A link named directly is removed itself.
  std::string link = tmp.file("l");
  ASSERT_EQ(symlink(outside.path().c_str(), link.c_str()), 0);
  EXPECT_TRUE(RemovePath(link));
  EXPECT_TRUE(IsExist(outside.file("precious")));
}

void FsRemovalRefusals() {
  peers::TempDir tmp("fs-test");
  std::string locked = tmp.path() + "/locked";
  ASSERT_TRUE(CreatePath(locked + "/inner"));
  Touch(locked + "/inner/f");
  chmod((locked + "/inner").c_str(), 0500);  // entries cannot be removed
  EXPECT_FALSE(RemovePath(locked));
  EXPECT_TRUE(IsExist(locked + "/inner/f"));
  chmod((locked + "/inner").c_str(), 0700);
  std::string unreadable = tmp.path() + "/unreadable";
  ASSERT_TRUE(CreatePath(unreadable));
  chmod(unreadable.c_str(), 0300);  // cannot be listed
  Touch(unreadable + "/f");
  EXPECT_FALSE(RemovePath(unreadable));
  chmod(unreadable.c_str(), 0700);
  EXPECT_TRUE(RemovePath(unreadable));
}

TEST(FsTest, RemovePathReportsWhatCouldNotBeRemoved) {
  if (geteuid() != 0) {
    FsRemovalRefusals();
    return;
  }
  // Root ignores directory permissions: the checks run without root's rights,
  // in each way the machine allows.
  const peers::UnprivilegedRun run = peers::runUnprivilegedEachWay([] {
    FsRemovalRefusals();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  if (!run.ran)
    GTEST_SKIP() << run.why;
  EXPECT_EQ(run.exitCode, 0) << run.way << ": the run failed (its report is above)";
}

TEST(FsTest, ParentDirAndFileSize) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/a/b/c", "/a/b"},  {"/a/b/c/", "/a/b"}, {"name", ""},    {"/top", ""},
               {"a\\b\\c", "a\\b"}, {"a\\b\\", "a"},     {"a/b\\c", "a"}, {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(GetParentDir(c.in), c.out) << c.in;

  peers::TempDir tmp("fs-test");
  Touch(tmp.file("five"), "12345");
  EXPECT_EQ(GetFileSize(tmp.file("five")), 5u);
  EXPECT_EQ(GetFileSize(tmp.file("missing")), 0u);
  ASSERT_EQ(symlink("five", tmp.file("ln").c_str()), 0);
  EXPECT_EQ(GetFileSize(tmp.file("ln")), 4u);  // the link's own size ("five")
}

}  // namespace
}  // namespace lumora::fs
