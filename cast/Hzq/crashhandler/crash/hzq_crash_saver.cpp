#include "crash/hzq_crash_saver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

#include "capture/hzq_sig_handler.h"
#include "crash/hzq_collectors.h"
#include "crash/hzq_crash_data.h"
#include "crash/hzq_crash_handler.h"
#include "crash/hzq_crash_log.h"
#include "model/hzq_model_base.h"
#include "persist/hzq_file_persist_handler.h"
#include "util/hzq_files.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace {

std::string hex18(uint64_t v) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%#018" PRIx64, v);
  return buf;
}

void signalNames(int signo, int code, std::string* name, std::string* codeName) {
  siginfo_t info;
  std::memset(&info, 0, sizeof(info));
  info.si_signo = signo;
  info.si_code = code;
  char buffer[32];
  const char* n = nullptr;
  const char* c = nullptr;
  hzq_map_sig_name(&info, buffer, &n, &c);
  *name = n;
  *codeName = c;
}

bool readAll(int fd, char* out, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::shared_ptr<HzqCrashData> hzqCrashDataFromCollection(const hzq::raw::Collection& c,
                                                         HzqCrashModelValues* model) {
  const auto& h = c.header;
  auto entries = hzq::raw::decodeState(c.state);
  *model = HzqCrashModelValues::fromState(entries);
  auto d = std::make_shared<HzqCrashData>();
  std::map<std::string, std::string> scene;
  for (const auto& e : entries) {
    if (e.kind == 'E')
      d->sessionEvents.push_back(e.value);
    else if (e.kind == 'U')
      d->userMaps[e.key] = e.value;
    else if (e.kind == 'S')
      scene[e.key] = e.value;
  }
  d->setSceneData(scene);
  for (const auto& e : h.events)
    d->appendSessionEvent(e);
  d->hasExp = h.expType[0] != 0;
  d->time = h.timeMs;
  d->handler = "Signal Handler";
  d->crashThread = h.crashTid;
  auto typeOf = [&](int signo, int code, std::string* error) {
    std::string name, codeName;
    signalNames(signo, code, &name, &codeName);
    *error = d->hasExp ? std::string(h.expReason) : codeName;
    return d->hasExp ? std::string(h.expType) + "(" + name + ")" : name;
  };
  // The first entry's lines stay when a later signal collected again.
  std::string firstError;
  std::string firstType = typeOf(h.firstSigno, h.firstCode, &firstError);
  d->addLastExceptionInfo("Exception Type: " + firstType + "\nException Codes: " + firstError +
                          " at " + hex18(h.firstFaultAddr));
  std::string error;
  d->type = typeOf(h.signo, h.code, &error);
  d->error = error;
  d->address = hex18(h.faultAddr);
  hzq_collect_crash_infos(d.get(), c, *model);
  if (h.crashCount > 1) {
    d->crashOnceMore = true;
    generateCrashLog(d.get(), *model);
  }
  return d;
}

HzqSaveResult hzqSaveCollection(const hzq::raw::Collection& c, HzqFilePersistHandler* persist) {
  HzqCrashModelValues model;
  auto data = hzqCrashDataFromCollection(c, &model);
  // A handler of its own with the crashed program's choices, whoever runs this.
  HzqCrashHandler handler;
  handler.applySettings(hzq::raw::decodeState(c.state));
  handler.setPersistHandler(persist);
  persist->loadAllDatas();
  auto record = handler.saveCrashData(data, model);
  persist->persistAllUserInfoDatas();
  // The next start must know this session ended by a crash, not by a kill.
  if (record)
    HzqModelBase::getDefualtAnaModel()->persistKey("HzqDidCrashLastSession", "1");
  if (record)
    return HzqSaveResult::kStored;
  return handler.lastSaveNotWritten() ? HzqSaveResult::kNotWritten : HzqSaveResult::kDropped;
}

int hzqRecoverPendingCrashes(HzqFilePersistHandler* persist) {
  std::string folder = hzq::joinPath(hzq::moduleFolder(), "pending");
  if (!hzq::pathExists(folder))
    return 0;
  // A folder that is a link, or open to others, or below one that is a link, holds nothing
  // this program wrote. Its files are then reached through the folder checked, whatever takes
  // its name meanwhile.
  const int dir = hzq::makeDirs(folder) ? hzq::openFolder(folder) : -1;
  struct stat st;
  if (dir < 0 || fstat(dir, &st) != 0 || !hzq::isPrivateFolder(st)) {
    hzq::logError("crash folder %s is not a private folder of this user, left alone",
                  folder.c_str());
    if (dir >= 0)
      close(dir);
    return 0;
  }
  std::vector<std::string> names;
  if (DIR* d = fdopendir(dup(dir))) {
    while (dirent* e = readdir(d))
      names.emplace_back(e->d_name);
    closedir(d);
  }
  std::string prefix = hzq::moduleSettings().bundleId + ".";
  int made = 0;
  for (const auto& name : names) {
    if (name.rfind(prefix, 0) != 0 || name.size() < 4 ||
        name.compare(name.size() - 4, 4, ".raw") != 0)
      continue;
    // O_NONBLOCK: nothing planted at the name may hold the start in its open.
    int fd = openat(dir, name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP)
      hzq::logError("pending crash %s is a link, left alone", name.c_str());
    else if (fd < 0 && errno == EISDIR)
      hzq::logError("pending crash %s is no regular file, left alone", name.c_str());
    if (fd < 0)
      continue;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      hzq::logError("pending crash %s is no regular file, left alone", name.c_str());
      close(fd);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);  // its program still runs
      continue;
    }
    // Read from the file held, and only up to the largest collection the handler writes: a
    // larger file is no crash of ours, and is dropped unread.
    std::optional<std::vector<char>> bytes;
    if (fstat(fd, &st) != 0) {
      // nothing to read: dropped below
    } else if (static_cast<uint64_t>(st.st_size) > hzq::raw::maxCollectionSize()) {
      hzq::logError("pending crash %s of %lld bytes is larger than any collection, dropped",
                    name.c_str(), static_cast<long long>(st.st_size));
    } else {
      bytes.emplace(static_cast<size_t>(st.st_size));
      if (!readAll(fd, bytes->data(), bytes->size()))
        bytes.reset();
    }
    bool keep = false;
    if (bytes && !bytes->empty()) {
      auto c = hzq::raw::decodeCollection(bytes->data(), bytes->size());
      const HzqSaveResult saved = c ? hzqSaveCollection(*c, persist) : HzqSaveResult::kDropped;
      if (saved == HzqSaveResult::kStored)
        ++made;
      else if (!c)
        hzq::logError("unreadable pending crash %s dropped", name.c_str());
      keep = saved == HzqSaveResult::kNotWritten;
      if (keep)
        hzq::logError("pending crash %s kept for the next start: its record was not written",
                      name.c_str());
    }
    if (!keep)
      unlinkat(dir, name.c_str(), 0);
    close(fd);
  }
  close(dir);
  return made;
}

