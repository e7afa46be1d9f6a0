#include "plugins/video_coding/video_dumper.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "base/mx_log.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"

namespace {

constexpr uint32_t kDumpHeaderSize = 40;
constexpr uint32_t kFrameRecord = 132;
constexpr uint32_t kPacketRecord = 64;
constexpr const char* kTypeNames[4] = {"frame-in", "frame-out", "stream-in", "stream-out"};

struct dump_item {
  mx_media_frame* frame = nullptr;
  mx_media_packet* packet = nullptr;
  mx_video_dump_info info{};
  uint64_t time = 0, requested = 0;
};

struct frame_pool {
  mx_media_frame_pool* pool = nullptr;
  mx_video_format format{};
  void release() {
    if (pool)
      mx_media_frame_pool_release(pool);
    pool = nullptr;
  }
  mx_media_frame* get(const mx_video_format& f) {
    if (!pool || !mx_video_format_equal(&format, &f)) {
      release();
      format = f;
      pool = mx_video_frame_pool_new(32, MX_STORAGE_MEMORY, f);
    }
    return pool ? mx_media_frame_pool_get(pool) : nullptr;
  }
};

std::mutex g_root_lock;
std::string g_dump_root;  // set by tests; empty: the engine's log directory

std::string log_root() {
  std::lock_guard<std::mutex> l(g_root_lock);
  if (!g_dump_root.empty())
    return g_dump_root;
  const char* dir = mx_log_dir();
  return dir ? dir : "";
}

// A name part of a dump file: no separators, no dots leading a parent reference.
std::string plain(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    out.push_back(ch == '/' || ch == '\\' || ch < 0x20 ? '_' : static_cast<char>(ch));
  }
  while (out.find("..") != std::string::npos)
    out.replace(out.find(".."), 2, "_");
  return out;
}

// True when `dir` lies inside the engine's log directory (or is it).
bool inside_log_dir(const std::string& dir) {
  const std::string log = log_root();
  if (log.empty())
    return false;
  char real_log[PATH_MAX], real_dir[PATH_MAX];
  if (!realpath(log.c_str(), real_log) || !realpath(dir.c_str(), real_dir))
    return false;
  const size_t n = strlen(real_log);
  return strncmp(real_log, real_dir, n) == 0 && (real_dir[n] == '\0' || real_dir[n] == '/');
}

FILE* open_private(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f)
    close(fd);
  return f;
}

void dump_put32(uint8_t* p, uint32_t v) {
  memcpy(p, &v, 4);
}

void dump_put64(uint8_t* p, uint64_t v) {
  memcpy(p, &v, 8);
}

}  // namespace

struct mx_video_dumper {
  std::string data_path, index_path;
  FILE* data = nullptr;
  FILE* index = nullptr;
  bool closing = false;
  std::thread worker;
  std::mutex mutex;  // "video-dumper-mutex"
  std::condition_variable cond;
  bool busy = false, stop = false;
  std::deque<dump_item> pending;
  int32_t accepted = 0;
  mx_video_dumper_config* config = nullptr;
  uint8_t header[kDumpHeaderSize] = {};
  uint32_t records = 0;
  uint64_t bytes = 0;
  frame_pool own, cropped, scaled;
};

