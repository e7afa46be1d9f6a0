#include "block/hzq_thread_collector.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <filesystem>

#include "capture/hzq_sig_handler.h"
#include "crash/hzq_crash_data.h"
#include "crash/hzq_crash_model.h"
#include "device/hzq_device_util.h"
#include "model/hzq_model_base.h"
#include "records/hzq_exp_obj.h"
#include "util/hzq_format.h"
#include "util/hzq_log.h"

namespace {

// A stopped thread answers within a few milliseconds; one that does not gives an empty stack.
constexpr int kSampleWaitMs = 500;

pid_t ownTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// The process's threads, the main thread first, the rest in the system's order.
std::vector<pid_t> listThreads() {
  std::vector<pid_t> tids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    long tid = std::strtol(name.c_str(), &end, 10);
    if (end && *end == 0 && tid > 0)
      tids.push_back(static_cast<pid_t>(tid));
  }
  for (size_t i = 0; i < tids.size(); ++i) {
    if (tids[i] == getpid()) {
      tids.erase(tids.begin() + static_cast<std::ptrdiff_t>(i));
      tids.insert(tids.begin(), getpid());
      break;
    }
  }
  return tids;
}

std::string threadName(pid_t tid) {
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/comm";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  char buf[256];
  ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  if (n <= 0)
    return "";
  std::string name(buf, static_cast<size_t>(n));
  while (!name.empty() && (name.back() == '\n' || name.back() == 0))
    name.pop_back();
  return name;
}

// The stack of one thread: the calling thread walks itself, another is stopped for its walk.
std::vector<uint64_t> stackOf(pid_t tid) {
  uint64_t frames[HzqThreadCollector::kMaxFrames] = {};
  uint32_t n = 0;
  if (tid == ownTid()) {
    void* own[HzqThreadCollector::kMaxFrames];
    int got = backtrace(own, HzqThreadCollector::kMaxFrames);
    for (int i = 0; i < got; ++i)
      frames[n++] = reinterpret_cast<uint64_t>(own[i]);
  } else {
    n = hzq::capture::sampleThread(tid, frames, HzqThreadCollector::kMaxFrames, kSampleWaitMs);
  }
  std::vector<uint64_t> list;
  for (uint32_t i = 0; i < n && frames[i] != 0; ++i)
    list.push_back(frames[i]);
  return list;
}

// The model's process name is the kernel's, cut to 15 characters; the images carry the file's
// whole name, so a cut name is completed from the executable's.
std::string ownProcessName(const std::string& modelName) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0 || modelName.size() != 15)
    return modelName;
  std::string path(exe, static_cast<size_t>(n));
  std::string base = path.substr(path.rfind('/') + 1);
  return base.rfind(modelName, 0) == 0 ? base : modelName;
}

int64_t nowMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

HzqThreadCollector* HzqThreadCollector::sharedInstance() {
  // Never destroyed: the monitor thread may still use it while the process ends.
  static HzqThreadCollector* shared = new HzqThreadCollector();
  return shared;
}

void HzqThreadCollector::setImages(std::vector<std::shared_ptr<HzqMachImageInfo>> images,
                                   const std::string& processName) {
  std::lock_guard<std::mutex> l(lock_);
  binaryImageArray_ = std::move(images);
  processName_ = processName;
}

std::string HzqThreadCollector::processName() {
  std::lock_guard<std::mutex> l(lock_);
  return processName_;
}

std::shared_ptr<HzqAppInfo> HzqThreadCollector::createAppInfoFromMachImage(
    const std::shared_ptr<HzqMachImageInfo>& image) {
  if (!image)
    return nullptr;
  auto a = std::make_shared<HzqAppInfo>();
  a->processName = image->sname;
  a->processUUID = image->uuid;
  a->cpuArchVersion = image->cpu;
  a->processBaseAddr = hzq::formatText("%#018" PRIx64, image->base);
  a->endAddress = hzq::formatText("%#018" PRIx64, image->base + image->size);
  a->path = image->name;
  return a;
}

std::shared_ptr<HzqMachImageInfo> HzqThreadCollector::searchImageByAddress(uint64_t address) {
  std::lock_guard<std::mutex> l(lock_);
  for (const auto& image : binaryImageArray_)
    if (image && image->base <= address && address <= image->base + image->size)
      return image;
  return nullptr;
}

