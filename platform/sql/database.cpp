#include "platform/sql/database.h"

#include "platform/sql/bigram_tokenizer.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <QObject>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::sql {

std::string placeholders(int count) {
  std::string out;
  if (count <= 0)
    return out;
  out.reserve(static_cast<std::size_t>(count) * 2);
  for (int i = 0; i < count; ++i) {
    if (i)
      out += ',';
    out += '?';
  }
  return out;
}

namespace {
std::string describe(const std::string& message, int code, const std::string& sql) {
  std::string text = message + " (code " + std::to_string(code) + ")";
  if (!sql.empty())
    text += " sql '" + sql + "'";
  return text;
}
}  // namespace

DatabaseException::DatabaseException(std::string message, int resultCode, std::string sql)
    : std::runtime_error(describe(message, resultCode, sql)),
      message_(std::move(message)),
      resultCode_(resultCode),
      sql_(std::move(sql)) {}

FileSystemException::FileSystemException(std::string message, std::string path, int osErrorCode)
    : std::runtime_error(message + ", path = '" + path +
                         "' (OS Error: errno = " + std::to_string(osErrorCode) + ")"),
      message_(std::move(message)),
      path_(std::move(path)),
      osErrorCode_(osErrorCode) {}

namespace detail {

enum class Kind { Query, Insert, Update, Execute };

struct Job {
  // Runs on the database thread; its value or exception is the job's result.
  std::function<Value(Core&, Lane&)> work;
  std::shared_ptr<Lane> enters;  // a transaction's lane, served once `work` succeeded
  bool leaves = false;           // ends the transaction whose lane it ran on
  bool closes = false;           // closes the connection and ends the thread
  // Written on the database thread before the completion is posted.
  Value result;
  std::exception_ptr error;
  // Event-loop side only.
  bool done = false;
  std::coroutine_handle<> waiter;
};

// A queue served by the database thread: the database's own, or one
// transaction's while it is open.
struct Lane {
  explicit Lane(bool txn) : isTransaction(txn) {}
  const bool isTransaction;
  std::deque<std::shared_ptr<Job>> jobs;  // guarded by Core::mutex
  bool closed = false;                    // guarded by Core::mutex
  bool aborted = false;                   // database thread: SQLite ended the transaction itself
};

struct Core {
  explicit Core(std::string p) : path(std::move(p)), main(std::make_shared<Lane>(false)) {
    receiver = std::make_unique<QObject>();
    thread = std::thread([this] { serve(); });
  }
  ~Core() {
    if (thread.joinable()) {
      auto job = std::make_shared<Job>();
      job->closes = true;
      job->work = [](Core& c, Lane&) {
        c.closeHandle();
        return Value();
      };
      {
        std::lock_guard lock(mutex);
        main->jobs.push_back(job);
      }
      cv.notify_all();
      thread.join();
    }
  }

  void submit(const std::shared_ptr<Lane>& lane,
              const std::shared_ptr<Job>& job,
              bool thenCloseLane = false) {
    {
      std::lock_guard lock(mutex);
      if (!lane->closed) {
        lane->jobs.push_back(job);
        if (thenCloseLane)
          lane->closed = true;
        cv.notify_all();
        return;
      }
    }
    job->error = std::make_exception_ptr(DatabaseException(
        lane->isTransaction ? "transaction closed" : "database_closed", SQLITE_MISUSE));
    job->done = true;
  }

  void serve() {
    std::shared_ptr<Lane> lane = main;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !lane->jobs.empty(); });
        job = std::move(lane->jobs.front());
        lane->jobs.pop_front();
      }
      try {
        if (lane->isTransaction && lane->aborted && !job->leaves)
          throw DatabaseException("the transaction was rolled back by the database", SQLITE_ABORT);
        job->result = job->work(*this, *lane);
      } catch (...) {
        job->error = std::current_exception();
      }
      if (lane->isTransaction && handle && sqlite3_get_autocommit(handle))
        lane->aborted = true;
      const bool closing = job->closes;
      if (job->enters && !job->error)
        lane = job->enters;
      else if (job->leaves)
        lane = main;
      post(std::move(job));
      if (closing)
        return;
    }
  }

  void post(std::shared_ptr<Job> job) {
    QMetaObject::invokeMethod(
        receiver.get(),
        [job = std::move(job)] {
          job->done = true;
          if (auto h = std::exchange(job->waiter, {}))
            h.resume();
        },
        Qt::QueuedConnection);
  }

  void closeHandle() {
    if (handle) {
      sqlite3_close_v2(handle);
      handle = nullptr;
    }
  }

  const std::string path;
  sqlite3* handle = nullptr;  // database thread only
  std::mutex mutex;
  std::condition_variable cv;
  std::shared_ptr<Lane> main;
  std::unique_ptr<QObject> receiver;  // lives in the opening thread
  std::thread thread;
  // Event-loop side.
  bool open = false;
  std::shared_ptr<Job> closeJob;
};

