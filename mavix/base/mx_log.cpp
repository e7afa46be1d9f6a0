#include "base/mx_log.h"

#include <errno.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/mx_file.h"
#include "base/mx_list.h"
#include "base/mx_mem.h"
#include "base/mx_mutex.h"
#include "base/mx_string.h"
#include "base/mx_thread.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"

namespace {

constexpr int64_t kMinFileSize = 10485760;
constexpr size_t kLineMax = 4095;
const char kBanner[] =
    "******************************** mavix new process *******************************\n";

struct log_state {
  bool ready;
  std::atomic<bool> queue_enabled;
  // Flushes asked for and flushes done: a caller of mx_log_flush waits until the worker has
  // written and flushed everything queued before its ask.
  std::atomic<uint64_t> flush_asked;
  uint64_t flush_done;
  bool worker_gone;
  std::mutex flush_lock;
  std::condition_variable flush_cv;
  std::atomic<bool> close_request;
  bool banner_pending;
  int64_t bytes;
  mx_string* dir;
  mx_string* name;
  mx_log_callback callback;
  mx_mutex* event;  // its mutex also guards the queue, the directory and the name
  mx_thread* worker;
  mx_slist* queue;
  FILE* file;
  char current[1024];
};

std::atomic<int32_t> g_level{4};
std::atomic<int64_t> g_max_size{536870912};
log_state* g_log = nullptr;
std::mutex g_setup_mutex;
bool g_first_open_done = false;  // the banner starts the first file of the process
char g_daily_name[32];           // named from the date of the first open, kept for life
thread_local bool t_log_worker = false;

const char* letter(int32_t level) {
  switch (level) {
    case 2:
      return "E";
    case 3:
      return "W";
    case 4:
      return "I";
    case 5:
      return "D";
    default:
      return "U";
  }
}

const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\')
      b = p + 1;
  return b;
}

void daily_name() {
  if (g_daily_name[0])
    return;
  time_t now = time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm))
    snprintf(g_daily_name, sizeof g_daily_name, "%04d%02d%02d.log", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday);
  else
    snprintf(g_daily_name, sizeof g_daily_name, "%04d%02d%02d.log", 1900, 0, 0);
}

bool open_file(log_state* s, bool rotate) {
  char path[1024];
  mx_mutex_lock(s->event);
  daily_name();
  const char* name = s->name && s->name->len ? s->name->buf : g_daily_name;
  snprintf(path, sizeof path, "%s/%s", s->dir ? s->dir->buf : "", name);
  mx_mutex_unlock(s->event);
  if (s->file) {
    fclose(s->file);
    s->file = nullptr;
  }
  if (rotate) {
    char old[1100];
    snprintf(old, sizeof old, "%s.1", path);
    if (mx_file_exists(old))
      mx_file_remove(old);
    mx_file_rename(path, old);
  }
  s->file = mx_file_open(path, "a+");
  if (!s->file) {
    mx_log_print(__FILE__, __LINE__, 2, 0, "fail to open log file(%s) errno(%d) errmsg(%s)", path,
                 errno, strerror(errno));
    return false;
  }
  fseek(s->file, 0, SEEK_END);
  s->bytes = ftell(s->file);
  snprintf(s->current, sizeof s->current, "%s", path);
  if (rotate || !g_first_open_done)
    s->banner_pending = true;
  g_first_open_done = true;
  return true;
}

void write_line(log_state* s, mx_string* entry) {
  int32_t level = static_cast<uint8_t>(entry->buf[0]);
  const char* text = entry->buf + 1;
  uint32_t len = static_cast<uint32_t>(entry->len - 1);
  if (s->callback) {
    s->callback(level, text, len);
    return;
  }
  if (!s->queue_enabled)
    return;
  if (!s->file && !open_file(s, false)) {
    s->queue_enabled = false;
    return;
  }
  if (s->bytes > g_max_size.load() && !open_file(s, true)) {
    s->queue_enabled = false;
    return;
  }
  if (s->banner_pending) {
    fwrite(kBanner, 1, sizeof kBanner - 1, s->file);
    s->bytes += static_cast<int64_t>(sizeof kBanner - 1);
    s->banner_pending = false;
  }
  fwrite(text, 1, len, s->file);
  s->bytes += len;
}

void drain(log_state* s) {
  mx_mutex_lock(s->event);
  mx_slist* q = s->queue;
  s->queue = nullptr;
  mx_mutex_unlock(s->event);
  for (mx_slist* p = q; p; p = p->next) {
    write_line(s, static_cast<mx_string*>(p->data));
    mx_string_free(static_cast<mx_string*>(p->data));
  }
  mx_slist_free(q);
}

void flush_answered(log_state* s, uint64_t asked, bool gone) {
  std::lock_guard<std::mutex> lock(s->flush_lock);
  if (asked > s->flush_done)
    s->flush_done = asked;
  s->worker_gone = s->worker_gone || gone;
  s->flush_cv.notify_all();
}