std::shared_ptr<HzqCrashAddrInfo> HzqThreadCollector::searchStackForAddress(uint64_t address,
                                                                            int32_t index) {
  if (address == 0)
    return nullptr;
  {
    std::lock_guard<std::mutex> l(lock_);
    auto it = addressStackDict_.find(address);
    if (it != addressStackDict_.end())
      return it->second;
  }
  auto image = searchImageByAddress(address & ~uint64_t{0xf});
  if (!image)
    return nullptr;
  std::lock_guard<std::mutex> l(lock_);
  // Only the program's own frames are looked up by name; the rest stay image plus offset.
  auto info = hzqFrameRecord(address, index, *image, image->sname == processName_, symbols_);
  addressStackDict_[address] = info;
  return info;
}

std::vector<std::shared_ptr<HzqCrashAddrInfo>> HzqThreadCollector::convertSymbolAddress(
    const std::vector<uint64_t>& addresses) {
  std::vector<std::shared_ptr<HzqCrashAddrInfo>> list;
  for (size_t i = 0; i < addresses.size(); ++i)
    if (auto info = searchStackForAddress(addresses[i], static_cast<int32_t>(i)))
      list.push_back(info);
  return list;
}

std::map<std::string, std::string> HzqThreadCollector::packetExtraValues() {
  auto values =
      hzqDeviceValues(HzqCrashModelValues::fromModel(*HzqModelBase::getDefualtAnaModel()));
  for (const auto& [key, value] : HzqCrashData::expData()->sceneData())
    values[key] = value;
  return values;
}

void HzqThreadCollector::dumpMainThreadStack(const std::function<void(uint64_t)>& callback) {
  if (ownTid() == getpid()) {
    if (hzq::logLevel() >= 4)
      hzq::logInfo("thread is not the main thread");
    std::abort();
  }
  for (uint64_t address : stackOf(getpid()))
    callback(address);
}

std::vector<char> HzqThreadCollector::dumpLiveThreads() {
  HzqThreadCollector* self = sharedInstance();
  HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
  auto r = std::make_shared<HzqExpObj>();
  r->time = nowMillis();
  auto app = std::make_shared<HzqAppInfo>();
  app->processName = ownProcessName(model->processName());
  app->version = model->appVersion;

  HzqBinaryImageCollector images;
  images.setImages(hzq::capture::currentModules());
  std::vector<std::shared_ptr<HzqMachImageInfo>> list = images.getAllBinarys();
  for (const auto& image : list) {
    auto module = createAppInfoFromMachImage(image);
    if (!module)
      continue;
    r->appInfoList.push_back(module);
    if (module->processName == app->processName) {
      app->processUUID = module->processUUID;
      app->cpuArchVersion = module->cpuArchVersion;
      app->processBaseAddr = module->processBaseAddr;
    }
  }
  r->appInfo = app;
  self->setImages(list, app->processName.value_or(""));

  std::string mainText;
  int index = 0;
  for (pid_t tid : listThreads()) {
    HzqThreadInfo thread;
    thread.threadIndex = index;
    thread.threadName = threadName(tid);
    thread.threadStacks = self->convertSymbolAddress(stackOf(tid));
    std::string text = thread.getCurrThreadStackLines();
    if (index == 0)
      mainText = text;
    r->allStacks[hzq::formatText("%d|%s", index, thread.threadName->c_str())] = text;
    ++index;
  }
  r->callStack = mainText;
  r->cashTime = r->time;
  r->causedBy = "There are some notsmooth frames in the main thread";
  r->crashType = "103";
  r->exceptionType = "NotSmoothFrameException";
  r->excepitonAddress = "";
  r->threadName = "";
  r->hash = "";
  r->expUid = HzqDeviceUtil::generateUUID();
  r->userId = model->userid;
  r->deviceId = model->openudid();
  auto session = std::make_shared<HzqAppSession>();
  session->sessionId = model->sessionId;
  session->events = HzqCrashData::expData()->sessionEvents;
  r->sessionInfo = session;
  r->valueMap = packetExtraValues();
  return r->encodeData();
}