namespace {

struct JobAwaiter {
  std::shared_ptr<Job> job;
  bool await_ready() const noexcept { return job->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { job->waiter = h; }
  Value await_resume() {
    if (job->error)
      std::rethrow_exception(job->error);
    return std::move(job->result);
  }
};

[[noreturn]] void fail(sqlite3* db, const std::string& sql) {
  throw DatabaseException(sqlite3_errmsg(db), sqlite3_extended_errcode(db), sql);
}

void bindAll(sqlite3* db, sqlite3_stmt* stmt, const std::string& sql, const Args& args) {
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<int>(args.size()) != expected)
    throw DatabaseException("statement takes " + std::to_string(expected) + " arguments, given " +
                                std::to_string(args.size()),
                            SQLITE_RANGE, sql);
  for (int i = 0; i < expected; ++i) {
    const Value& v = args[static_cast<std::size_t>(i)];
    const int at = i + 1;
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        rc = sqlite3_bind_null(stmt, at);
        break;
      case Value::value_t::boolean:
        rc = sqlite3_bind_int64(stmt, at, v.get<bool>() ? 1 : 0);
        break;
      case Value::value_t::number_integer:
        rc = sqlite3_bind_int64(stmt, at, v.get<std::int64_t>());
        break;
      case Value::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          throw DatabaseException("argument " + std::to_string(at) + " is out of range",
                                  SQLITE_RANGE, sql);
        rc = sqlite3_bind_int64(stmt, at, static_cast<std::int64_t>(u));
        break;
      }
      case Value::value_t::number_float:
        rc = sqlite3_bind_double(stmt, at, v.get<double>());
        break;
      case Value::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(stmt, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case Value::value_t::binary: {
        const auto& b = v.get_binary();
        rc = sqlite3_bind_blob64(stmt, at, b.data(), b.size(), SQLITE_TRANSIENT);
        break;
      }
      case Value::value_t::object:
      case Value::value_t::array:
        throw DatabaseException("argument " + std::to_string(at) + " is not a bindable value",
                                SQLITE_MISMATCH, sql);
    }
    if (rc != SQLITE_OK)
      fail(db, sql);
  }
}

Value column(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      return Value::binary(std::vector<std::uint8_t>(data, data + n));
    }
    default:
      return Value();
  }
}

bool onlySeparators(const char* tail) {
  for (; tail && *tail; ++tail) {
    const char c = *tail;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';')
      return false;
  }
  return true;
}

// Runs one statement on the database thread.
Value runStatement(sqlite3* db, const std::string& sql, const Args& args, Kind kind) {
  if (!db)
    throw DatabaseException("database_closed", SQLITE_MISUSE, sql);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()) + 1, &stmt, &tail) !=
      SQLITE_OK) {
    fail(db, sql);
  }
  struct Finalize {
    sqlite3_stmt* s;
    ~Finalize() { sqlite3_finalize(s); }
  } finalize{stmt};
  if (!stmt) {
    if (kind == Kind::Query)
      return Value::array();
    return Value();  // only blanks or a comment
  }
  if (!onlySeparators(tail))
    throw DatabaseException("one statement per call", SQLITE_MISUSE, sql);
  bindAll(db, stmt, sql, args);
  Value rows = Value::array();
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
      break;
    if (rc != SQLITE_ROW)
      fail(db, sql);
    if (kind != Kind::Query)
      continue;
    Value row = Value::object();
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i)
      row[sqlite3_column_name(stmt, i)] = column(stmt, i);
    rows.push_back(std::move(row));
  }
  switch (kind) {
    case Kind::Query:
      return rows;
    case Kind::Insert:
      return Value(sqlite3_changes(db) > 0
                       ? static_cast<std::int64_t>(sqlite3_last_insert_rowid(db))
                       : std::int64_t{0});
    case Kind::Update:
      return Value(static_cast<std::int64_t>(sqlite3_changes(db)));
    case Kind::Execute:
      break;
  }
  return Value();
}