namespace {

bool write_all(FILE* f, const void* p, size_t n) {
  return fwrite(p, 1, n, f) == n;
}

int32_t write_picture(mx_video_dumper* d, mx_media_frame* f, uint64_t time, uint64_t requested) {
  if (!d->data || !d->index)
    return -1;
  mx_media_frame_mem m{};
  if (mx_media_frame_map(f, &m, MX_MAP_READ) != 0)
    return -1;
  const auto offset = static_cast<uint32_t>(d->bytes);
  uint64_t written = 0;
  for (int i = 0; i < m.count; ++i) {
    const size_t n = static_cast<size_t>(m.stride[i]) * static_cast<size_t>(m.height[i]);
    if (!write_all(d->data, m.data[i], n)) {
      MX_LOGE("write failed");
      mx_media_frame_unmap(f, MX_MAP_READ);
      return -1;
    }
    written += n;
  }
  d->bytes += written;
  uint8_t rec[kFrameRecord] = {};
  dump_put32(rec, kFrameRecord);
  memcpy(rec + 4, &f->format.video, sizeof(mx_video_format));
  dump_put32(rec + 36, m.count);
  for (int i = 0; i < m.count && i < 8; ++i) {
    dump_put32(rec + 40 + 4 * i, static_cast<uint32_t>(m.stride[i]));
    dump_put32(rec + 72 + 4 * i, static_cast<uint32_t>(m.height[i]));
  }
  dump_put64(rec + 104, f->capture_time);
  dump_put64(rec + 112, time);
  dump_put32(rec + 120,
             static_cast<uint32_t>(static_cast<uint64_t>(mx_time_tick_ms()) - requested));
  dump_put32(rec + 124, static_cast<uint32_t>(written));
  dump_put32(rec + 128, offset);
  mx_media_frame_unmap(f, MX_MAP_READ);
  if (!write_all(d->index, rec, sizeof rec)) {
    MX_LOGE("write failed");
    return -1;
  }
  ++d->records;
  return 0;
}

int32_t write_packet(mx_video_dumper* d, const dump_item& it) {
  if (!d->data || !d->index)
    return -1;
  const auto offset = static_cast<uint32_t>(d->bytes);
  if (!write_all(d->data, it.packet->data, it.packet->used)) {
    MX_LOGE("write failed");
    return -1;
  }
  d->bytes += it.packet->used;
  uint8_t rec[kPacketRecord] = {};
  dump_put32(rec, kPacketRecord);
  dump_put32(rec + 4, it.packet->used);
  dump_put32(rec + 8, offset);
  // The packet's own 64-bit value: the timestamp words the coding cells keep.
  dump_put64(rec + 12, static_cast<uint64_t>(it.packet->words[2]) |
                           static_cast<uint64_t>(it.packet->words[3]) << 32);
  dump_put64(rec + 20, it.time);
  dump_put32(rec + 28,
             static_cast<uint32_t>(static_cast<uint64_t>(mx_time_tick_ms()) - it.requested));
  dump_put32(rec + 32, 32);
  memcpy(rec + 36, it.info.values, sizeof it.info.values);
  if (!write_all(d->index, rec, sizeof rec)) {
    MX_LOGE("write failed");
    return -1;
  }
  ++d->records;
  return 0;
}

// The picture at the dumper's scale: planar 4:2:0 of (scale x size / 10 + 1) rounded down to
// even; the caller drops the returned reference.
mx_media_frame* scale_picture(mx_video_dumper* d, mx_media_frame* src) {
  const int32_t scale = d->config->scale;
  const mx_video_format& sf = src->format.video;
  const bool full = mx_video_format_is_full_range(sf.format);
  const int32_t cw = sf.width - sf.crop_left - sf.crop_right;
  const int32_t ch = sf.height - sf.crop_top - sf.crop_bottom;
  mx_media_frame* planar = nullptr;
  if (sf.format != 6 && sf.format != 21) {
    planar = d->cropped.get(mx_video_format_make(full ? 21 : 6, cw, ch));
    if (!planar)
      return nullptr;
    if (mx_video_frame_transfer(src, planar) != 0) {
      mx_media_frame_unref(planar);
      return nullptr;
    }
    src = planar;
  }
  const int32_t tw = (scale * cw / 10 + 1) & ~1;
  const int32_t th = (scale * ch / 10 + 1) & ~1;
  mx_media_frame* out = d->scaled.get(mx_video_format_make(full ? 21 : 6, tw, th));
  if (out) {
    out->capture_time = src->capture_time;
    out->format.video.rotation = src->format.video.rotation;
    if (mx_video_frame_scale(src, out) != 0) {
      mx_media_frame_unref(out);
      out = nullptr;
    }
  }
  if (planar)
    mx_media_frame_unref(planar);
  return out;
}

int32_t write_item(mx_video_dumper* d, dump_item& it) {
  int32_t rc;
  if (it.packet) {
    rc = write_packet(d, it);
    mx_media_packet_unref(it.packet);
    it.packet = nullptr;
    return rc;
  }
  mx_media_frame* f = it.frame;
  if (d->config->scale != 10) {
    mx_media_frame* s = scale_picture(d, f);
    rc = s ? write_picture(d, s, it.time, it.requested) : -1;
    if (s)
      mx_media_frame_unref(s);
  } else {
    rc = write_picture(d, f, it.time, it.requested);
  }
  mx_media_frame_unref(it.frame);
  it.frame = nullptr;
  return rc;
}

void worker_run(mx_video_dumper* d) {
  pthread_setname_np(pthread_self(), "video-dumper-wo");
  std::unique_lock<std::mutex> l(d->mutex);
  while (!d->stop) {
    d->busy = false;
    d->cond.wait(l, [&] { return d->stop || !d->pending.empty(); });
    d->busy = true;
    std::deque<dump_item> items;
    items.swap(d->pending);
    l.unlock();
    for (dump_item& it : items)
      write_item(d, it);
    l.lock();
  }
}

bool accept(mx_video_dumper* d) {
  if (d->accepted >= d->config->max_count)
    return false;
  ++d->accepted;
  return true;
}

void queue(mx_video_dumper* d, dump_item it) {
  std::lock_guard<std::mutex> l(d->mutex);
  d->pending.push_back(it);
  if (!d->busy)
    d->cond.notify_one();
}

}  // namespace

