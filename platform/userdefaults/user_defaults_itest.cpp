#include "platform/userdefaults/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "peers/harness/temp_dir.h"

namespace platform::userdefaults {
namespace {

std::string udReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UserDefaultsTest, RoundTripInAFolderMadeOnDemandWithModeSixHundred) {
  peers::TempDir dir("ud");
  std::string path = dir.path() + "/made/lumora/settings.json";
  UserDefaults a(path);
  EXPECT_TRUE(a.load());  // absent: an empty document
  a.setValue("text", "value");
  a.setValue("flag", false);
  a.setValue("number", Json::Int64(1) << 40);
  EXPECT_TRUE(a.setDefault("text2", "d"));
  EXPECT_FALSE(a.setDefault("text", "other"));
  ASSERT_TRUE(a.save());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  UserDefaults b(path);
  ASSERT_TRUE(b.load());
  EXPECT_EQ(b.stringValue("text"), "value");
  EXPECT_EQ(b.stringValue("text2"), "d");
  EXPECT_FALSE(b.boolValue("flag", true));
  EXPECT_EQ(b.intValue("number", 0), Json::Int64(1) << 40);
  // Absent keys and values of another type give the fallback.
  EXPECT_EQ(b.stringValue("flag", "fb"), "fb");
  EXPECT_TRUE(b.boolValue("text", true));
  EXPECT_EQ(b.intValue("missing", 7), 7);
  b.remove("text");
  EXPECT_FALSE(b.contains("text"));
}

TEST(UserDefaultsTest, AWriteStoppedBeforeItsRenameLeavesTheEarlierFileWhole) {
  peers::TempDir dir("ud");
  std::string path = dir.file("settings.json");
  UserDefaults a(path);
  a.setValue("generation", 1);
  ASSERT_TRUE(a.save());
  std::string before = udReadFile(path);
  a.setValue("generation", 2);
  a.setValue("big", std::string(100000, 'x'));
  EXPECT_FALSE(a.save([] { return false; }));
  EXPECT_EQ(udReadFile(path), before);
  UserDefaults b(path);
  ASSERT_TRUE(b.load());
  EXPECT_EQ(b.intValue("generation", 0), 1);
  EXPECT_FALSE(b.contains("big"));
}

TEST(UserDefaultsTest, MalformedFilesLoadAsAnEmptyDocument) {
  peers::TempDir dir("ud");
  // A value nested 1,500 deep used to throw out of load().
  const std::string deep =
      "{\"account_host\":" + std::string(1500, '[') + std::string(1500, ']') + "}";
  const std::string bodies[] = {"{", "[1,2]", "\"text\"", "{\"a\":1,}x", "", deep};
  for (const std::string& body : bodies) {
    std::string path = dir.file("bad.json");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
    UserDefaults d(path);
    d.setValue("left", 1);
    EXPECT_FALSE(d.load()) << body;
    EXPECT_TRUE(d.malformed()) << body;
    EXPECT_TRUE(d.document().isObject());
    EXPECT_EQ(d.document().size(), 0u) << body;
  }
}

TEST(UserDefaultsTest, ABrokenFileIsKeptBesideUnderItsOwnName) {
  peers::TempDir dir("ud");
  const std::string path = dir.file("settings.json");
  UserDefaults d(path);
  std::string copies[2];
  for (std::string& copy : copies) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"device_password\":";
    ASSERT_FALSE(d.load());
    copy = d.keepBrokenCopy();
    ASSERT_EQ(copy.rfind(path + ".broken-", 0), 0u) << copy;
    EXPECT_EQ(udReadFile(copy), "{\"device_password\":");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
  }
  EXPECT_NE(copies[0], copies[1]);  // two in the same second do not overwrite each other
  // An unreadable file is not malformed: nothing to keep.
  UserDefaults absent(dir.file("none.json"));
  EXPECT_TRUE(absent.load());
  EXPECT_FALSE(absent.malformed());
  EXPECT_TRUE(absent.keepBrokenCopy().empty());
}

