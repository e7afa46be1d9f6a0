// Files planted where the crash module keeps its own: at each name the module reads (its
// settings, the crash index, the summary records, the strategy, a crash record, the hang
// counters, a pending raw crash) a FIFO, a folder, a link or a file larger than any the module
// writes is refused with an error line, at once, and every other file is still read; a file just
// at the bound is read. A FIFO used to hold the start in its open for good, and a large sparse
// file to be read whole (3 GB under a 1 GB address-space limit ended the process).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "block/hzq_block_report.h"
#include "capture/hzq_raw_crash.h"
#include "codec/vorb_stream.h"
#include "crash/hzq_collectors.h"
#include "crash/hzq_crash_saver.h"
#include "device/hzq_device_util.h"
#include "model/hzq_local_strategy.h"
#include "model/hzq_model_base.h"
#include "persist/hzq_file_persist_handler.h"
#include "records/hzq_exp_obj.h"
#include "records/hzq_summary_info.h"
#include "sandbox/hzq_sandbox_manager.h"
#include "testing/hzq_data_folder_test.h"
#include "testing/hzq_test_support.h"
#include "util/hzq_files.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

constexpr int64_t kNowMs = 1773446400000 + 3600000;  // some day at 01:00 GMT
constexpr char kRecordName[] = ".crash_2026-03-14-01-00-00.data";

std::vector<char> encodeMap(const std::map<std::string, std::vector<char>>& m) {
  analyticsquil::VorbWriter w;
  w.write(m, 0);
  return w.getByteBuffer();
}

// A keyed archive with one more entry, "pad", of `pad` bytes: the readers pass over a name they
// do not know, so the record reads as before.
std::vector<char> withPad(const std::vector<char>& archive, size_t pad) {
  analyticsquil::VorbReader r;
  r.setBuffer(archive);
  std::map<std::string, std::vector<char>> m;
  r.read(m, 0, true);
  if (pad)
    m["pad"] = std::vector<char>(pad, 'p');
  return encodeMap(m);
}

// A map of texts as the module keeps one, with `pad` bytes more under "pad".
std::vector<char> textMap(std::map<std::string, std::string> m, size_t pad) {
  if (pad)
    m["pad"] = std::string(pad, 'p');
  analyticsquil::VorbWriter w;
  w.write(m, 0);
  return w.getByteBuffer();
}

// The document `make(pad)` makes, padded to exactly `total` bytes (0: unpadded).
std::vector<char> padded(const std::function<std::vector<char>(size_t)>& make, size_t total) {
  std::vector<char> doc = make(0);
  if (total == 0)
    return doc;
  size_t pad = total - doc.size() - 16;
  for (int tries = 0; tries < 4 && doc.size() != total; ++tries) {
    doc = make(pad);
    pad += total - doc.size();  // the pad's own length field no longer grows at this size
  }
  EXPECT_EQ(doc.size(), total);
  return doc;
}

// One name the module reads: where it is, a document of the module's own for it (padded to a
// size when asked), and the module's own reader, answering whether it took the document.
struct Index {
  const char* name;
  std::function<std::string()> path;
  std::function<std::vector<char>(size_t total)> document;
  std::function<bool()> read;
  size_t bound;
  bool sparseDocument = false;  // the document is only its size (a raw crash is read, not kept)
};

std::string bundleFolder() {
  return hzq::joinPath(hzq::moduleFolder(), hzq::moduleSettings().bundleId);
}

std::unique_ptr<HzqFilePersistHandler> persist() {
  auto h = std::make_unique<HzqFilePersistHandler>(bundleFolder());
  h->setVersionChangedSource([] { return false; });
  return h;
}