mx_video_dumper_config* mx_video_dumper_config_new(int32_t type,
                                                   const char* directory,
                                                   const char* suffix,
                                                   int32_t scale,
                                                   uint64_t id,
                                                   const char* name,
                                                   bool async,
                                                   int32_t max_count,
                                                   int32_t frame_rate) {
  auto* c = new (std::nothrow) mx_video_dumper_config();
  if (!c)
    return nullptr;
  c->type = type;
  c->id = id;
  c->directory = directory && *directory ? directory : log_root();
  c->name = name ? name : "";
  if (suffix && *suffix)
    c->suffix = suffix;
  c->async = async;
  c->max_count = max_count > 0 ? max_count : 2147483647;
  c->scale = scale > 0 ? scale : 10;
  c->frame_rate = frame_rate;
  return c;
}

void mx_video_dumper_config_release(mx_video_dumper_config* c) {
  if (c && --c->refs == 0)
    delete c;
}

mx_variant_s* mx_video_dump_setting(mx_variant_s* value) {
  if (value && mx_variant_type(value) != MX_VT_DICT) {
    mx_variant_release(value);
    return nullptr;
  }
  return value;
}

mx_video_dumper* mx_video_dumper_open_with(int32_t type,
                                           const mx_variant_s* setting,
                                           const char* suffix,
                                           uint64_t id,
                                           const char* name) {
  mx_video_dumper_config* c = nullptr;
  if (!setting) {
    c = mx_video_dumper_config_new(type, nullptr, suffix, 10, id, name, false, 0, 0);
  } else {
    const bool picture = type == kMxDumpFrameIn || type == kMxDumpFrameOut;
    c = mx_video_dumper_config_new(type, mx_vdict_get_str(setting, "save-path", nullptr),
                                   mx_vdict_get_str(setting, "suffix", suffix),
                                   picture ? mx_vdict_get_int32(setting, "scale-factor", 10) : 10,
                                   id, name, mx_vdict_get_bool(setting, "async", false),
                                   mx_vdict_get_int32(setting, "max-count", 0),
                                   picture ? mx_vdict_get_int32(setting, "frame-rate", 0) : 0);
  }
  if (!c)
    return nullptr;
  mx_video_dumper* d = mx_video_dumper_open(c);
  mx_video_dumper_config_release(c);
  return d;
}

