#include "crash/hzq_collectors.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "crash/hzq_crash_log.h"
#include "crash/hzq_crash_model.h"

namespace {

hzq::raw::Module collectorModule(const char* path,
                                 uint64_t base,
                                 uint64_t size,
                                 const char* id = "0aff") {
  hzq::raw::Module m;
  std::memset(&m, 0, sizeof(m));
  std::strncpy(m.path, path, sizeof(m.path) - 1);
  std::strncpy(m.buildId, id, sizeof(m.buildId) - 1);
  m.base = base;
  m.bias = base;
  m.size = size;
  return m;
}

}  // namespace

extern "C" __attribute__((noinline)) int hzq_collectors_known_function(int x) {
  return x * 3 + 1;
}

TEST(HzqCollectorsTest, Encode16AndProcessorTexts) {
  const unsigned char bytes[] = {0x0a, 0xff};
  EXPECT_EQ(HzqBinaryImageCollector::hzq_encode16(bytes, 2), "0aff");
  EXPECT_EQ(HzqBinaryImageCollector::hzq_encode16(bytes, 0), "");
  struct {
    int type, sub;
    const char* text;
  } cases[] = {{7, 3, "x86"}, {0x1000007, 3, "x86_64"}, {18, 100, "cpu_18.100"}};
  for (const auto& c : cases)
    EXPECT_EQ(HzqBinaryImageCollector::getcpu(c.type, c.sub), c.text);
}

TEST(HzqCollectorsTest, FramesResolveByTheSixteenAlignedAddress) {
  auto* images = HzqBinaryImageCollector::sharedInstance();
  images->setImages({collectorModule("/no/such/libone.so", 0x10000, 0x1000),
                     collectorModule("", 0x40000, 0x1000),
                     collectorModule("/no/such/noid.so", 0x50000, 0x1000, "")});
  auto list = images->getAllBinarys();
  ASSERT_EQ(list.size(), 2u);  // the image without a build id is not listed
  EXPECT_EQ(list[1]->name, "???");
  auto* stacks = HzqStackCollector::sharedInstance();
  stacks->clearCache();
  auto frames = stacks->createAddrInfos({0x10237, 0x99999, 0x40010});
  ASSERT_EQ(frames.size(), 2u);  // the address outside every image is left out
  EXPECT_EQ(frames[0]->index, 0);
  EXPECT_EQ(frames[0]->moduleName.value_or(""), "libone.so");
  EXPECT_EQ(frames[0]->offset, 0x230u);
  // No symbols in a missing file: the image-relative text.
  EXPECT_EQ(frames[0]->lineStr.value_or(""), "0x0000000000010000 + 560");
  EXPECT_EQ(frames[1]->index, 2);
  // The same address again gives the same record.
  EXPECT_EQ(stacks->createAddrInfo(0x10237, 9), frames[0]);
}

TEST(HzqCollectorsTest, SymbolsComeFromTheModuleFile) {
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&hzq_collectors_known_function), &info), 0);
  HzqMachImageInfo image;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  image.name = exe;
  image.base = reinterpret_cast<uint64_t>(info.dli_fbase);
  image.bias = image.base;  // a position-independent program
  HzqElfSymbols symbols;
  uint64_t at = reinterpret_cast<uint64_t>(&hzq_collectors_known_function);
  EXPECT_EQ(hzq_symbolicate(image, at, symbols), "hzq_collectors_known_function + 0");
  EXPECT_EQ(hzq_symbolicate(image, at + 4, symbols), "hzq_collectors_known_function + 4");
  EXPECT_EQ(hzq_symbolicate(image, 1, symbols), "");
}

TEST(HzqCollectorsTest, RegisterBlockLines) {
  hzq::raw::Registers r{};
  r.rax = 1;
  r.rflags = 0x246;
  r.r8 = 8;
  r.r15 = 15;
  std::string block = HzqRegisterDataCollector::registerBlock(3, r);
  EXPECT_EQ(block.substr(0, 43), "\nThread 3 crashed with X86_64 Thread State:");
  EXPECT_NE(block.find("   rax: 0x0000000000000001    rbx: 000000000000000000"), std::string::npos)
      << block;
  EXPECT_NE(block.find("    r8: 0x0000000000000008     r9: "), std::string::npos);
  EXPECT_NE(block.find("    r15: 0x000000000000000f\n"), std::string::npos);
  EXPECT_NE(block.find("rflags: 0x0000000000000246     cs: "), std::string::npos);
  EXPECT_EQ(block.find("rip"), std::string::npos);
}