std::vector<Index> indexes(const std::vector<std::string>* lines) {
  auto said = [lines](const std::string& part) {
    for (const auto& l : *lines)
      if (l.find(part) != std::string::npos)
        return true;
    return false;
  };
  return {
      {"settings", [] { return hzq::joinPath(bundleFolder(), ".hzqios.plist"); },
       [](size_t total) {
         return padded([](size_t pad) { return textMap({{"planted", "kept"}}, pad); }, total);
       },
       [] { return HzqModelBase(hzq::moduleFolder()).getKey("planted") == "kept"; },
       hzq::kMaxKeptFileSize},
      {"crash index", [] { return hzq::joinPath(bundleFolder(), ".crash_meta.data"); },
       [](size_t total) {
         return padded(
             [](size_t pad) {
               HzqCrashMetaData meta;
               meta.md5 = "planted";
               meta.file = kRecordName;
               meta.time = kNowMs;
               std::map<std::string, std::vector<char>> m{{"planted", meta.encodeData()}};
               if (pad)
                 m["pad"] = withPad(meta.encodeData(), pad);
               return encodeMap(m);
             },
             total);
       },
       [] {
         auto h = persist();
         h->loadAllDatas();
         return h->crashMetas().count("planted") == 1;
       },
       hzq::kMaxKeptFileSize},
      {"summary records", [] { return hzq::joinPath(bundleFolder(), ".user_info.data"); },
       [](size_t total) {
         return padded(
             [](size_t pad) {
               HzqSummaryInfo info;
               info.userid = "planted";
               std::vector<std::vector<char>> list{withPad(info.encodeData(), pad)};
               analyticsquil::VorbWriter w;
               w.write(list, 0);
               return w.getByteBuffer();
             },
             total);
       },
       [] {
         auto h = persist();
         h->loadAllDatas();
         const auto all = h->getAllDatas();
         return all.size() == 1 && all[0]->userid == "planted";
       },
       hzq::kMaxKeptFileSize},
      {"strategy", [] { return hzq::joinPath(bundleFolder(), ".new_strategy.data"); },
       [](size_t total) {
         return padded(
             [](size_t pad) {
               HzqLocalStrategy s;
               s.encKey = "planted";
               return withPad(s.encodeData(), pad);
             },
             total);
       },
       [] { return persist()->loadCommonStrategyFile()->encKey == "planted"; },
       hzq::kMaxKeptFileSize},
      {"crash record", [] { return hzq::joinPath(bundleFolder(), kRecordName); },
       [](size_t total) {
         return padded(
             [](size_t pad) {
               HzqExpObj e{HzqExpObj::Empty{}};
               e.hash = "planted";
               e.callStack = "a stack";
               return withPad(e.encodeData(), pad);
             },
             total);
       },
       [] {
         HzqCrashMetaData meta;
         meta.file = kRecordName;
         auto record = persist()->getByMeta(meta);
         return record && record->hash == "planted";
       },
       hzq::kMaxKeptFileSize},
      {"hang counters",
       [] { return hzq::joinPath(hzq::moduleFolder(), "BlockDumpData/BlockTodayConfig.plist"); },
       [](size_t total) {
         return padded(
             [](size_t pad) {
               HzqBlockMonitorConfigManager c;
               c.wallClockMs = [] { return kNowMs; };
               return textMap({{"block_today_config", c.keyOfToday()}, {"B9", "7"}}, pad);
             },
             total);
       },
       [] {
         HzqSandboxManager box(hzq::moduleFolder());
         HzqBlockMonitorConfigManager c;
         c.sandbox = &box;
         c.wallClockMs = [] { return kNowMs; };
         c.loadTodayConfig();
         return c.configValueForKey("B9") == 7;
       },
       hzq::kMaxKeptFileSize},
      {"pending raw crash",
       [] { return hzq::joinPath(hzq::moduleFolder(), "pending/lumora.1.raw"); },
       // Bytes that are no collection: a raw crash taken is told unreadable and dropped.
       [](size_t total) { return std::vector<char>(total ? total : 4096, 0); },
       [said] {
         auto h = persist();
         hzqRecoverPendingCrashes(h.get());
         return said("unreadable pending crash lumora.1.raw dropped");
       },
       hzq::raw::maxCollectionSize(), true},
  };
}