int hzqRunCrashSaver(int fd, const std::string& rawPath) {
  // The program's end closes the socket; nothing else should end the saver first.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  for (;;) {
    uint64_t size = 0;
    if (!readAll(fd, reinterpret_cast<char*>(&size), sizeof(size)))
      return 0;
    if (size == 0 || size > hzq::raw::maxCollectionSize())
      return 1;
    std::vector<char> bytes(size);
    if (!readAll(fd, bytes.data(), bytes.size()))
      return 1;
    auto c = hzq::raw::decodeCollection(bytes.data(), bytes.size());
    if (!c)
      return 1;
    // A fresh view of the folder: the program changed it since this process started.
    std::string folder = hzq::joinPath(hzq::moduleFolder(), hzq::moduleSettings().bundleId);
    if (!hzq::makeDirs(folder)) {
      // Made and checked from the data folder down: a link on the way would take the record.
      hzq::logError("crash folder %s is not a private folder of this user, no record made",
                    folder.c_str());
      return 1;
    }
    HzqFilePersistHandler persist(folder);
    const bool written = hzqSaveCollection(*c, &persist) != HzqSaveResult::kNotWritten;
    if (written) {
      // The record is on disk: the raw copy must not become a second one at the next start.
      int raw = hzq::openInFolder(rawPath, O_WRONLY | O_NONBLOCK);
      if (raw >= 0) {
        if (ftruncate(raw, 0) == 0)
          fsync(raw);
        close(raw);
      }
    } else {
      hzq::logError("crash record not written, its raw copy %s kept for the next start",
                    rawPath.c_str());
    }
    // 'N': only the raw copy holds the crash.
    char ack = written ? 'K' : 'N';
    if (write(fd, &ack, 1) != 1)
      return 0;
  }
}
