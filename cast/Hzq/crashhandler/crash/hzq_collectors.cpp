#include "crash/hzq_collectors.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "crash/hzq_crash_log.h"
#include "crash/hzq_crash_model.h"
#include "util/hzq_format.h"
#include "util/hzq_log.h"

namespace {

std::string demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}

// A mapped file, unmapped at the end of the scope.
struct MappedFile {
  const char* data = nullptr;
  size_t size = 0;
  explicit MappedFile(const std::string& path) {
    // A module's file may have been replaced since it was loaded: only a regular file is
    // mapped, and nothing at its name may hold the collector in its open.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (m != MAP_FAILED) {
        data = static_cast<const char*>(m);
        size = static_cast<size_t>(st.st_size);
      }
    }
    close(fd);
  }
  ~MappedFile() {
    if (data)
      munmap(const_cast<char*>(data), size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
};

}  // namespace

// ---- symbols ---------------------------------------------------------------------------------

const std::vector<HzqElfSymbols::Entry>& HzqElfSymbols::tableOf(const std::string& path) {
  auto found = tables_.find(path);
  if (found != tables_.end())
    return found->second;
  std::vector<Entry>& out = tables_[path];
  MappedFile f(path);
  if (!f.data || f.size < sizeof(Elf64_Ehdr))
    return out;
  Elf64_Ehdr eh;
  std::memcpy(&eh, f.data, sizeof(eh));
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > f.size ||
      eh.e_shnum > (f.size - eh.e_shoff) / sizeof(Elf64_Shdr))
    return out;
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, f.data + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(sh));
    return sh;
  };
  // The full table when there is one, else the dynamic one.
  for (uint32_t wanted : {uint32_t{SHT_SYMTAB}, uint32_t{SHT_DYNSYM}}) {
    for (size_t i = 0; i < eh.e_shnum; ++i) {
      Elf64_Shdr sh = section(i);
      if (sh.sh_type != wanted || sh.sh_link >= eh.e_shnum || sh.sh_offset > f.size ||
          sh.sh_size > f.size - sh.sh_offset)
        continue;
      Elf64_Shdr strs = section(sh.sh_link);
      if (strs.sh_offset > f.size || strs.sh_size > f.size - strs.sh_offset)
        continue;
      size_t count = sh.sh_size / sizeof(Elf64_Sym);
      for (size_t k = 0; k < count; ++k) {
        Elf64_Sym sym;
        std::memcpy(&sym, f.data + sh.sh_offset + k * sizeof(Elf64_Sym), sizeof(sym));
        if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 ||
            sym.st_name >= strs.sh_size)
          continue;
        const char* name = f.data + strs.sh_offset + sym.st_name;
        size_t maxLen = strs.sh_size - sym.st_name;
        out.push_back({sym.st_value, sym.st_size, std::string(name, strnlen(name, maxLen))});
      }
    }
    if (!out.empty())
      break;
  }
  std::sort(out.begin(), out.end(),
            [](const Entry& a, const Entry& b) { return a.start < b.start; });
  return out;
}

std::optional<HzqElfSymbols::Symbol> HzqElfSymbols::lookup(const std::string& path,
                                                           uint64_t vaddr) {
  const auto& table = tableOf(path);
  auto it = std::upper_bound(table.begin(), table.end(), vaddr,
                             [](uint64_t v, const Entry& e) { return v < e.start; });
  while (it != table.begin()) {
    --it;
    if (vaddr < it->start + std::max<uint64_t>(it->size, 1))
      return Symbol{demangle(it->name.c_str()), it->start};
    if (it->size != 0)
      break;  // the nearest sized function below ends before the address
  }
  return std::nullopt;
}

std::string hzq_symbolicate(const HzqMachImageInfo& image,
                            uint64_t address,
                            HzqElfSymbols& symbols) {
  auto sym = symbols.lookup(image.name, address - image.bias);
  if (!sym || sym->name.empty())
    return "";
  uint64_t symAddr = sym->start + image.bias;
  std::string text = sym->start == 0 ? sym->name
                                     : hzq::formatText("%s + %d", sym->name.c_str(),
                                                       static_cast<int32_t>(address - symAddr));
  if (text.size() > 511)
    text.resize(511);
  return text;
}