// `asked` was read before the drain, so every line queued before those asks is written.
void honour_requests(log_state* s, uint64_t asked) {
  if (asked > s->flush_done) {
    if (s->file)
      fflush(s->file);
    flush_answered(s, asked, false);
  }
  if (s->close_request.exchange(false) && s->file) {
    fflush(s->file);
    fclose(s->file);
    s->file = nullptr;
    s->bytes = 0;
  }
}

void log_thread_proc(mx_thread* t, void* user) {
  log_state* s = static_cast<log_state*>(user);
  t_log_worker = true;
  while (!mx_thread_should_stop(t)) {
    const uint64_t asked = s->flush_asked.load();
    drain(s);
    honour_requests(s, asked);
    if (mx_thread_should_stop(t))
      break;
    int r = mx_mutex_wait(s->event, -1, false);
    if (r != 0 && r != MX_ETIMEDOUT) {
      mx_log_print(__FILE__, __LINE__, 2, 0, "log_thread_proc wait error!!!");
      break;
    }
  }
  const uint64_t asked = s->flush_asked.load();
  drain(s);
  if (s->file) {
    fflush(s->file);
    fclose(s->file);
    s->file = nullptr;
  }
  flush_answered(s, asked, true);
}

void free_state(log_state* s) {
  if (!s)
    return;
  if (s->worker) {
    mx_thread_request_stop(s->worker);
    mx_mutex_signal(s->event, false);
    mx_thread_join(s->worker);
    mx_thread_free(s->worker);
  }
  mx_slist_free_each(
      s->queue, [](void* p) { mx_string_free(static_cast<mx_string*>(p)); }, false);
  if (s->file)
    fclose(s->file);
  mx_mutex_free(s->event);
  mx_string_free(s->dir);
  mx_string_free(s->name);
  delete s;
}

// Sets the directory and name from a path text; the caller holds the state.
int apply_path(log_state* s, const char* text) {
  char* path = strdup(text);
  if (!path)
    return MX_ENOMEM;
  mx_path_to_slashes(path);
  mx_string* dir = nullptr;
  mx_string* name = nullptr;
  if (mx_file_is_dir(path)) {
    size_t n = strlen(path);
    if (n > 1 && path[n - 1] == '/')
      path[n - 1] = 0;
    dir = mx_string_new(path);
  } else {
    char* slash = strrchr(path, '/');
    if (!slash) {
      name = mx_string_new(path);
      dir = mx_string_new(mx_documents_dir());
    } else {
      if (slash[1])
        name = mx_string_new(slash + 1);
      *slash = 0;
      dir = mx_string_new(path[0] ? path : "/");
      if (!mx_file_exists(text) && !mx_file_is_dir(dir->buf) &&
          mx_mkdirs_mode(dir->buf, 0700) != 0) {
        mx_log_print(__FILE__, __LINE__, 2, 0, "fail to mkdirs(%s) errno(%d) errmsg(%s)", dir->buf,
                     errno, strerror(errno));
        mx_string_free(dir);
        mx_string_free(name);
        free(path);
        return MX_EFAIL;
      }
    }
  }
  free(path);
  if (!dir)
    return MX_ENOMEM;
  if (s->event)
    mx_mutex_lock(s->event);
  mx_string_free(s->dir);
  mx_string_free(s->name);
  s->dir = dir;
  s->name = name;
  if (s->event)
    mx_mutex_unlock(s->event);
  return 0;
}

void teardown_locked() {
  log_state* s = g_log;
  if (!s)
    return;
  s->ready = false;
  free_state(s);
  g_log = nullptr;
}

}  // namespace

void mx_log_vprint(const char* file,
                   uint32_t line,
                   int32_t level,
                   int queue,
                   const char* format,
                   va_list args) {
  if (!file || !format || (level > g_level.load() && level != 1))
    return;
  log_state* s = g_log;
  if (!s || !s->ready) {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    fprintf(stderr, "%s\n", text);
    return;
  }
  char buf[kLineMax + 2];
  buf[0] = static_cast<char>(level);
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  char when[48];
  localtime_r(&ts.tv_sec, &tm);
  size_t w = strftime(when, sizeof when, "%m-%d %H:%M:%S", &tm);
  snprintf(when + w, sizeof when - w, ".%03u", static_cast<unsigned>(ts.tv_nsec / 1000000));
  int n = snprintf(buf + 1, kLineMax + 1, "[%s][%s][%s:%u][%u]:", when, letter(level),
                   base_name(file), line, mx_thread_id());
  size_t len = n < 0 ? 0 : (static_cast<size_t>(n) > kLineMax ? kLineMax : static_cast<size_t>(n));
  if (len < kLineMax) {
    int m = vsnprintf(buf + 1 + len, kLineMax + 1 - len, format, args);
    if (m > 0)
      len = len + static_cast<size_t>(m) > kLineMax ? kLineMax : len + static_cast<size_t>(m);
  }
  if (len < kLineMax && (len == 0 || buf[len] != '\n'))
    buf[1 + len++] = '\n';
  if (!queue || !s->queue_enabled)
    return;
  mx_string* entry = mx_string_new_len(buf, static_cast<int32_t>(len + 1));
  if (!entry)
    return;
  mx_mutex_lock(s->event);
  bool was_empty = s->queue == nullptr;
  mx_slist* q = mx_slist_append(s->queue, entry);
  if (q)
    s->queue = q;
  else
    mx_string_free(entry);
  if (was_empty && q)
    mx_mutex_signal(s->event, true);
  mx_mutex_unlock(s->event);
}

