#include "persist/hzq_file_persist_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "crash/hzq_crash_saver.h"
#include "model/hzq_local_strategy.h"
#include "model/hzq_model_base.h"
#include "records/hzq_exp_obj.h"
#include "records/hzq_summary_info.h"
#include "sandbox/hzq_sandbox_manager.h"
#include "testing/hzq_test_support.h"
#include "util/hzq_background_queue.h"
#include "util/hzq_files.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

constexpr int64_t kDay = 86400000;
constexpr int64_t kToday = 1773446400000;  // some midnight, in milliseconds

std::shared_ptr<HzqExpObj> crash(const std::string& hash, int64_t timeMs, int32_t dcount = 0) {
  auto e = std::make_shared<HzqExpObj>(HzqExpObj::Empty{});
  e->hash = hash;
  e->time = timeMs;
  e->cashTime = timeMs;
  e->dcount = dcount;
  e->crashType = "100";
  e->callStack = "stack of " + hash;
  return e;
}

struct PersistTest : testing::Test {
  hzqtest::ScratchDir dir;
  bool versionChanged = false;
  int64_t today = kToday;
  std::unique_ptr<HzqFilePersistHandler> h;

  void SetUp() override { h = open(); }
  std::unique_ptr<HzqFilePersistHandler> open() {
    auto p = std::make_unique<HzqFilePersistHandler>(dir.path() + "/bundle");
    p->setTodayStartSource([this] { return today; });
    p->setVersionChangedSource([this] { return versionChanged; });
    return p;
  }
  std::vector<std::string> files() {
    auto names = hzq::listDir(dir.path() + "/bundle").value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> hashes(const HzqFilePersistHandler::CrashList& l) {
    std::vector<std::string> out;
    for (const auto& e : l)
      out.push_back(e->hash.value_or(""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST_F(PersistTest, StoredCrashSurvivesARestartWithPrivateFiles) {
  EXPECT_FALSE(h->hasCrash());
  auto e = crash("H1", kToday + 5000);
  ASSERT_TRUE(h->saveOneCrash(*e));
  ASSERT_TRUE(h->hasCrash());
  EXPECT_TRUE(h->crashMetas().at("H1").hasNew);

  auto again = open();
  again->loadAllDatas();
  ASSERT_TRUE(again->hasCrash());
  auto back = again->getCrashWithMd5("H1");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->callStack, "stack of H1");
  EXPECT_EQ(again->getLatestCrash()->hash, "H1");
  for (const auto& name : files()) {
    struct stat st {};
    stat((dir.path() + "/bundle/" + name).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  struct stat st {};
  stat((dir.path() + "/bundle").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PersistTest, FileNamesCarryTheLocalTimeAndSameSecondCrashesShareOne) {
  const char* oldTz = std::getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(HzqFilePersistHandler::crashFileName(1773479103000), ".crash_2026-03-14-09-05-03.data");
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  h->saveOneCrash(*crash("A", kToday + 1100));
  h->saveOneCrash(*crash("B", kToday + 1900));
  auto metas = h->crashMetas();
  EXPECT_EQ(metas.at("A").file, metas.at("B").file);
  EXPECT_EQ(h->getCrashWithMd5("A")->hash, "B");  // the second file replaced the first
}

TEST_F(PersistTest, SelectionsByCount) {
  for (int i = 0; i < 5; ++i)
    h->saveOneCrash(*crash("H" + std::to_string(i), kToday + i * 1000));
  EXPECT_EQ(h->getAllCrashed(2).size(), 2u);
  EXPECT_TRUE(h->getAllCrashed(0).empty());
  EXPECT_EQ(h->getCrashesNeedUpload(1).size(), 5u);  // the count does not cap it
  EXPECT_TRUE(h->getCrashesNeedUpload(0).empty());
  EXPECT_EQ(h->getLatestCrash()->hash, "H4");
}

TEST_F(PersistTest, MergeCycleByDay) {
  auto first = crash("first", kToday - kDay + 10);  // stored yesterday, never uploaded
  h->saveOneCrash(*first);
  h->updateOneCrash(*first);  // the crash handler's rewrite: no repeats, so not new
  auto seen = crash("seen", kToday + 10000);
  h->saveOneCrash(*seen);
  h->updateOneCrash(*seen, true);  // uploaded today
  auto repeat = crash("repeat", kToday + 20000, 2);
  h->saveOneCrash(*repeat);
  h->updateOneCrash(*repeat, true);  // uploaded today, then repeated

  EXPECT_FALSE(h->crashMetas().at("first").hasNew);
  EXPECT_TRUE(h->crashMetas().at("repeat").hasNew);
  EXPECT_TRUE(h->crashMetas().at("repeat").uplaoded);
  EXPECT_EQ(hashes(h->getCrashesNeedUpload(10)), (std::vector<std::string>{"first"}));
  EXPECT_EQ(hashes(h->getCrashesNeedDel()), (std::vector<std::string>{"first"}));

  today += kDay;  // the next day
  EXPECT_EQ(hashes(h->getCrashesNeedUpload(10)), (std::vector<std::string>{"first", "repeat"}));
  EXPECT_EQ(hashes(h->getCrashesNeedDel()), (std::vector<std::string>{"first", "seen"}));

  hzqtest::LogCapture log(1);
  HzqExpObj unknown = *crash("unknown", 1);
  EXPECT_FALSE(h->updateOneCrash(unknown));
  EXPECT_TRUE(log.contains("error update crash for meta is nil"));
}

TEST_F(PersistTest, Deletions) {
  for (const char* hash : {"a", "b", "c"})
    h->saveOneCrash(*crash(hash, kToday + (hash[0] - 'a') * 1000));
  EXPECT_TRUE(h->deleteCrash(crash("a", 0).get()));
  EXPECT_EQ(h->crashMetas().count("a"), 0u);
  hzqtest::LogCapture log(1);
  EXPECT_FALSE(h->deleteCrash(crash("a", 0).get()));
  EXPECT_FALSE(h->deleteCrash(nullptr));
  EXPECT_FALSE(h->deleteCrashes({}));
  EXPECT_TRUE(h->deleteCrashes({crash("b", 0), crash("zz", 0)}));
  EXPECT_TRUE(log.contains("faield delete crash with hash zz"));
  EXPECT_EQ(h->crashMetas().size(), 1u);
  // One crash file and the index are left.
  EXPECT_EQ(files().size(), 2u);

  auto reopened = open();
  reopened->loadAllDatas();
  EXPECT_EQ(reopened->crashMetas().size(), 1u);
  EXPECT_TRUE(reopened->deleteAllCrashes());
  EXPECT_TRUE(files().empty());  // the index file too
}

TEST_F(PersistTest, InvalidFilesGoButNeverTheIndex) {
  h->saveOneCrash(*crash("kept", kToday));
  ASSERT_TRUE(hzq::writeFileAtomic(dir.path() + "/bundle/.crash_orphan.data", {'x'}));
  ASSERT_TRUE(hzq::writeFileAtomic(dir.path() + "/bundle/other.txt", {'x'}));
  EXPECT_TRUE(h->deleteAllInvalidCrashes());
  auto names = files();
  EXPECT_EQ(std::count(names.begin(), names.end(), ".crash_orphan.data"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), ".crash_meta.data"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "other.txt"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), *h->crashMetas().at("kept").file), 1);
}

TEST_F(PersistTest, UnreadableRecordIsDroppedWithItsEntry) {
  h->saveOneCrash(*crash("bad", kToday));
  std::string file = dir.path() + "/bundle/" + *h->crashMetas().at("bad").file;
  ASSERT_TRUE(hzq::writeFileAtomic(file, {'\x0A', '\x0A'}));
  hzqtest::LogCapture log(1);
  EXPECT_EQ(h->getCrashWithMd5("bad"), nullptr);
  EXPECT_FALSE(h->hasCrash());
  EXPECT_FALSE(hzq::pathExists(file));

  // A missing file gives nothing and keeps the entry.
  h->saveOneCrash(*crash("gone", kToday));
  hzq::removePath(dir.path() + "/bundle/" + *h->crashMetas().at("gone").file);
  EXPECT_EQ(h->getCrashWithMd5("gone"), nullptr);
  EXPECT_TRUE(h->hasCrash());
}

TEST_F(PersistTest, VersionChangeKeepsTheRecordsAndDropsTheUserInfo) {
  h->saveOneCrash(*crash("old", kToday - 1000));
  h->saveOneCrash(*crash("lost", kToday + 3000));
  auto info = std::make_shared<HzqSummaryInfo>();
  info->startType = 1;
  h->saveOneData(info);
  h->persistAllUserInfoDatas();
  ASSERT_TRUE(hzq::pathExists(dir.path() + "/bundle/.user_info.data"));
  hzq::removePath(dir.path() + "/bundle/" + *h->crashMetas().at("lost").file);

  versionChanged = true;
  auto upgraded = open();
  upgraded->loadAllDatas();
  EXPECT_FALSE(hzq::pathExists(dir.path() + "/bundle/.user_info.data"));
  EXPECT_EQ(upgraded->getCurrSize(), 0);
  auto metas = upgraded->crashMetas();
  EXPECT_EQ(metas.size(), 1u);
  ASSERT_TRUE(upgraded->getCrashWithMd5("old"));
  auto third = open();
  third->loadAllDatas();
  EXPECT_EQ(third->crashMetas().size(), 1u);  // the dropped entry was written back
}

TEST_F(PersistTest, UserInfoRecords) {
  auto a = std::make_shared<HzqSummaryInfo>();
  a->startType = 1;
  a->proc = "Lumora";
  auto b = std::make_shared<HzqSummaryInfo>();
  b->startType = 2;
  h->saveOneData(a);
  h->saveOneData(b);
  EXPECT_EQ(h->getCurrSize(), 2);
  h->persistAllUserInfoDatas();
  auto first = hzq::readFile(dir.path() + "/bundle/.user_info.data");
  ASSERT_TRUE(first);
  // Nothing changed: the file stays as it was, even if it was altered meanwhile.
  hzq::writeFileAtomic(dir.path() + "/bundle/.user_info.data", *first);
  h->persistAllUserInfoDatas();
  EXPECT_EQ(hzq::readFile(dir.path() + "/bundle/.user_info.data"), first);

  auto again = open();
  again->loadAllDatas();
  auto loaded = again->getAllDatas();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]->proc, "Lumora");
  EXPECT_EQ(loaded[1]->startType, 2);
  again->deleteDatas({loaded[0]});
  EXPECT_EQ(again->getCurrSize(), 1);
  again->deleteAllUserDatas();
  auto third = open();
  third->loadAllDatas();
  EXPECT_EQ(third->getCurrSize(), 0);
}

TEST_F(PersistTest, StrategyFile) {
  auto fresh = h->loadCommonStrategyFile();
  EXPECT_TRUE(fresh->enable);
  auto s = std::make_shared<HzqLocalStrategy>();
  s->enable = false;
  s->strategylastUpdateTime = 55;
  h->saveCommonStrategy(s);
  auto again = open();
  auto loaded = again->loadCommonStrategyFile();
  EXPECT_FALSE(loaded->enable);
  EXPECT_EQ(loaded->strategylastUpdateTime, 55);

  versionChanged = true;
  EXPECT_TRUE(open()->loadCommonStrategyFile()->enable);
  versionChanged = false;
  again->deleteCommonStrategy();
  EXPECT_TRUE(again->loadCommonStrategyFile()->enable);
  EXPECT_TRUE(open()->loadCommonStrategyFile()->enable);
}

TEST_F(PersistTest, ChangeDbPath) {
  std::string old = h->folderPath();
  EXPECT_FALSE(h->changeDbPath(""));
  EXPECT_FALSE(h->changeDbPath(dir.path() + "/no/such/parent"));
  EXPECT_EQ(h->folderPath(), old);
  EXPECT_TRUE(h->changeDbPath(dir.path() + "/moved"));
  h->saveOneCrash(*crash("m", kToday));
  EXPECT_TRUE(hzq::pathExists(dir.path() + "/moved/.crash_meta.data"));
}

TEST(HzqCrashMetaDataTest, ArchiveAndBadBytes) {
  HzqCrashMetaData m;
  m.md5 = "H";
  m.file = ".crash_x.data";
  m.time = 7;
  m.hasNew = true;
  HzqCrashMetaData back;
  ASSERT_TRUE(back.setEncodeData(m.encodeData()));
  EXPECT_EQ(back.md5, "H");
  EXPECT_EQ(back.file, ".crash_x.data");
  EXPECT_EQ(back.time, 7);
  EXPECT_TRUE(back.hasNew);
  EXPECT_FALSE(back.uplaoded);
  hzqtest::LogCapture log(3);
  EXPECT_FALSE(back.setEncodeData({}));
  EXPECT_FALSE(back.setEncodeData({'\x08', '\x00', '\x05'}));
  EXPECT_EQ(back.md5, "H");
  EXPECT_EQ(log.lines.size(), 2u);
}

namespace {

// Every file and folder below `root` with its bytes, so that a test can tell that nothing was
// written, replaced or removed there.
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = e.path().string().substr(root.size());
    if (e.is_directory()) {
      tree[name] = "<folder>";
    } else {
      auto bytes = hzq::readFile(e.path().string()).value_or(std::vector<char>{});
      tree[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return tree;
}

}  // namespace

// A hostile process makes the records folder (<data>/lumora/hzq/lumora), or the module folder
// above it, a link to a folder of its choosing that holds records of its own: none of them is
// loaded for the upload, nothing of the module is written or removed there, and the refusal is
// in the program's log.
TEST(PersistFolderTest, ALinkedFolderIsNeitherReadNorWritten) {
  hzqtest::ScratchDir dir;
  const hzq::ModuleSettings saved = hzq::moduleSettings();
  const char* savedData = std::getenv("XDG_DATA_HOME");
  const std::string savedDataText = savedData ? savedData : "";
  const std::string data = dir.file("data");
  const std::string target = dir.file("elsewhere");
  hzq::moduleSettings().moduleFolder.clear();
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  std::vector<std::string> errors;
  hzq::setProgramLogSink([&](const std::string& l) { errors.push_back(l); });

  const struct {
    const char* what;
    std::string link;     // the folder planted as a link to the target
    std::string records;  // where the records folder then leads
  } cases[] = {
      {"the records folder a link", data + "/lumora/hzq/lumora", target},
      {"the module folder a link", data + "/lumora/hzq", target + "/lumora"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(target);
    ASSERT_TRUE(hzq::makeDirs(c.records));
    {
      // What the hostile process leaves there, written as the module writes its own.
      HzqFilePersistHandler planted(c.records);
      planted.setVersionChangedSource([] { return false; });
      planted.saveOneCrash(*crash("planted", kToday + 1000));
      planted.saveOneData(std::make_shared<HzqSummaryInfo>());
      planted.persistAllUserInfoDatas();
      auto strategy = std::make_shared<HzqLocalStrategy>();
      strategy->enable = false;
      planted.saveCommonStrategy(strategy);
      ASSERT_TRUE(hzq::writeTextMapFile(c.records + "/.hzqios.plist", {{"planted", "1"}}));
      ASSERT_TRUE(hzq::makeDirs(target + "/BlockDumpData"));
      // A crash left pending beside the records, where the module folder is the target.
      ASSERT_TRUE(hzq::makeDirs(target + "/pending"));
      ASSERT_TRUE(hzq::writeFileAtomic(target + "/pending/lumora.1.raw", hzqtest::bytes("raw")));
    }
    const auto before = treeOf(target);
    ASSERT_TRUE(hzq::pathExists(c.records + "/.user_info.data"));
    ASSERT_TRUE(hzq::makeDirs(std::filesystem::path(c.link).parent_path().string()));
    ASSERT_EQ(symlink(target.c_str(), c.link.c_str()), 0);
    errors.clear();

    const std::string folder = hzq::joinPath(hzq::moduleFolder(), "lumora");
    HzqFilePersistHandler h(folder);
    h.setVersionChangedSource([] { return false; });
    h.setTodayStartSource([] { return kToday; });
    h.loadAllDatas();
    EXPECT_FALSE(h.hasCrash());
    EXPECT_EQ(h.getCurrSize(), 0);
    EXPECT_TRUE(h.getAllCrashed(10).empty());
    EXPECT_TRUE(h.loadCommonStrategyFile()->enable);
    h.deleteAllInvalidCrashes();
    EXPECT_EQ(hzqRecoverPendingCrashes(&h), 0);
    // Not written, so not answered as saved: the crash's raw copy stays for the next start.
    EXPECT_FALSE(h.saveOneCrash(*crash("ours", kToday + 2000)));
    h.saveOneData(std::make_shared<HzqSummaryInfo>());
    h.persistAllUserInfoDatas();
    h.saveCommonStrategy(std::make_shared<HzqLocalStrategy>());
    h.deleteAllCrashes();
    h.deleteCommonStrategy();
    EXPECT_FALSE(h.changeDbPath(folder));

    HzqModelBase model(hzq::moduleFolder());
    EXPECT_FALSE(model.getKey("planted"));
    model.persistKey("ours", "1");
    EXPECT_FALSE(model.resetBundlePath(folder));

    HzqSandboxManager box(hzq::moduleFolder());
    const std::string todayConfig = box.filePathOfTodayConfig();
    EXPECT_TRUE(todayConfig.empty() ||
                todayConfig.rfind(data + "/lumora/hzq/BlockDumpData", 0) == 0)
        << todayConfig;
    box.saveBlockDumpData(hzqtest::bytes("dump"));
    box.searchBlockDumpDataFile();
    hzq::drainBackground();

    EXPECT_EQ(treeOf(target), before);
    auto refusals = [&] {
      size_t n = 0;
      for (const auto& l : errors)
        n += l.find("crash folder " + c.link + " is a link, no folder or not this user's own") !=
             std::string::npos;
      return n;
    };
    const size_t told = refusals();
    EXPECT_GE(told, 1u) << (errors.empty() ? "no error line" : errors[0]);
    // Each keeper tells its refusal once, though every use checks the folder again.
    h.saveOneCrash(*crash("again", kToday + 3000));
    h.saveOneData(std::make_shared<HzqSummaryInfo>());
    h.persistAllUserInfoDatas();
    model.persistKey("again", "1");
    box.filePathOfTodayConfig();
    EXPECT_EQ(refusals(), told);
    EXPECT_EQ(treeOf(target), before);
  }

  hzq::setProgramLogSink(nullptr);
  hzq::moduleSettings() = saved;
  if (savedDataText.empty())
    unsetenv("XDG_DATA_HOME");
  else
    setenv("XDG_DATA_HOME", savedDataText.c_str(), 1);
}

// A process of the same user keeps exchanging the records folder with a link to a folder of its
// choosing while crashes, start records and settings are saved (these used to be checked first
// and then written by path, so records, half-written temporaries and the settings file landed
// in the link's target, and a save that had written nothing answered yes): nothing lands in the
// target, no temporary is left, and every save that answered yes is in the records folder.
TEST(PersistFolderTest, AFolderSwappedForALinkBetweenCheckAndWriteTakesNothing) {
  hzqtest::ScratchDir dir;
  const hzq::ModuleSettings saved = hzq::moduleSettings();
  const char* savedData = std::getenv("XDG_DATA_HOME");
  const std::string savedDataText = savedData ? savedData : "";
  hzq::moduleSettings().moduleFolder.clear();
  setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
  hzq::setProgramLogSink([](const std::string&) {});
  const std::string records = hzq::joinPath(hzq::moduleFolder(), "lumora");
  const std::string target = dir.file("elsewhere");
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_TRUE(hzq::makeDirs(records));

  std::vector<std::string> answeredYes;
  long swaps = 0;
  {
    HzqFilePersistHandler h(records);
    h.setVersionChangedSource([] { return false; });
    HzqModelBase model(hzq::moduleFolder());
    hzqtest::FolderSwapper swapper(records, target);
    for (int i = 0; i < 200; ++i) {
      const std::string hash = "crash-" + std::to_string(i);
      if (h.saveOneCrash(*crash(hash, kToday + i * int64_t{1000})))
        answeredYes.push_back(hash);
      h.saveOneData(std::make_shared<HzqSummaryInfo>());
      h.persistAllUserInfoDatas();
      model.persistKey("round", std::to_string(i));
    }
    swapper.stop();
    swaps = swapper.swaps();
  }
  hzq::drainBackground();
  EXPECT_GT(swaps, 0);

  std::vector<std::string> outside;
  for (const auto& e : std::filesystem::directory_iterator(target))
    outside.push_back(e.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{});
  for (const auto& e : std::filesystem::directory_iterator(records))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  EXPECT_FALSE(answeredYes.empty());
  HzqFilePersistHandler reread(records);
  reread.setVersionChangedSource([] { return false; });
  reread.loadAllDatas();
  for (const auto& hash : answeredYes)
    EXPECT_TRUE(reread.getCrashWithMd5(hash)) << hash << " answered yes but is not kept";

  hzq::setProgramLogSink(nullptr);
  hzq::moduleSettings() = saved;
  if (savedDataText.empty())
    unsetenv("XDG_DATA_HOME");
  else
    setenv("XDG_DATA_HOME", savedDataText.c_str(), 1);
}