// ---- images ----------------------------------------------------------------------------------

HzqBinaryImageCollector* HzqBinaryImageCollector::sharedInstance() {
  static HzqBinaryImageCollector* c = new HzqBinaryImageCollector;
  return c;
}

std::string HzqBinaryImageCollector::hzq_encode16(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}

std::string HzqBinaryImageCollector::getcpu(int type, int subType) {
  if (type == 7)
    return "x86";
  if (type == 0x1000007)
    return "x86_64";
  return hzq::formatText("cpu_%d.%d", type & 0xff, subType & 0xff);
}

void HzqBinaryImageCollector::setImages(const std::vector<hzq::raw::Module>& modules) {
  std::vector<std::shared_ptr<HzqMachImageInfo>> list;
  int32_t index = 0;
  for (const auto& m : modules) {
    auto info = std::make_shared<HzqMachImageInfo>();
    info->index = index++;
    info->name = m.path[0] ? m.path : "???";
    size_t slash = info->name.rfind('/');
    info->sname = slash == std::string::npos ? info->name : info->name.substr(slash + 1);
    info->base = m.base;
    info->bias = m.bias;
    info->size = m.size;
    info->uuid = m.buildId;
    info->cpu = getcpu(0x1000007, 3);  // the build's own processor: x86-64
    // An image without an id or a size is not listed.
    if (info->uuid.empty() || info->size == 0) {
      hzq::logWarn("GetImageInfo failed with name %s", info->name.c_str());
      continue;
    }
    list.push_back(info);
  }
  std::lock_guard<std::mutex> l(lock_);
  hzqBinaryInfos_ = std::move(list);
}

std::vector<std::shared_ptr<HzqMachImageInfo>> HzqBinaryImageCollector::getAllBinarys() {
  std::lock_guard<std::mutex> l(lock_);
  return hzqBinaryInfos_;
}

std::shared_ptr<HzqMachImageInfo> HzqBinaryImageCollector::getImageByAddr(uint64_t address) {
  for (const auto& i : getAllBinarys())
    if (i->base <= address && address <= i->base + i->size)
      return i;
  return nullptr;
}

void HzqBinaryImageCollector::collectBinaryInfos(HzqCrashData* r,
                                                 const std::optional<std::string>& q) {
  auto list = getAllBinarys();
  if (!q || list.empty())
    return;
  std::vector<std::shared_ptr<CrashBinInfo>> bins;
  for (const auto& i : list) {
    std::string addr = hzq::formatText("%#018" PRIx64, i->base);
    if (i->sname == *q) {
      r->processName = i->sname;
      r->processUUID = i->uuid;
      r->processArch = i->cpu;
      r->processAddr = addr;
    } else if (std::find(r->allStackShortNames.begin(), r->allStackShortNames.end(), i->sname) !=
               r->allStackShortNames.end()) {
      auto b = std::make_shared<CrashBinInfo>();
      b->processName = i->sname;
      b->processUUID = i->uuid;
      b->processArch = i->cpu;
      b->processAddr = addr;
      bins.push_back(b);
    }
  }
  r->crashBinInfos = std::move(bins);
}

// ---- frames ----------------------------------------------------------------------------------

HzqStackCollector* HzqStackCollector::sharedInstance() {
  static HzqStackCollector* c = new HzqStackCollector;
  return c;
}

void HzqStackCollector::clearCache() {
  std::lock_guard<std::mutex> l(lock_);
  allAdrMaps_.clear();
}

std::vector<std::shared_ptr<HzqCrashAddrInfo>> HzqStackCollector::createAddrInfos(
    const std::vector<uint64_t>& addresses) {
  std::vector<std::shared_ptr<HzqCrashAddrInfo>> out;
  for (size_t i = 0; i < addresses.size(); ++i)
    if (auto info = createAddrInfo(addresses[i], static_cast<int32_t>(i)))
      out.push_back(info);
  return out;
}