void mx_log_print(const char* file,
                  uint32_t line,
                  int32_t level,
                  int queue,
                  const char* format,
                  ...) {
  va_list ap;
  va_start(ap, format);
  mx_log_vprint(file, line, level, queue, format, ap);
  va_end(ap);
}

int mx_log_setup(const mx_variant_s* dict) {
  std::lock_guard<std::mutex> lock(g_setup_mutex);
  if (g_log && g_log->ready)
    return 0;
  if (!g_log)
    g_log = new log_state{};
  log_state* s = g_log;
  s->event = s->event ? s->event : mx_mutex_new("log-mutex");
  if (!s->event) {
    teardown_locked();
    return MX_EFAIL;
  }
  if (mx_vdict_contains(dict, "log_path")) {
    const char* text = mx_variant_get_str(mx_vdict_peek(dict, "log_path"));
    if (text)
      apply_path(s, text);  // a failure here does not stop the set-up
  }
  if (mx_vdict_contains(dict, "log_level")) {
    int32_t level = mx_vdict_get_int32(dict, "log_level", 0);
    if (level < 2 || level > 6) {
      mx_log_print(__FILE__, __LINE__, 2, 1, "invalid log_level");
      teardown_locked();
      return MX_EPARAM;
    }
    g_level = level;
  }
  if (mx_vdict_contains(dict, "log-size-max")) {
    int64_t max = mx_vdict_get_int64(dict, "log-size-max", 0);
    if (max != 0)
      g_max_size = max <= kMinFileSize ? kMinFileSize : max;
  }
  if (mx_vdict_contains(dict, "log_callback")) {
    mx_variant_s* cb = mx_vdict_peek(dict, "log_callback");
    if (!cb || cb->type != '*') {
      mx_log_print(__FILE__, __LINE__, 2, 1, "invalid log_callback");
      teardown_locked();
      return MX_EPARAM;
    }
    s->callback = reinterpret_cast<mx_log_callback>(mx_variant_get_ptr(cb));
  }
  if (!s->dir) {
    const char* docs = mx_documents_dir();
    if (!docs || !*docs) {
      teardown_locked();
      return MX_EFAIL;
    }
    s->dir = mx_string_new(docs);
  }
  s->worker = mx_thread_new("log-worker", s);
  if (!s->worker || mx_thread_start(s->worker, log_thread_proc) != 0) {
    teardown_locked();
    return MX_EFAIL;
  }
  s->queue_enabled = true;
  s->ready = true;
  return 0;
}

void mx_log_teardown() {
  std::lock_guard<std::mutex> lock(g_setup_mutex);
  teardown_locked();
}

int mx_log_set_path(const mx_variant_s* path) {
  log_state* s = g_log;
  if (!s)
    return MX_ENOTSTARTED;
  const char* text = mx_variant_get_str(path);
  if (!text || !*text)
    return MX_EPARAM;
  return apply_path(s, text);
}

void mx_log_request_reopen() {
  log_state* s = g_log;
  if (!s || !s->ready)
    return;
  s->close_request = true;
  mx_mutex_signal(s->event, false);
}

// Returns once every line logged before the call is written and flushed (at once on the log
// worker itself, or when the log is down): a reader of the file right after it sees them.
void mx_log_flush() {
  // Held while waiting, so a teardown cannot free the state under the wait.
  std::lock_guard<std::mutex> setup(g_setup_mutex);
  log_state* s = g_log;
  if (!s || !s->ready || t_log_worker)
    return;
  const uint64_t asked = s->flush_asked.fetch_add(1) + 1;
  mx_mutex_signal(s->event, false);
  std::unique_lock<std::mutex> lock(s->flush_lock);
  s->flush_cv.wait(lock, [&] { return s->flush_done >= asked || s->worker_gone; });
}

int mx_log_set_level(int32_t level) {
  if (level < 2 || level > 6)
    return MX_EPARAM;
  g_level = level;
  return 0;
}

int32_t mx_log_level() {
  return g_level;
}

bool mx_log_enabled(int32_t level) {
  return level == 1 || level <= g_level.load();
}

bool mx_log_is_down() {
  return !g_log || !g_log->ready;
}

const char* mx_log_dir() {
  const char* docs = mx_documents_dir();
  log_state* s = g_log;
  if (!s)
    return docs;
  if (docs && *docs) {
    mx_string* d = mx_string_new(docs);
    if (d) {
      mx_mutex_lock(s->event);
      mx_string_free(s->dir);
      s->dir = d;
      mx_mutex_unlock(s->event);
    }
    return docs;
  }
  return s->dir ? s->dir->buf : "";
}

const char* mx_log_current_file(char* buffer, uint32_t size) {
  if (!buffer || size == 0)
    return "";
  buffer[0] = 0;
  log_state* s = g_log;
  if (s)
    snprintf(buffer, size, "%s", s->current);
  return buffer;
}