void writeDocument(const Index& index, size_t total) {
  const std::string path = index.path();
  ASSERT_TRUE(hzq::makeDirs(path.substr(0, path.rfind('/'))));
  if (index.sparseDocument) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(total ? total : 4096)), 0);
    close(fd);
    return;
  }
  ASSERT_TRUE(hzq::writeFileAtomic(path, index.document(total))) << path;
}

// Runs `read` on a thread of its own; a read still waiting after 10 s fails, and is then let go
// by a writer opening the FIFO at `planted` (if one is there) and closing it.
bool readPromptly(const std::function<bool()>& read, const std::string& planted) {
  std::packaged_task<bool()> task(read);
  auto answer = task.get_future();
  std::thread reader(std::move(task));
  const bool prompt = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(prompt) << "the read still waits in the open of " << planted;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < giveUp) {
    const int fd = open(planted.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
      close(fd);
  }
  if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ADD_FAILURE() << "the read could not be let go";
    reader.detach();
    return false;
  }
  reader.join();
  return answer.get();
}

class KeptFilesTest : public hzqtest::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(hzq::makeDirs(bundleFolder()));
    HzqModelBase::setVersionChangedForTesting(false);
  }
  bool said(const std::string& a, const std::string& b) const {
    for (const auto& l : lines_)
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos)
        return true;
    return false;
  }
  std::string allLines() const {
    std::string all;
    for (const auto& l : lines_)
      all += l + "\n";
    return all;
  }
};

TEST_F(KeptFilesTest, AHostileFileAtAnyNameIsRefusedAtOnceAndTheOthersAreStillRead) {
  const std::vector<Index> all = indexes(&lines_);
  const struct {
    const char* what;
    std::function<void(const Index&)> plant;
    const char* line;  // a part of the refusal's line; null: the file is read
  } kinds[] = {
      {"a FIFO", [](const Index& i) { ASSERT_EQ(mkfifo(i.path().c_str(), 0600), 0); },
       "is no regular file"},
      {"a folder", [](const Index& i) { ASSERT_EQ(mkdir(i.path().c_str(), 0700), 0); },
       "is no regular file"},
      {"a link to a document of the module's own",
       [this](const Index& i) {
         const std::string target = dir_.file("elsewhere/document");
         if (i.sparseDocument) {
           std::ofstream(target) << std::string(4096, '\0');
         } else {
           const auto doc = i.document(0);
           std::ofstream(target, std::ios::binary).write(doc.data(), doc.size());
         }
         ASSERT_EQ(symlink(target.c_str(), i.path().c_str()), 0);
       },
       "is a link"},
      {"a sparse file one byte past the bound",
       [](const Index& i) {
         const int fd = open(i.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(ftruncate(fd, static_cast<off_t>(i.bound + 1)), 0);
         close(fd);
       },
       "larger than any"},
      {"a document just at the bound",
       [](const Index& i) { ASSERT_NO_FATAL_FAILURE(writeDocument(i, i.bound)); }, nullptr},
  };
  for (const auto& kind : kinds) {
    for (const Index& hostile : all) {
      SCOPED_TRACE(std::string(kind.what) + " at the " + hostile.name);
      std::filesystem::remove_all(dir_.file("data/lumora"));
      std::filesystem::remove_all(dir_.file("elsewhere/document"));
      ASSERT_TRUE(hzq::makeDirs(bundleFolder()));
      for (const Index& other : all) {
        if (&other != &hostile) {
          ASSERT_NO_FATAL_FAILURE(writeDocument(other, 0));
        }
      }
      const std::string path = hostile.path();
      ASSERT_TRUE(hzq::makeDirs(path.substr(0, path.rfind('/'))));
      ASSERT_NO_FATAL_FAILURE(kind.plant(hostile));
      lines_.clear();
      hzq::setLogLevel(0);  // the refusal reaches the program's log all the same
      const bool taken = readPromptly(hostile.read, path);
      const std::string name = path.substr(path.rfind('/') + 1);
      if (kind.line) {
        EXPECT_FALSE(taken);
        EXPECT_TRUE(said(name, kind.line)) << allLines();
      } else {
        EXPECT_TRUE(taken) << allLines();
        for (const char* refusal : {"larger than any", "left unread", "left alone"})
          EXPECT_FALSE(said(name, refusal)) << allLines();
      }
      // Every other file is read as before.
      for (const Index& other : all) {
        if (&other == &hostile)
          continue;
        SCOPED_TRACE(std::string("then the ") + other.name);
        if (other.sparseDocument) {
          ASSERT_NO_FATAL_FAILURE(writeDocument(other, 0));  // a raw crash taken is gone
        }
        EXPECT_TRUE(readPromptly(other.read, path)) << allLines();
      }
    }
  }
}

// The file just at the bound is the largest the module writes: one byte more is not written.
TEST_F(KeptFilesTest, NoFileLargerThanTheBoundIsWritten) {
  const std::string path = hzq::joinPath(bundleFolder(), ".crash_meta.data");
  EXPECT_FALSE(hzq::writeFileAtomic(path, std::vector<char>(hzq::kMaxKeptFileSize + 1, 'x')));
  EXPECT_FALSE(hzq::pathExists(path));
  EXPECT_TRUE(said(".crash_meta.data", "larger than the crash module keeps")) << allLines();
  EXPECT_TRUE(hzq::writeFileAtomic(path, std::vector<char>(hzq::kMaxKeptFileSize, 'x')));
  auto back = hzq::readFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), hzq::kMaxKeptFileSize);
}