// A link in the file's place is moved aside as it is: the file it points to keeps its mode
// (the link's target used to be made 0600, /dev/zero too when run as root).
TEST(UserDefaultsTest, ABrokenFileBehindALinkIsMovedWithoutTouchingItsTarget) {
  peers::TempDir dir("ud");
  const std::string target = dir.file("elsewhere.json");
  std::ofstream(target, std::ios::binary) << "{\"device_password\":";
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const std::string path = dir.file("settings.json");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  UserDefaults d(path);
  ASSERT_FALSE(d.load());
  ASSERT_TRUE(d.malformed());
  const std::string copy = d.keepBrokenCopy();
  ASSERT_EQ(copy.rfind(path + ".broken-", 0), 0u) << copy;
  struct stat st {};
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(udReadFile(copy), "{\"device_password\":");
}

// Only a regular file is read: a device, a FIFO or a folder in the file's place is refused at
// once (nothing is read from /dev/zero, and the FIFO used to hold the start with no word),
// and a file past the bound is read no further than one byte beyond it.
TEST(UserDefaultsTest, OnlyARegularFileIsReadAndNoFurtherThanTheBound) {
  peers::TempDir dir("ud");
  const std::string fifo = dir.file("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir.file("zero.json");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string folder = dir.file("folder.json");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const std::string& path : {fifo, zero, folder}) {
    SCOPED_TRACE(path);
    UserDefaults d(path);
    d.setValue("left", 1);
    EXPECT_FALSE(d.load());
    EXPECT_FALSE(d.malformed());
    EXPECT_EQ(d.loadError(), "not a regular file");
    EXPECT_EQ(d.document().size(), 0u);
  }
  const std::string big = dir.file("big.json");
  {
    std::ofstream out(big, std::ios::binary);
    out << "{\"a\":\"" << std::string(17u << 20, 'x') << "\"}";
  }
  UserDefaults d(big);
  EXPECT_FALSE(d.load());
  EXPECT_TRUE(d.malformed());
  EXPECT_NE(d.loadError().find("the text is " + std::to_string((16u << 20) + 1) + " bytes"),
            std::string::npos)
      << d.loadError();
  // A file that reads well says nothing.
  std::ofstream(big, std::ios::binary | std::ios::trunc) << "{\"a\":1}";
  EXPECT_TRUE(d.load());
  EXPECT_TRUE(d.loadError().empty());
}