void runPlain(sqlite3* db, const char* sql) {
  runStatement(db, sql, {}, Kind::Execute);
}

// Leaves a failed transaction or savepoint; errors here would hide the first one.
void rollbackQuietly(sqlite3* db, const char* sql) {
  if (!db || sqlite3_get_autocommit(db))
    return;
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

std::shared_ptr<Job> statementJob(Kind kind, std::string sql, Args args) {
  auto job = std::make_shared<Job>();
  job->work = [kind, sql = std::move(sql), args = std::move(args)](Core& c, Lane&) {
    return runStatement(c.handle, sql, args, kind);
  };
  return job;
}

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::weak_ptr<Core>>& registry() {
  static std::map<std::string, std::weak_ptr<Core>> r;
  return r;
}

// Each awaiting task holds the connection, so it lives until the result is in.
QCoro::Task<Rows> awaitRows(std::shared_ptr<Core> core, std::shared_ptr<Job> job) {
  (void)core;
  JobAwaiter awaiter{std::move(job)};  // named: GCC 12 mishandles temporaries here
  Value v = co_await awaiter;
  Rows rows;
  rows.reserve(v.size());
  for (auto& r : v)
    rows.push_back(std::move(r));
  co_return rows;
}

QCoro::Task<std::int64_t> awaitCount(std::shared_ptr<Core> core, std::shared_ptr<Job> job) {
  (void)core;
  JobAwaiter awaiter{std::move(job)};  // named: GCC 12 mishandles temporaries here
  Value v = co_await awaiter;
  co_return v.get<std::int64_t>();
}

QCoro::Task<void> awaitVoid(std::shared_ptr<Core> core, std::shared_ptr<Job> job) {
  (void)core;
  JobAwaiter awaiter{std::move(job)};  // named: GCC 12 mishandles temporaries here
  co_await awaiter;
}

}  // namespace
}  // namespace detail

using detail::Core;
using detail::Job;
using detail::Kind;
using detail::Lane;

// ---- Executor ----

Executor::Executor(std::shared_ptr<Core> core, std::shared_ptr<Lane> lane)
    : core_(std::move(core)), lane_(std::move(lane)) {}

QCoro::Task<Rows> Executor::rawQuery(std::string sql, Args args) const {
  auto job = detail::statementJob(Kind::Query, std::move(sql), std::move(args));
  core_->submit(lane_, job);
  return detail::awaitRows(core_, job);
}

QCoro::Task<std::int64_t> Executor::rawInsert(std::string sql, Args args) const {
  auto job = detail::statementJob(Kind::Insert, std::move(sql), std::move(args));
  core_->submit(lane_, job);
  return detail::awaitCount(core_, job);
}

QCoro::Task<std::int64_t> Executor::rawUpdate(std::string sql, Args args) const {
  auto job = detail::statementJob(Kind::Update, std::move(sql), std::move(args));
  core_->submit(lane_, job);
  return detail::awaitCount(core_, job);
}

QCoro::Task<std::int64_t> Executor::rawDelete(std::string sql, Args args) const {
  return rawUpdate(std::move(sql), std::move(args));
}

QCoro::Task<void> Executor::execute(std::string sql, Args args) const {
  auto job = detail::statementJob(Kind::Execute, std::move(sql), std::move(args));
  core_->submit(lane_, job);
  return detail::awaitVoid(core_, job);
}

Batch Executor::batch() const {
  return Batch(core_, lane_);
}

// ---- Batch ----

struct Batch::Op {
  Kind kind;
  std::string sql;
  Args args;
};

Batch::Batch(std::shared_ptr<Core> core, std::shared_ptr<Lane> lane)
    : core_(std::move(core)), lane_(std::move(lane)) {}

void Batch::rawQuery(std::string sql, Args args) {
  ops_.push_back(std::make_shared<Op>(Op{Kind::Query, std::move(sql), std::move(args)}));
}
void Batch::rawInsert(std::string sql, Args args) {
  ops_.push_back(std::make_shared<Op>(Op{Kind::Insert, std::move(sql), std::move(args)}));
}
void Batch::rawUpdate(std::string sql, Args args) {
  ops_.push_back(std::make_shared<Op>(Op{Kind::Update, std::move(sql), std::move(args)}));
}
void Batch::rawDelete(std::string sql, Args args) {
  rawUpdate(std::move(sql), std::move(args));
}
void Batch::execute(std::string sql, Args args) {
  ops_.push_back(std::make_shared<Op>(Op{Kind::Execute, std::move(sql), std::move(args)}));
}