// A loaded module's file replaced by a FIFO or a folder: its build id and its symbols are read
// as nothing, at once (the FIFO held the reader in its open).
TEST_F(KeptFilesTest, AModulesFileThatIsNoRegularFileGivesNothingAtOnce) {
  const std::string fifo = dir_.file("elsewhere/libmodule.so");
  const std::string folder = dir_.file("elsewhere/libfolder.so");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct {
    const char* what;
    std::function<bool(const std::string&)> readsNothing;
  } readers[] = {
      {"the build id", [](const std::string& p) { return HzqDeviceUtil::elfBuildId(p).empty(); }},
      {"the symbols",
       [](const std::string& p) {
         HzqElfSymbols symbols;
         return !symbols.lookup(p, 0x1000);
       }},
  };
  for (const auto& reader : readers) {
    for (const std::string& path : {fifo, folder}) {
      SCOPED_TRACE(std::string(reader.what) + " of " + path);
      EXPECT_TRUE(readPromptly([&] { return reader.readsNothing(path); }, path));
    }
  }
}

// 3 GB sparse files at the settings and the crash index under a 1 GB address-space limit: the
// start goes on without them (they were read whole, and the allocation failure ended the
// process).
TEST_F(KeptFilesTest, A3GBSparseFileUnderA1GBAddressSpaceLimitIsRefused) {
  const std::vector<Index> all = indexes(&lines_);
  for (const Index& index : all) {
    if (std::string(index.name) != "settings" && std::string(index.name) != "crash index")
      continue;
    SCOPED_TRACE(index.name);
    const std::string path = index.path();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
    close(fd);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The limit: 1 GB more than the child's address space now (under the sanitizers that
      // holds their own reservations).
      std::ifstream status("/proc/self/status");
      std::string line;
      unsigned long long vmKb = 0;
      while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
          vmKb = std::stoull(line.substr(7));
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = (vmKb << 10) + (1ull << 30);
      if (vmKb == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(3);
      _exit(index.read() ? 2 : 0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the read under the limit did not end";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended with status " << status;
    unlink(path.c_str());
  }
}

}  // namespace