TEST(HzqCollectorsTest, CollectionWalksThreadsAndMarksTheCrashedOne) {
  hzq::raw::Collection c{};
  c.header.crashTid = 77;
  c.header.hasRegisters = 1;
  c.modules = {collectorModule("/no/such/app", 0x10000, 0x1000, "aa"),
               collectorModule("/no/such/libtwo.so", 0x20000, 0x1000, "bb"),
               collectorModule("/no/such/libunused.so", 0x30000, 0x1000, "cc")};
  hzq::raw::Thread t{};
  t.tid = 5;
  t.frameCount = 2;
  t.frames[0] = 0x10010;
  t.frames[1] = 0x20020;
  c.threads.push_back(t);
  t.tid = 77;
  t.crashed = 1;
  std::strcpy(t.name, "worker");
  t.frameCount = 1;
  t.frames[0] = 0x10030;
  c.threads.push_back(t);
  HzqCrashModelValues model;
  model.processName = "app";
  HzqStackCollector::sharedInstance()->clearCache();
  HzqCrashData d;
  hzq_collect_crash_infos(&d, c, model);
  ASSERT_EQ(d.allThreadInfos.size(), 2u);
  ASSERT_TRUE(d.crashThreadInfo);
  EXPECT_EQ(d.crashThreadInfo->threadIndex, 1);
  EXPECT_EQ(d.lastExceptionInfo, "Highlighted Thread: 1\n");
  EXPECT_EQ(d.allStackShortNames, (std::vector<std::string>{"app", "libtwo.so"}));
  EXPECT_EQ(d.crashStackShortNames, (std::vector<std::string>{"app"}));
  EXPECT_EQ(d.processName.value_or(""), "app");
  EXPECT_EQ(d.processUUID.value_or(""), "aa");
  EXPECT_EQ(d.processAddr.value_or(""), "0x0000000000010000");
  ASSERT_EQ(d.crashBinInfos.size(), 1u);
  EXPECT_EQ(d.crashBinInfos[0]->processName, "libtwo.so");
  EXPECT_NE(d.registerDatas.value_or("").find("Thread 1 crashed"), std::string::npos);
  std::string log = d.crashlog.value_or("");
  EXPECT_NE(log.find("Thread 1 Name: worker\nThread 1 Crashed: \n"), std::string::npos) << log;
  // Only images that occur in some stack, the program marked with "+".
  EXPECT_NE(log.find("   0x10000 -    0x10fff +app x86_64 <aa> /no/such/app\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("libunused"), std::string::npos);
}

TEST(HzqCollectorsTest, AStackOfThreeHundredFramesKeepsTheFirst256) {
  hzq::raw::Collection c{};
  c.modules = {collectorModule("/no/such/app", 0x10000, 0x100000)};
  hzq::raw::Thread t{};
  t.crashed = 1;
  t.frameCount = hzq::raw::kMaxFrames;  // what the walk stops at
  for (uint32_t i = 0; i < t.frameCount; ++i)
    t.frames[i] = 0x10000 + 16 * i;
  c.threads.push_back(t);
  HzqStackCollector::sharedInstance()->clearCache();
  HzqCrashData d;
  hzq_collect_crash_infos(&d, c, HzqCrashModelValues{});
  EXPECT_EQ(d.crashThreadInfo->threadStacks.size(), 256u);
}

TEST(HzqCollectorsTest, WithoutTheCrashedThreadASubstituteRecordStands) {
  hzq::raw::Collection c{};
  c.header.crashTid = 42;
  HzqCrashData d;
  hzq_collect_crash_infos(&d, c, HzqCrashModelValues{});
  ASSERT_TRUE(d.crashThreadInfo);
  EXPECT_EQ(d.crashThreadInfo->threadIndex, -1);
  EXPECT_EQ(d.crashThreadInfo->threadName.value_or(""), "mach_thread_self() 42");
  EXPECT_FALSE(d.registerDatas);
}

// Functions at 0x1000 and 0x2000 of one module, 0x3000 and 0x4000 of another, each 0x100
// long (0x9000: code without a name); the stack scan's guesses are judged by their own call.
TEST(HzqCollectorsTest, AGuessedFrameWhoseCallLeadsElsewhereIsLeftOut) {
  auto functionAt = [](uint64_t a) -> std::optional<HzqFunctionAt> {
    if (a >= 0x1000 && a < 0x5000 && (a & 0xfff) < 0x100)
      return HzqFunctionAt{a & ~uint64_t{0xfff}, a < 0x3000 ? 0x1000u : 0x3000u};
    return std::nullopt;
  };
  struct Frame {
    uint64_t address;
    bool guessed;
    uint64_t target;
  };
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    std::vector<uint64_t> kept;
  } cases[] = {
      {"a guess whose call reaches the crashed function",
       {{0x1010, false, 0}, {0x2020, true, 0x1000}, {0x3030, false, 0}},
       {0x1010, 0x2020, 0x3030}},
      {"a stale word after a call to another function of the module",
       {{0x1010, false, 0}, {0x2020, true, 0x2000}, {0x3030, false, 0}},
       {0x1010, 0x3030}},
      {"a call into another module, which may go on by a jump",
       {{0x3010, false, 0}, {0x2020, true, 0x1000}},
       {0x3010, 0x2020}},
      {"an indirect call", {{0x1010, false, 0}, {0x2020, true, 0}}, {0x1010, 0x2020}},
      {"a call into code no symbol names",
       {{0x1010, false, 0}, {0x2020, true, 0x9000}},
       {0x1010, 0x2020}},
      {"a frame below without a name",
       {{0x9010, false, 0}, {0x2020, true, 0x1000}},
       {0x9010, 0x2020}},
      // A guess is judged against the frame kept last: the dropped word is no frame below.
      {"a chain of guesses past a stale one",
       {{0x1010, false, 0}, {0x2040, true, 0x2000}, {0x2020, true, 0x1000}, {0x3030, true, 0x2000}},
       {0x1010, 0x2020, 0x3030}},
      // The byte before a return address is its function's: a return address right at the end
      // of its caller is judged by that caller.
      {"a return address at a function's end",
       {{0x1010, false, 0}, {0x2100, true, 0x1000}, {0x2000, true, 0x1000}},
       {0x1010, 0x2100}},
      {"the walk's own frames are never judged",
       {{0x1010, false, 0}, {0x2040, false, 0x2000}, {0x3030, false, 0}},
       {0x1010, 0x2040, 0x3030}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hzq::raw::Thread t;
    std::memset(&t, 0, sizeof(t));
    t.frameCount = static_cast<uint32_t>(c.frames.size());
    for (uint32_t i = 0; i < t.frameCount; ++i) {
      t.frames[i] = c.frames[i].address;
      t.callTargets[i] = c.frames[i].target;
      if (c.frames[i].guessed)
        t.guessed[i / 64] |= uint64_t{1} << (i % 64);
    }
    EXPECT_EQ(hzqConsistentFrames(t, functionAt), c.kept);
  }
}