namespace {
QCoro::Task<std::vector<Value>> awaitBatch(std::shared_ptr<Core> core, std::shared_ptr<Job> job) {
  (void)core;
  detail::JobAwaiter awaiter{std::move(job)};  // named: GCC 12 mishandles temporaries here
  Value v = co_await awaiter;
  std::vector<Value> out;
  out.reserve(v.size());
  for (auto& r : v)
    out.push_back(std::move(r));
  co_return out;
}
}  // namespace

QCoro::Task<std::vector<Value>> Batch::commit() {
  auto job = std::make_shared<Job>();
  job->work = [ops = std::exchange(ops_, {})](Core& c, Lane& lane) {
    sqlite3* db = c.handle;
    // Inside a transaction a savepoint undoes only this batch's statements.
    const bool nested = lane.isTransaction;
    detail::runPlain(db, nested ? "SAVEPOINT platform_sql_batch" : "BEGIN");
    Value results = Value::array();
    try {
      for (const auto& op : ops) {
        Value r = detail::runStatement(db, op->sql, op->args, op->kind);
        results.push_back(std::move(r));
      }
      detail::runPlain(db, nested ? "RELEASE platform_sql_batch" : "COMMIT");
    } catch (...) {
      if (nested) {
        detail::rollbackQuietly(db, "ROLLBACK TO platform_sql_batch");
        detail::rollbackQuietly(db, "RELEASE platform_sql_batch");
      } else {
        detail::rollbackQuietly(db, "ROLLBACK");
      }
      throw;
    }
    return results;
  };
  core_->submit(lane_, job);
  return awaitBatch(core_, job);
}

// ---- Database ----

namespace {
QCoro::Task<void> runTransaction(std::shared_ptr<Core> core,
                                 std::shared_ptr<Lane> outer,
                                 std::function<QCoro::Task<void>(Transaction)> body,
                                 bool exclusive,
                                 std::shared_ptr<Lane> lane,
                                 Transaction txn) {
  auto begin = std::make_shared<Job>();
  begin->enters = lane;
  begin->work = [exclusive](Core& c, Lane&) {
    detail::runPlain(c.handle, exclusive ? "BEGIN EXCLUSIVE" : "BEGIN");
    return Value();
  };
  core->submit(outer, begin);
  try {
    detail::JobAwaiter awaiter{begin};  // named: GCC 12 mishandles temporaries here
    co_await awaiter;
  } catch (...) {
    std::lock_guard lock(core->mutex);
    lane->closed = true;
    throw;
  }

  std::exception_ptr failure;
  try {
    co_await body(txn);
  } catch (...) {
    failure = std::current_exception();
  }

  auto end = std::make_shared<Job>();
  end->leaves = true;
  const bool commit = !failure;
  end->work = [commit](Core& c, Lane& l) {
    sqlite3* db = c.handle;
    if (l.aborted) {
      if (commit)
        throw DatabaseException("the transaction was rolled back by the database", SQLITE_ABORT);
      return Value();
    }
    if (!commit) {
      detail::rollbackQuietly(db, "ROLLBACK");
      return Value();
    }
    try {
      detail::runPlain(db, "COMMIT");
    } catch (...) {
      detail::rollbackQuietly(db, "ROLLBACK");
      throw;
    }
    return Value();
  };
  core->submit(lane, end, /*thenCloseLane=*/true);
  if (failure) {
    try {
      detail::JobAwaiter awaiter{end};  // named: GCC 12 mishandles temporaries here
      co_await awaiter;
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
  detail::JobAwaiter awaiter{end};  // named: GCC 12 mishandles temporaries here
  co_await awaiter;
}

QCoro::Task<void> awaitClose(std::shared_ptr<Core> core, std::shared_ptr<Job> job) {
  detail::JobAwaiter awaiter{job};  // named: GCC 12 mishandles temporaries here
  co_await awaiter;
  if (core->thread.joinable())
    core->thread.join();
}
}  // namespace

struct OpenAccess {
  static Database make(std::shared_ptr<Core> core) {
    auto lane = core->main;
    return Database(std::move(core), std::move(lane));
  }
  static Transaction makeTransaction(std::shared_ptr<Core> core, std::shared_ptr<Lane> lane) {
    return Transaction(std::move(core), std::move(lane));
  }
};

QCoro::Task<void> Database::transaction(std::function<QCoro::Task<void>(Transaction)> body,
                                        bool exclusive) const {
  auto lane = std::make_shared<Lane>(true);
  return runTransaction(core_, lane_, std::move(body), exclusive, lane,
                        OpenAccess::makeTransaction(core_, lane));
}

QCoro::Task<void> Database::close() const {
  if (!core_->closeJob) {
    core_->open = false;
    {
      std::lock_guard lock(detail::registryMutex());
      auto& reg = detail::registry();
      auto it = reg.find(core_->path);
      if (it != reg.end() && it->second.lock() == core_)
        reg.erase(it);
    }
    auto job = std::make_shared<Job>();
    job->closes = true;
    job->work = [](Core& c, Lane&) {
      c.closeHandle();
      return Value();
    };
    core_->closeJob = job;
    core_->submit(lane_, job, /*thenCloseLane=*/true);
  }
  return awaitClose(core_, core_->closeJob);
}

bool Database::isOpen() const {
  return core_->open;
}

const std::string& Database::path() const {
  return core_->path;
}

// ---- open ----

namespace {
std::shared_ptr<Job> nativeOpenJob(std::string path, std::string password) {
  auto job = std::make_shared<Job>();
  job->work = [path = std::move(path), password = std::move(password)](Core& c, Lane&) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      const int code = db ? sqlite3_extended_errcode(db) : rc;
      sqlite3_close_v2(db);
      if ((code & 0xff) == SQLITE_CANTOPEN) {
        // SQLite keeps the system's reason to itself; ask the system directly.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const int err = fd < 0 ? errno : 0;
        if (fd >= 0)
          ::close(fd);
        if (err != 0)
          throw FileSystemException("Cannot open file", path, err);
      }
      throw DatabaseException(message, code);
    }
    if (!password.empty() &&
        sqlite3_key(db, password.data(), static_cast<int>(password.size())) != SQLITE_OK) {
      DatabaseException error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
      sqlite3_close_v2(db);
      throw error;
    }
    if (registerBigramTokenizer(db) != SQLITE_OK) {
      DatabaseException error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
      sqlite3_close_v2(db);
      throw error;
    }
    c.handle = db;
    return Value();
  };
  return job;
}
}  // namespace