std::shared_ptr<HzqCrashAddrInfo> HzqStackCollector::createAddrInfo(uint64_t address,
                                                                    int32_t index) {
  {
    std::lock_guard<std::mutex> l(lock_);
    auto it = allAdrMaps_.find(address);
    if (it != allAdrMaps_.end())
      return it->second;
  }
  uint64_t a = address & ~uint64_t{0xf};
  auto image = HzqBinaryImageCollector::sharedInstance()->getImageByAddr(a);
  if (!image)
    return nullptr;
  std::lock_guard<std::mutex> l(lock_);
  auto info = hzqFrameRecord(address, index, *image,
                             needSymbol || (procName && image->sname != *procName), symbols_);
  allAdrMaps_[address] = info;
  return info;
}

std::optional<HzqFunctionAt> HzqStackCollector::functionAt(uint64_t address) {
  auto image = HzqBinaryImageCollector::sharedInstance()->getImageByAddr(address);
  if (!image)
    return std::nullopt;
  std::lock_guard<std::mutex> l(lock_);
  auto sym = symbols_.lookup(image->name, address - image->bias);
  if (!sym)
    return std::nullopt;
  return HzqFunctionAt{sym->start + image->bias, image->base};
}

std::vector<uint64_t> hzqConsistentFrames(
    const hzq::raw::Thread& t,
    const std::function<std::optional<HzqFunctionAt>(uint64_t)>& functionAt) {
  uint32_t n = std::min<uint32_t>(t.frameCount, hzq::raw::kMaxFrames);
  std::vector<uint64_t> kept;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0 && hzq::raw::frameGuessed(t, i) && t.callTargets[i] != 0) {
      // The innermost frame is where the thread stood; every other is a return address, whose
      // own function holds the byte before it.
      uint64_t below = kept.size() == 1 ? kept.back() : kept.back() - 1;
      auto callee = functionAt(below);
      auto called = functionAt(t.callTargets[i]);
      // A call to another function of the same module as the frame below is a call that did
      // not lead here: the word is stale. Into another module the call may have gone on by a
      // jump (a library's thin wrapper), which proves nothing.
      if (callee && called && callee->module == called->module && callee->start != called->start)
        continue;
    }
    kept.push_back(t.frames[i]);
  }
  return kept;
}

std::shared_ptr<HzqCrashAddrInfo> hzqFrameRecord(uint64_t address,
                                                 int32_t index,
                                                 const HzqMachImageInfo& image,
                                                 bool lookUpName,
                                                 HzqElfSymbols& symbols) {
  uint64_t a = address & ~uint64_t{0xf};
  auto info = std::make_shared<HzqCrashAddrInfo>();
  info->index = index;
  info->addr = address;
  info->moduleName = image.sname;
  info->offset = a - image.base;
  if (lookUpName) {
    std::string text = hzq_symbolicate(image, a, symbols);
    if (!text.empty() && text.rfind("<redacted>", 0) != 0)
      info->lineStr = text;
  }
  if (!info->lineStr)
    info->lineStr = hzq::formatText("%#018" PRIx64 " + %" PRIu64, image.base, info->offset);
  return info;
}

// ---- registers -------------------------------------------------------------------------------