mx_video_dumper* mx_video_dumper_open(mx_video_dumper_config* c) {
  if (!c || c->directory.empty() || c->name.empty() || c->max_count == 0 || c->type < 0 ||
      c->type > 3)
    return nullptr;
  // Dumps stay inside the engine's log directory.
  if (!inside_log_dir(c->directory)) {
    MX_LOGE("dump directory %s is outside the log directory", c->directory.c_str());
    return nullptr;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt{};
  localtime_r(&ts.tv_sec, &lt);
  char when[32];
  snprintf(when, sizeof when, "%02d%02d%02d%02d%02d%03d", lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
           lt.tm_min, lt.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  char path[2048];
  const int n = snprintf(path, sizeof path, "%s/%s-%llu-%s-%s%s", c->directory.c_str(),
                         kTypeNames[c->type], static_cast<unsigned long long>(c->id),
                         plain(c->name.c_str()).c_str(), when, plain(c->suffix.c_str()).c_str());
  if (n <= 0 || n >= static_cast<int>(sizeof path))
    return nullptr;
  auto* d = new (std::nothrow) mx_video_dumper();
  if (!d)
    return nullptr;
  ++c->refs;
  d->config = c;
  d->data_path = path;
  d->index_path = d->data_path + ".idx";
  d->data = open_private(d->data_path);
  if (!d->data) {
    MX_LOGE("fail to open %s", d->data_path.c_str());
    mx_video_dumper_close(&d);
    return nullptr;
  }
  d->index = open_private(d->index_path);
  if (!d->index) {
    MX_LOGE("fail to open %s", d->index_path.c_str());
    mx_video_dumper_close(&d);
    return nullptr;
  }
  memcpy(d->header, "cast", 4);
  dump_put32(d->header + 4, kDumpHeaderSize);
  dump_put32(d->header + 8, static_cast<uint32_t>(c->type));
  dump_put32(d->header + 12, 1235);
  dump_put64(d->header + 16, static_cast<uint64_t>(mx_time_tick_ms()));
  dump_put32(d->header + 28, c->type < 2 ? kFrameRecord : kPacketRecord);
  if (!write_all(d->index, d->header, kDumpHeaderSize)) {
    MX_LOGE("write failed");
    mx_video_dumper_close(&d);
    return nullptr;
  }
  if (c->async) {
    try {
      d->worker = std::thread(worker_run, d);
    } catch (...) {
      MX_LOGE("fail to start thread ");
      mx_video_dumper_close(&d);
      return nullptr;
    }
  }
  return d;
}

int32_t mx_video_dumper_write_frame(mx_video_dumper* d, uint64_t time, mx_media_frame* frame) {
  if (!d || !frame || d->closing || !d->data || !d->index)
    return -1;
  if (d->config->type > 1) {
    MX_LOGE("dumper type %d is not match !", d->config->type);
    return -1;
  }
  if (!accept(d))
    return 0;
  const auto now = static_cast<uint64_t>(mx_time_tick_ms());
  dump_item it;
  it.time = time ? time : now;
  it.requested = now;
  if (!d->config->async) {
    it.frame = mx_media_frame_ref(frame);
    return write_item(d, it);
  }
  const mx_video_format& sf = frame->format.video;
  mx_media_frame* copy;
  if (d->config->scale == 10) {
    copy = d->own.get(sf);
  } else {
    const bool full = mx_video_format_is_full_range(sf.format);
    copy =
        d->cropped.get(mx_video_format_make(full ? 21 : 6, sf.width - sf.crop_left - sf.crop_right,
                                            sf.height - sf.crop_top - sf.crop_bottom));
  }
  if (!copy) {
    MX_LOGE("drop one frame");
    return -205;
  }
  const int32_t rc = mx_video_frame_transfer(frame, copy);
  if (rc != 0) {
    MX_LOGE("transfer failed %d", rc);
    mx_media_frame_unref(copy);
    return rc;
  }
  copy->capture_time = frame->capture_time;
  it.frame = copy;
  queue(d, it);
  return 0;
}

int32_t mx_video_dumper_write_packet(mx_video_dumper* d,
                                     uint64_t time,
                                     mx_media_packet* packet,
                                     const mx_video_dump_info* info) {
  if (!d || !packet || d->closing || !d->data || !d->index || d->config->type < 2)
    return -1;
  if (!accept(d))
    return 0;
  const auto now = static_cast<uint64_t>(mx_time_tick_ms());
  dump_item it;
  it.packet = mx_media_packet_ref(packet);
  if (info)
    it.info = *info;
  it.time = time ? time : now;
  it.requested = now;
  if (!d->config->async)
    return write_item(d, it);
  queue(d, it);
  return 0;
}

void mx_video_dumper_close(mx_video_dumper** pd) {
  if (!pd || !*pd)
    return;
  mx_video_dumper* d = *pd;
  *pd = nullptr;
  d->closing = true;
  if (d->worker.joinable()) {
    {
      std::lock_guard<std::mutex> l(d->mutex);
      d->stop = true;
    }
    d->cond.notify_all();
    d->worker.join();
  }
  for (dump_item& it : d->pending)
    write_item(d, it);
  d->pending.clear();
  d->own.release();
  d->cropped.release();
  d->scaled.release();
  if (d->data) {
    fflush(d->data);
    struct stat st {};
    if (fstat(fileno(d->data), &st) == 0 && static_cast<uint64_t>(st.st_size) != d->bytes)
      MX_LOGE("content file size error %u but %u", static_cast<uint32_t>(st.st_size),
              static_cast<uint32_t>(d->bytes));
    fclose(d->data);
  }
  if (d->index) {
    dump_put32(d->header + 24, d->records);
    dump_put64(d->header + 32, d->bytes);
    if (fseek(d->index, 0, SEEK_SET) == 0) {
      const size_t w = fwrite(d->header, 1, kDumpHeaderSize, d->index);
      if (w != kDumpHeaderSize)
        MX_LOGE("write header failed %zd but %zd", w, static_cast<size_t>(kDumpHeaderSize));
    }
    fclose(d->index);
  }
  // Only files this dumper made go, and only when nothing was written to them.
  if (d->bytes == 0) {
    if (d->data)
      unlink(d->data_path.c_str());
    if (d->index)
      unlink(d->index_path.c_str());
  }
  mx_video_dumper_config_release(d->config);
  delete d;
}

const char* mx_video_dumper_data_path(const mx_video_dumper* d) {
  return d ? d->data_path.c_str() : nullptr;
}

const char* mx_video_dumper_index_path(const mx_video_dumper* d) {
  return d ? d->index_path.c_str() : nullptr;
}

void mx_video_dumper_set_log_dir(const char* dir) {
  std::lock_guard<std::mutex> l(g_root_lock);
  g_dump_root = dir ? dir : "";
}
