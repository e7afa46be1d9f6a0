#include "utils/credential_store.h"

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> g_timeoutMs{5000};

// The one thread that talks to the Secret Service. A call that does not finish
// in time is cancelled and left to end on its own; until it does, the worker is
// taken and every new call fails at once instead of queueing behind it.
class KeyringWorker {
 public:
  static KeyringWorker& instance() {
    // Never destroyed: at exit the thread may still be inside a call that hangs.
    static auto* worker = new KeyringWorker;
    return *worker;
  }

  // False when the job did not run to its end within `timeoutMs`.
  bool run(std::function<void(GCancellable*)> job, int timeoutMs) {
    auto call = std::make_shared<Call>();
    call->job = std::move(job);
    call->cancellable = g_cancellable_new();
    std::unique_lock lock(mutex_);
    if (pending_) {
      g_object_unref(call->cancellable);
      return false;
    }
    pending_ = call;
    wake_.notify_all();
    const bool finished =
        done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return call->finished; });
    if (!finished)
      g_cancellable_cancel(call->cancellable);
    return finished;
  }

 private:
  struct Call {
    std::function<void(GCancellable*)> job;
    GCancellable* cancellable = nullptr;
    bool finished = false;
  };

  KeyringWorker() : thread_([this] { loop(); }) { thread_.detach(); }

  void loop() {
    for (;;) {
      std::shared_ptr<Call> call;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return pending_ && !pending_->finished; });
        call = pending_;
      }
      call->job(call->cancellable);
      std::lock_guard lock(mutex_);
      call->finished = true;
      g_object_unref(call->cancellable);
      call->cancellable = nullptr;
      pending_.reset();
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::shared_ptr<Call> pending_;
  std::thread thread_;
};

QString noAnswer() {
  return QStringLiteral("the Secret Service did not answer within %1 ms").arg(g_timeoutMs.load());
}

// Runs `fn` on the keyring worker; the result is kept alive by the job itself,
// so a call given up on may still finish and write into it.
template <typename R>
std::optional<R> bounded(std::function<R(GCancellable*)> fn) {
  auto slot = std::make_shared<std::optional<R>>();
  const bool finished = KeyringWorker::instance().run(
      [fn = std::move(fn), slot](GCancellable* c) { *slot = fn(c); }, g_timeoutMs.load());
  if (!finished)
    return std::nullopt;
  return std::move(*slot);
}

const SecretSchema* schema() {
  static const SecretSchema s = {"com.mbelmo.vantleZorvi.Preference",
                                 SECRET_SCHEMA_NONE,
                                 {{"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

QString takeError(GError*& err) {
  QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("Secret Service failure");
  g_clear_error(&err);
  return text;
}

}  // namespace

namespace {

struct Loaded {
  std::map<QString, QString> values;
  bool ok = false;
  QString error;
};

Loaded searchStore(const QByteArray& id, GCancellable* cancellable) {
  Loaded out;
  GError* err = nullptr;
  GList* items = secret_password_search_sync(
      schema(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      cancellable, &err, "store", id.constData(), nullptr);
  if (err) {
    out.error = takeError(err);
    g_list_free_full(items, g_object_unref);
    return out;
  }
  out.ok = true;
  for (GList* l = items; l; l = l->next) {
    auto* item = SECRET_RETRIEVABLE(l->data);
    GHashTable* attrs = secret_retrievable_get_attributes(item);
    const auto* key = static_cast<const char*>(g_hash_table_lookup(attrs, "key"));
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, cancellable, &err);
    if (err || !value) {
      out.ok = false;
      out.error = takeError(err);
    } else if (key) {
      const char* text = secret_value_get_text(value);
      out.values[QString::fromUtf8(key)] = QString::fromUtf8(text ? text : "");
    }
    if (value)
      secret_value_unref(value);
    g_hash_table_unref(attrs);
  }
  g_list_free_full(items, g_object_unref);
  return out;
}

}  // namespace

bool CredentialStore::load(QString* error) {
  const QByteArray id = storeId_.toUtf8();
  const auto loaded = bounded<Loaded>([id](GCancellable* c) { return searchStore(id, c); });
  if (!loaded || !loaded->ok) {
    if (error)
      *error = loaded ? loaded->error : noAnswer();
    // Values read before a partial failure are kept, as a full read would have them.
    if (loaded && !loaded->values.empty())
      values_ = loaded->values;
    loaded_ = false;
    return false;
  }
  values_ = loaded->values;
  loaded_ = true;
  return true;
}

std::optional<QString> CredentialStore::get(const QString& key) const {
  const auto it = values_.find(key);
  if (it == values_.end())
    return std::nullopt;
  return it->second;
}

bool CredentialStore::put(const QString& key, const QString& value) {
  if (!loaded_ && !load())
    return false;
  const QByteArray id = storeId_.toUtf8();
  const QByteArray k = key.toUtf8();
  const QByteArray v = value.toUtf8();
  const auto stored = bounded<bool>([id, k, v](GCancellable* c) {
    GError* err = nullptr;
    const QByteArray label = QByteArrayLiteral("Zorvi ") + k;
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), v.constData(), c, &err, "store",
        id.constData(), "key", k.constData(), nullptr);
    const bool done = ok && !err;
    g_clear_error(&err);
    return done;
  });
  if (!stored || !*stored)
    return false;
  values_[key] = value;
  return true;
}

bool CredentialStore::remove(const QString& key) {
  if (!loaded_ && !load())
    return false;
  const QByteArray id = storeId_.toUtf8();
  const QByteArray k = key.toUtf8();
  const auto removed = bounded<bool>([id, k](GCancellable* c) {
    GError* err = nullptr;
    secret_password_clear_sync(schema(), c, &err, "store", id.constData(), "key", k.constData(),
                               nullptr);
    const bool done = !err;
    g_clear_error(&err);
    return done;
  });
  if (!removed || !*removed)
    return false;
  values_.erase(key);
  return true;
}

bool CredentialStore::clear() {
  if (!loaded_ && !load())
    return false;
  const QByteArray id = storeId_.toUtf8();
  const auto cleared = bounded<bool>([id](GCancellable* c) {
    GError* err = nullptr;
    secret_password_clear_sync(schema(), c, &err, "store", id.constData(), nullptr);
    const bool done = !err;
    g_clear_error(&err);
    return done;
  });
  if (!cleared || !*cleared)
    return false;
  values_.clear();
  return true;
}

void CredentialStore::disconnect() {
  bounded<bool>([](GCancellable*) {
    secret_service_disconnect();
    return true;
  });
}

int CredentialStore::timeoutMs() {
  return g_timeoutMs.load();
}

void CredentialStore::setTimeoutMs(int ms) {
  g_timeoutMs.store(ms);
}
