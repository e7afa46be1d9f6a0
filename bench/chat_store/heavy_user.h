// A deterministic heavy user of the chat client: 2,000,000 messages in 3,000
// sessions (one group of 300,000), 100,000 users with names and search text,
// groups with members, configuration and todo rows, written into a real
// SQLCipher file through the client's schema. `scale` shrinks every count
// for a quick smoke run.
#pragma once

#include <QCoro/QCoroTask>

#include <cstdint>
#include <string>
#include <vector>

namespace heavy_user {

struct Params {
  double scale = 1.0;  // 1.0: the full heavy user
  std::uint64_t seed = 20261215;

  std::int64_t messages() const;          // 2,000,000 at scale 1
  std::int64_t sessions() const;          // 3,000
  std::int64_t groups() const;            // a fifth of the sessions
  std::int64_t bigGroupMessages() const;  // 300,000
  std::int64_t users() const;             // 100,000
  // A file name that names every parameter and the generator's version.
  std::string cacheName() const;
};

// What a file holds, derived from the parameters alone (so a cached file
// needs no reading back).
struct Summary {
  Params params;
  std::string path;
  std::string userName;               // "heavy"
  std::string domain;                 // "zorvi.bench"
  std::string ownJid;                 // userName@domain
  std::string bigGroup;               // the group of bigGroupMessages() messages
  std::vector<std::string> singles;   // single-chat conversation ids
  std::vector<std::string> groups;    // group JIDs, the big group first
  std::vector<std::string> userJids;  // every IM_User row's JID
  std::int64_t members = 0;           // IM_Group_Member rows
  double seconds = 0;                 // generation time (0 when cached)
  bool fromCache = false;
};

Summary describe(const Params& params);

// A new file at `path` (an existing one is replaced), keyed with `password`.
// Needs a running Qt application object (the schema step is a task).
Summary generate(const std::string& path, const Params& params, const std::string& password);

// The file for `params` under `cacheDir`, generated when missing.
Summary cached(const std::string& cacheDir, const Params& params, const std::string& password);

// Signs IMDbManager in as the heavy user on a private copy of the cached file:
// preferences, IM domain and XDG_DATA_HOME under `dataHome`, the copy where
// the manager looks for the user's file, then initDB and insertUserConfig.
// The copy keeps the cache untouched by benchmarks that write.
QCoro::Task<void> openAsManager(Summary summary, std::string dataHome);

// What every heavy-user benchmark reads from its command line, in pairs: --scale S, --runs N and
// --cache DIR (other pairs are the caller's own).
struct BenchOptions {
  Params params;
  std::string cacheDir;
  int runs = 1;
};
BenchOptions benchOptions(int argc, char** argv, int defaultRuns);

// The cached file for `options` (generated when missing) with IMDbManager signed in on a
// private copy under `dataHome`, as openAsManager does. Needs a running Qt application object.
Summary openForBench(const BenchOptions& options, const std::string& dataHome);

}  // namespace heavy_user