// A hand-edited file with comments is read (it used to be refused whole, and the deployment's
// hosts were lost to the defaults written in its place); the comments stay in what is written
// back, and the depth bound is counted through them.
TEST(UserDefaultsTest, CommentsOfAHandEditedFileAreReadAndKept) {
  peers::TempDir dir("ud");
  const std::string path = dir.file("settings.json");
  const struct {
    const char* what;
    std::string text;
    bool reads;
  } cases[] = {
      {"a line comment", "{\n  // the crash host of this site\n  \"host\": \"127.0.0.1:9\"\n}\n",
       true},
      {"a block comment", "/* site */ {\"host\": /* here */ \"127.0.0.1:9\"}", true},
      {"a comment holding brackets and a quote", "{\"host\": \"127.0.0.1:9\" /* \" [[[[ {{{{ */}",
       true},
      {"a line comment ended by a carriage return", "{\"host\": \"127.0.0.1:9\" // x\r}", true},
      // The quote in the comment must not hide the brackets after it from the depth look.
      {"a comment hiding 999 deep",
       "// \"\n{\"host\": " + std::string(999, '[') + std::string(999, ']') + "}", false},
      {"a block comment left open", "{\"host\": \"127.0.0.1:9\"} /* open", false},
      {"a single slash", "{\"host\": / \"127.0.0.1:9\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    UserDefaults d(path);
    ASSERT_EQ(d.load(), c.reads) << d.loadError();
    if (!c.reads) {
      EXPECT_TRUE(d.malformed());
      continue;
    }
    EXPECT_EQ(d.stringValue("host"), "127.0.0.1:9");
  }
  // Written back, the comment is still there and the file still reads.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << cases[0].text;
  UserDefaults d(path);
  ASSERT_TRUE(d.load());
  d.setValue("added", 1);
  ASSERT_TRUE(d.save()) << d.saveError();
  EXPECT_NE(udReadFile(path).find("// the crash host of this site"), std::string::npos)
      << udReadFile(path);
  UserDefaults again(path);
  ASSERT_TRUE(again.load()) << again.loadError();
  EXPECT_EQ(again.stringValue("host"), "127.0.0.1:9");
  EXPECT_EQ(again.intValue("added", 0), 1);
}

// What save() writes, load() accepts: a file just under the bound read well, but written back
// with the keys it lacked it went past the bound and was refused whole at the next start. Now
// the write is refused with its reason and the file stays as it was.
TEST(UserDefaultsTest, AWriteThatWouldNotLoadAgainIsRefusedAndTheFileStays) {
  peers::TempDir dir("ud");
  const std::string path = dir.file("settings.json");
  const size_t bound = 16u << 20;
  const std::string head = "{\"host\":\"127.0.0.1:9\",\"pad\":\"";
  const std::string text = head + std::string(bound - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(text.size(), bound);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  UserDefaults d(path);
  ASSERT_TRUE(d.load()) << d.loadError();
  d.setDefault("device_password", "");
  EXPECT_FALSE(d.save());
  EXPECT_NE(d.saveError().find("above the bound of " + std::to_string(bound)), std::string::npos)
      << d.saveError();
  EXPECT_EQ(udReadFile(path), text);
  UserDefaults again(path);
  EXPECT_TRUE(again.load()) << again.loadError();
  EXPECT_EQ(again.stringValue("host"), "127.0.0.1:9");
  // Nested past the depth bound: refused too (a value set in code is not bounded by a read).
  Json::Value deep("x");
  for (int i = 0; i < 70; ++i) {
    Json::Value outer(Json::arrayValue);
    outer.append(deep);
    deep = outer;
  }
  UserDefaults small(dir.file("small.json"));
  small.setValue("deep", deep);
  EXPECT_FALSE(small.save());
  EXPECT_NE(small.saveError().find("nested deeper than 64"), std::string::npos)
      << small.saveError();
  EXPECT_NE(::access(small.path().c_str(), F_OK), 0);
  // A key that is no UTF-8 is read, but the writer spells it another way: not written either.
  const std::string odd = "{\"uploadHo\xC5t\": \"127.0.0.1:9\"}";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << odd;
  UserDefaults oddKey(path);
  ASSERT_TRUE(oddKey.load()) << oddKey.loadError();
  oddKey.setValue("b", 2);
  EXPECT_FALSE(oddKey.save());
  EXPECT_NE(oddKey.saveError().find("would not load again"), std::string::npos)
      << oddKey.saveError();
  EXPECT_EQ(udReadFile(path), odd);
  // A write that goes through says nothing.
  small.remove("deep");
  EXPECT_TRUE(small.save());
  EXPECT_TRUE(small.saveError().empty());
}

// A broken file with a second name (a hard link outside the folder) is copied aside: its 0600
// used to land on the shared inode, so the file outside changed mode (0644 to 0600).
TEST(UserDefaultsTest, ABrokenFileWithAnotherNameIsCopiedAsideAndTheOtherNameKeepsItsMode) {
  peers::TempDir dir("ud");
  const std::string outside = dir.file("outside.json");
  std::ofstream(outside, std::ios::binary) << "{\"device_password\":";
  ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
  const std::string path = dir.file("settings.json");
  ASSERT_EQ(::link(outside.c_str(), path.c_str()), 0);
  UserDefaults d(path);
  ASSERT_FALSE(d.load());
  ASSERT_TRUE(d.malformed());
  EXPECT_TRUE(d.brokenCopyBeside().empty());
  const std::string copy = d.keepBrokenCopy();
  ASSERT_EQ(copy.rfind(path + ".broken-", 0), 0u) << copy;
  EXPECT_EQ(d.brokenCopyBeside(), copy);
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_nlink, 1u);
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(udReadFile(copy), "{\"device_password\":");
  EXPECT_EQ(udReadFile(outside), "{\"device_password\":");
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(UserDefaultsTest, PathFollowsTheOverrideThenXdgConfigHome) {
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  setenv("UD_TEST_OVERRIDE", "/tmp/named.json", 1);
  EXPECT_EQ(settingsPath("lumora", "UD_TEST_OVERRIDE"), "/tmp/named.json");
  setenv("UD_TEST_OVERRIDE", "", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(settingsPath("lumora", "UD_TEST_OVERRIDE"), "/cfg/lumora/settings.json");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(settingsPath("lumora", nullptr), "/home/u/.config/lumora/settings.json");
  unsetenv("UD_TEST_OVERRIDE");
  if (old_home)
    setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace platform::userdefaults