std::string HzqRegisterDataCollector::registerBlock(uint32_t i, const hzq::raw::Registers& r) {
  const char* four =
      "%6s: %#018" PRIx64 " %6s: %#018" PRIx64 " %6s: %#018" PRIx64 " %6s: %#018" PRIx64 "\n";
  std::string out = hzq::formatText("\nThread %u crashed with X86_64 Thread State:\n", i);
  char line[256];
  snprintf(line, sizeof(line), four, "rax", r.rax, "rbx", r.rbx, "rcx", r.rcx, "rdx", r.rdx);
  out += line;
  snprintf(line, sizeof(line), four, "rsi", r.rsi, "rdi", r.rdi, "rbp", r.rbp, "rsp", r.rsp);
  out += line;
  out += hzq::formatText("    r8: %#018" PRIx64 "     r9: %#018" PRIx64 "    r10: %#018" PRIx64
                         "    r11: %#018" PRIx64 "\n",
                         r.r8, r.r9, r.r10, r.r11);
  out += hzq::formatText("    r12: %#018" PRIx64 "     r13: %#018" PRIx64 "    r14: %#018" PRIx64
                         "    r15: %#018" PRIx64 "\n",
                         r.r12, r.r13, r.r14, r.r15);
  snprintf(line, sizeof(line), four, "rflags", r.rflags, "cs", r.cs, "fs", r.fs, "gs", r.gs);
  out += line;
  return out;
}

// ---- the collection --------------------------------------------------------------------------

void hzq_collect_crash_infos(HzqCrashData* r,
                             const hzq::raw::Collection& c,
                             const HzqCrashModelValues& model) {
  auto* images = HzqBinaryImageCollector::sharedInstance();
  auto* stacks = HzqStackCollector::sharedInstance();
  images->setImages(c.modules);
  const hzq::raw::Header& h = c.header;
  if (r->hasExp && h.expFrameCount > 0) {
    auto oc = std::make_shared<HzqThreadInfo>();
    oc->threadStacks =
        stacks->createAddrInfos(std::vector<uint64_t>(h.expFrames, h.expFrames + h.expFrameCount));
    r->ocThreadInfo = oc;
  }
  r->allThreadInfos.clear();
  for (size_t i = 0; i < c.threads.size(); ++i) {
    const auto& t = c.threads[i];
    auto info = std::make_shared<HzqThreadInfo>();
    info->threadIndex = static_cast<int32_t>(i);
    info->threadName = std::string(t.name);
    info->threadStacks = stacks->createAddrInfos(
        hzqConsistentFrames(t, [stacks](uint64_t address) { return stacks->functionAt(address); }));
    if (t.crashed) {
      info->isCrashThread = true;
      r->crashThreadInfo = info;
      r->addLastExceptionInfo(hzq::formatText("Highlighted Thread: %d", static_cast<int>(i)));
      if (!r->hasExp) {
        std::string lines;
        for (const auto& f : info->threadStacks)
          lines += f->description() + "\n";
        hzq::logWarn("Crashed thread stacks:\n%s\n", lines.c_str());
      }
    }
    r->allThreadInfos.push_back(info);
  }
  r->allStackShortNames.clear();
  for (const auto& t : r->allThreadInfos)
    for (const auto& n : t->getAllShortNames())
      if (std::find(r->allStackShortNames.begin(), r->allStackShortNames.end(), n) ==
          r->allStackShortNames.end())
        r->allStackShortNames.push_back(n);
  images->collectBinaryInfos(r, model.processName);
  if (r->ocThreadInfo)
    r->crashStackShortNames = r->ocThreadInfo->getAllShortNames();
  else if (r->crashThreadInfo)
    r->crashStackShortNames = r->crashThreadInfo->getAllShortNames();
  if (h.sdkFrameCount > 0) {
    for (const auto& f :
         stacks->createAddrInfos(std::vector<uint64_t>(h.sdkFrames, h.sdkFrames + h.sdkFrameCount)))
      r->sdkCrashCallStack.push_back(f->getFullStackLine());
  }
  if (!r->crashThreadInfo) {
    // The crashed thread was not listed: a record of its own without frames.
    auto sub = std::make_shared<HzqThreadInfo>();
    sub->isCrashThread = true;
    sub->threadIndex = -1;
    sub->threadName = hzq::formatText("mach_thread_self() %d", h.crashTid);
    r->crashThreadInfo = sub;
    generateCrashLog(r, model);
    return;
  }
  if (h.hasRegisters)
    r->registerDatas =
        HzqRegisterDataCollector::registerBlock(r->crashThreadInfo->threadIndex, h.registers);
  generateCrashLog(r, model);
}