QCoro::Task<Database> openDatabase(std::string path, OpenOptions options) {
  if (options.version <= 0)
    throw std::invalid_argument("openDatabase: the version must be above 0");
  if (options.singleInstance) {
    std::shared_ptr<Core> existing;
    {
      std::lock_guard lock(detail::registryMutex());
      auto it = detail::registry().find(path);
      if (it != detail::registry().end())
        existing = it->second.lock();
    }
    if (existing && existing->open)
      co_return OpenAccess::make(existing);
  }

  auto core = std::make_shared<Core>(path);
  Database db = OpenAccess::make(core);
  std::exception_ptr failure;
  try {
    auto open = nativeOpenJob(path, std::move(options.password));
    core->submit(core->main, open);
    detail::JobAwaiter awaiter{open};  // named: GCC 12 mishandles temporaries here
    co_await awaiter;
    if (options.onConfigure)
      co_await options.onConfigure(db);
    const Rows rows = co_await db.rawQuery("PRAGMA user_version");
    const int stored =
        rows.empty() ? 0 : static_cast<int>(rows.front()["user_version"].get<std::int64_t>());
    if (stored != options.version) {
      const int target = options.version;
      std::function<QCoro::Task<void>(Transaction)> createOrUpgrade =
          [&options, stored, target](Transaction txn) -> QCoro::Task<void> {
        if (stored == 0) {
          if (options.onCreate)
            co_await options.onCreate(txn, target);
        } else if (stored < target) {
          if (options.onUpgrade)
            co_await options.onUpgrade(txn, stored, target);
        } else if (options.onDowngrade) {
          co_await options.onDowngrade(txn, stored, target);
        }
        // An integer of ours: pragmas take no bound parameters.
        const std::string store = "PRAGMA user_version = " + std::to_string(target);
        co_await txn.execute(store);
      };
      co_await db.transaction(std::move(createOrUpgrade), /*exclusive=*/true);
    }
    if (options.onOpen)
      co_await options.onOpen(db);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await db.close();
    std::rethrow_exception(failure);
  }
  core->open = true;
  if (options.singleInstance) {
    std::lock_guard lock(detail::registryMutex());
    detail::registry()[path] = core;
  }
  co_return db;
}

}  // namespace platform::sql
