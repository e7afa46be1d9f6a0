// The delivery campaign: the real client, signed in as the demo user through
// the TCP fault proxy, sends chats through its composer (typed on the X
// keyboard) and gets chats from colleagues (one to one and in a group) while,
// at seeded points, it is killed with SIGKILL and started again (signed in by
// its automatic login), the IM server restarts, and the proxy resets, silently
// drops or pauses the connection. At the end the IM server's log and the
// client's database say whether every chat arrived once: the figures and the
// problems found come back for the caller to check or print. The short form
// is an end-to-end test, the long one bench/chat_faults. CAMPAIGN_DEBUG=1
// prints the reads and the server's sessions as they go; CAMPAIGN_KEEP=FOLDER
// keeps the run's logs there (see keep()).
#pragma once

#include "testing/client_process.h"
#include "utils/credential_store.h"

#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1  // SQLCipher declares its key functions with it
#endif
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct CampaignPlan {
  std::uint32_t seed = 1;
  int sendsEachWay = 100;
  int faultsOfEachKind = 10;
  std::string name = "delivery-campaign";
  QString clientBin;
  // Periods of the client's connection, shortened so that a silent drop is
  // noticed after missed heartbeats within seconds.
  QString socketTiming = QStringLiteral(
      "heartbeatMs=400,pingWaitMs=800,pingWaitAfterMissMs=300,checkPingMs=500,"
      "connectTimeoutMs=2000,healthRetryMs=200,healthTimeoutMs=1000,shutdownPauseMs=50,"
      "netStatusPauseMs=100,authTimeoutMs=3000,seriesBackoffMs=200/400/800");
  int pauseMs = 1000;  // longer than the heartbeat above
};

struct CampaignFigures {
  // From the user.
  int sent = 0;
  int acknowledged = 0;      // stored as acknowledged by the server
  int failedResendable = 0;  // stored as failed: the list offers the resend
  int stuck = 0;             // still "sending" once connected again
  int missing = 0;           // typed and sent, but no row holds it
  int storedTwice = 0;       // one text in more than one row
  int ackedUnknown = 0;      // shown acknowledged, but the server never had it
  int serverDoubles = 0;     // one text at the server under more than one id
  int wireRepeats = 0;       // one id received again (a resend after a lost acknowledgement)
  // To the user.
  int delivered = 0;           // written by the server on a signed-in connection
  int stored = 0;              // of those, in the client's database
  int lostWithConnection = 0;  // missing, and a fault hit its connection before it was read
  int lostOtherwise = 0;       // missing with no kill to explain it
  int misplaced = 0;           // stored in another conversation
  int unreadWrong = 0;         // conversations whose unread count disagrees with their rows
  int integrityChecks = 0;
  int integrityFailures = 0;
  int keyFailures = 0;
  std::map<std::string, int> faults;
  double seconds = 0;
  std::map<std::string, double> secondsOf;  // by kind of step
  std::vector<std::string> problems;

  std::string summary() const {
    std::ostringstream o;
    o << "sent " << sent << " acknowledged " << acknowledged << " failed-resendable "
      << failedResendable << " stuck " << stuck << " missing " << missing << " stored-twice "
      << storedTwice << " acknowledged-unknown " << ackedUnknown << " server-doubles "
      << serverDoubles << " wire-repeats " << wireRepeats << " | delivered " << delivered
      << " stored " << stored << " lost-with-connection " << lostWithConnection
      << " lost-otherwise " << lostOtherwise << " misplaced " << misplaced << " unread-wrong "
      << unreadWrong << " | integrity " << integrityChecks - integrityFailures << "/"
      << integrityChecks << " key-failures " << keyFailures << " | faults";
    for (const auto& [k, n] : faults)
      o << " " << k << "=" << n;
    o << " | seconds " << seconds;
    for (const auto& [k, t] : secondsOf)
      o << " " << k << "=" << t;
    for (const auto& p : problems)
      o << "\n  " << p;
    return o.str();
  }
};

// The client's database file opened with its own key, read only: no checkpoint
// on close, so a killed client finds its log as it left it.
class CampaignDatabase {
 public:
  CampaignDatabase(const QString& path, const QString& key) {
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK)
      return;
    const QByteArray k = key.toUtf8();
    if (sqlite3_key(db_, k.constData(), int(k.size())) != SQLITE_OK)
      return;
    // A wrong key shows on the first read.
    ok_ = query("select count(*) from sqlite_master").has_value();
  }
  ~CampaignDatabase() {
    if (db_)
      sqlite3_close(db_);
  }
  CampaignDatabase(const CampaignDatabase&) = delete;
  CampaignDatabase& operator=(const CampaignDatabase&) = delete;

  bool ok() const { return ok_; }
  using Rows = std::vector<std::vector<std::string>>;
  std::optional<Rows> query(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      return std::nullopt;
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = sqlite3_column_text(st, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
      return std::nullopt;
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

class DeliveryCampaign {
 public:
  static constexpr const char* kUser = "demo@zorvi.local";
  static constexpr const char* kPeerOfSends = "lin.xiaoyu@zorvi.local";  // the sticky first row
  static constexpr const char* kSingleFrom = "zhang.wei@zorvi.local";
  static constexpr const char* kGroup = "aurora@conference.zorvi.local";
  static constexpr const char* kGroupFrom = "chen.hao@zorvi.local";
  // The list's first row and the composer in the home window.
  static constexpr int kRowX = 195, kFirstRowY = 172, kEditorX = 705, kEditorY = 540;

  explicit DeliveryCampaign(CampaignPlan plan)
      : plan_(std::move(plan)), demo_(plan_.name, true), rng_(plan_.seed) {
    demo_.env.insert("ZORVI_SOCKET_TIMING", plan_.socketTiming);
  }

  CampaignFigures run() {
    QElapsedTimer clock;
    clock.start();
    std::vector<Step> steps = schedule();
    if (!startClient(true))
      return finish(clock);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      step_ = int(i);
      QElapsedTimer t;
      t.start();
      const bool going = perform(steps[i]);
      retryHeld();
      secondsOf_[nameOf(steps[i].kind)] += t.elapsed() / 1000.0;
      if (!going)
        return finish(clock);
    }
    QElapsedTimer t;
    t.start();
    settle();
    secondsOf_["settle"] += t.elapsed() / 1000.0;
    return finish(clock);
  }

  DemoPeers& peers() { return demo_; }

 private:
  enum class Kind { send, deliverSingle, deliverGroup, kill, serverRestart, reset, drop, pause };
  struct Step {
    Kind kind;
    int index;  // the n-th of its kind
  };
  struct Delivery {
    std::string id, text, conversation;
    bool written = false;
    std::pair<int, int> connection;  // (server run, connection) it was written on
  };

  std::vector<Step> schedule() {
    std::vector<Step> steps;
    for (int i = 0; i < plan_.sendsEachWay; ++i) {
      steps.push_back({Kind::send, i});
      steps.push_back({i % 2 ? Kind::deliverGroup : Kind::deliverSingle, i});
    }
    for (Kind k : {Kind::kill, Kind::serverRestart, Kind::reset, Kind::drop, Kind::pause})
      for (int i = 0; i < plan_.faultsOfEachKind; ++i)
        steps.push_back({k, i});
    std::shuffle(steps.begin(), steps.end(), rng_);
    return steps;
  }

  static const char* nameOf(Kind k) {
    switch (k) {
      case Kind::kill:
        return "kill";
      case Kind::serverRestart:
        return "server-restart";
      case Kind::reset:
        return "reset";
      case Kind::drop:
        return "drop";
      case Kind::pause:
        return "pause";
      case Kind::send:
        return "send";
      default:
        return "deliver";
    }
  }

  void problem(const std::string& what) {
    problems_.push_back("step " + std::to_string(step_) + " (seed " + std::to_string(plan_.seed) +
                        "): " + what);
  }

  bool perform(const Step& s) {
    switch (s.kind) {
      case Kind::send:
        return send(s.index);
      case Kind::deliverSingle:
      case Kind::deliverGroup: {
        Delivery d;
        d.id = "fd-" + std::to_string(plan_.seed) + "-" + std::to_string(s.index);
        d.text =
            "delivery " + std::to_string(s.index) + " of campaign " + std::to_string(plan_.seed);
        d.conversation = s.kind == Kind::deliverGroup ? kGroup : kSingleFrom;
        deliveries_.push_back(d);
        deliver(deliveries_.back());
        return true;
      }
      case Kind::kill:
        markEveryOpenHit();
        reader_.reset();
        ++faults_["kill"];
        client_->kill();
        ++kills_;
        checkFile();
        return startClient(false);
      case Kind::serverRestart:
        markEveryOpenHit();
        ++faults_["server-restart"];
        demo_.im.restart();
        ++serverRuns_;
        demo_.proxy->retarget(demo_.im.port());
        return true;
      case Kind::reset:
        ++faults_["reset"];
        markHit([&] { return demo_.proxy->reset(); });
        return true;
      case Kind::drop:
        ++faults_["drop"];
        markHit([&] { return demo_.proxy->drop(); });
        return true;
      case Kind::pause:
        // Nothing is written while it lasts (the steps take turns), and what was
        // written before is through: a connection it does not end carries on.
        ++faults_["pause"];
        demo_.proxy->pause(plan_.pauseMs);
        QThread::msleep(plan_.pauseMs + 200);
        return true;
    }
    return true;
  }

  // The client started (the first time signed in by hand with the automatic
  // login ticked), its home shown and the conversation of the sends open.
  bool startClient(bool first) {
    const QString log = demo_.folder + QStringLiteral("/client-%1.log").arg(runs_++);
    client_ = std::make_unique<ClientProcess>(demo_.env, plan_.clientBin, log);
    if (first) {
      win_ = signInOnFirstStart(*client_, true);
      if (win_.isEmpty()) {
        problem("the sign-in did not start: " + tail());
        return false;
      }
    }
    if (!client_->waitFor("同步过程 total:", 1, 60000)) {
      screenshot(QString::fromStdString(plan_.name) + "-no-home.png");
      problem(std::string(first ? "the sign-in" : "the automatic login") +
              " did not reach the home: " + tail());
      return false;
    }
    if (first)
      readUnreadBefore();
    else
      win_ = windowOf(client_->pid());
    runTool("xdotool", {"windowfocus", "--sync", win_});
    clickAt(win_, kRowX, kFirstRowY);
    if (!client_->waitFor("初始化消息列表")) {
      problem("the conversation did not open: " + tail());
      return false;
    }
    return true;
  }

  std::string tail() { return client_ ? client_->output().right(2500).toStdString() : ""; }

  bool send(int i) {
    const std::string text =
        "send " + std::to_string(i) + " of campaign " + std::to_string(plan_.seed);
    sentTexts_.push_back(text);
    clickAt(win_, kEditorX, kEditorY);
    runTool("xdotool", {"type", "--delay", "4", QString::fromStdString(text)});
    runTool("xdotool", {"key", "Return"});
    // The composer took it once its row is stored; a kill sooner than that
    // ends a send the user never saw listed.
    if (!pollUntil([&] { return rowsWith(text) > 0; }, 8000))
      problem("\"" + text + "\" was typed and is in no row: " + tail());
    return true;
  }

  // The rows holding `text`, read while the client runs (-1: no file yet).
  int rowsWith(const std::string& text) {
    return count("select count(*) from IM_Message where content = '" + text + "'");
  }
  // One number read while the client runs, through a connection kept open for
  // the polls (a reader of the log sees every commit); -1 when unreadable.
  int count(const std::string& sql) {
    if (!reader_) {
      const QString path = dbPath();
      const auto key = dbKey(path);
      if (path.isEmpty() || !key)
        return -1;
      reader_ = std::make_unique<CampaignDatabase>(path, *key);
    }
    const auto rows = reader_->query(sql);
    if (qEnvironmentVariableIsSet("CAMPAIGN_DEBUG"))
      std::cerr << "count " << sql << " -> "
                << (rows ? (rows->empty() ? "none" : rows->front().front()) : "error") << "\n";
    if (!rows) {
      reader_.reset();
      return -1;
    }
    return rows->empty() ? -1 : std::stoi(rows->front().front());
  }

  // The server writes the chat to the user's newest signed-in connection that
  // no fault has hit; while there is none it holds it, as it would keep it for
  // the user, and tries again after each step.
  void deliver(Delivery& d) {
    const int conn = liveConnection();
    if (conn < 0)
      return;
    nlohmann::json inner = {{"messageId", d.id},
                            {"messageType", 1},
                            {"clientType", 3},
                            {"receivedTime", QDateTime::currentMSecsSinceEpoch()},
                            {"body", {{"value", d.text}}}};
    nlohmann::json cmd = {{"cmd", "push"}, {"conn", conn}, {"inner", inner}};
    if (d.conversation == kGroup) {
      cmd["signal"] = 7;
      cmd["from"] = kGroup;
      cmd["extra"] = {{"sendjid", kGroupFrom}, {"realfrom", kGroupFrom}};
    } else {
      cmd["signal"] = 6;
      cmd["from"] = std::string(kSingleFrom) + "/pc";
    }
    try {
      demo_.im.command(cmd);
      d.connection = {serverRuns_, conn};
      d.written = true;
      // No fault comes before the client has had time to store it: one that is
      // written on a connection no fault hits and is not stored is lost.
      if (!pollUntil(
              [&] {
                return count("select count(*) from IM_Message where msgid = '" + d.id + "'") > 0;
              },
              5000))
        problem(d.id + " was written on a sound connection and not stored within 5 s");
    } catch (const std::exception& e) {
      // The connection went meanwhile.
      if (qEnvironmentVariableIsSet("CAMPAIGN_DEBUG"))
        std::cerr << "deliver: " << e.what() << "\n";
    }
  }
  void retryHeld() {
    for (auto& d : deliveries_)
      if (!d.written)
        deliver(d);
  }

  // A connection the server has open, signed in or still on its way there.
  struct Session {
    int conn = 0;
    int port = 0;  // the client's side, as the proxy's connection to the server names it
    std::string user;
    bool bound = false;
  };
  std::vector<Session> sessions() {
    std::vector<Session> all;
    try {
      const auto answer = demo_.im.command({{"cmd", "sessions"}});
      if (qEnvironmentVariableIsSet("CAMPAIGN_DEBUG"))
        std::cerr << "sessions: " << answer.dump() << "\n";
      for (const auto& s : answer["sessions"]) {
        Session one;
        one.conn = s.value("conn", 0);
        one.port = s.value("port", 0);
        if (s.contains("user") && s["user"].is_string())
          one.user = s["user"].get<std::string>();
        one.bound = s.value("bound", false);
        all.push_back(one);
      }
    } catch (const std::exception& e) {
      if (qEnvironmentVariableIsSet("CAMPAIGN_DEBUG"))
        std::cerr << "sessions: " << e.what() << "\n";
    }
    return all;
  }
  // The user's signed-in connections as the server lists them.
  std::vector<int> connections() {
    std::vector<int> ids;
    for (const Session& s : sessions())
      if (s.user == kUser && s.bound)
        ids.push_back(s.conn);
    return ids;
  }
  int liveConnection() {
    int newest = -1;
    for (int id : connections())
      if (!hit_.count({serverRuns_, id}))
        newest = std::max(newest, id);
    return newest;
  }
  // The client or the server is about to go: every connection open now goes
  // with it, the signed-in ones and those still signing in alike, and what was
  // written on them and not yet read may go too.
  void markEveryOpenHit() {
    for (const Session& s : sessions())
      hit_.insert({serverRuns_, s.conn});
  }
  // A fault at the proxy meets every connection open there, whatever the
  // server has made of it so far: one still signing in is bound a moment later
  // if its bind had passed the proxy before the fault, and is no sound
  // connection then. Those the server lists before the fault are all met (the
  // ones it ends at once are gone from the list after it); asked again after
  // the fault, the server also has every met connection that can still be
  // bound (its login waits on the server's answers, and none passes the proxy
  // afterwards), found by the ports the proxy names. A connection made after
  // the fault has a port it did not name.
  template <typename Fault>
  void markHit(Fault fault) {
    markEveryOpenHit();
    const peers::TcpFaultProxy::Met met = fault();
    const std::set<int> ports(met.targetSidePorts.begin(), met.targetSidePorts.end());
    for (const Session& s : sessions())
      if (ports.count(s.port))
        hit_.insert({serverRuns_, s.conn});
  }

  bool signedIn() { return liveConnection() >= 0; }

  // The faults are over: the client signs in again, the server writes what it
  // held, and the client's rows settle (no chat of the user still "sending").
  void settle() {
    if (!pollUntil([&] { return signedIn(); }, 30000))
      problem("the client did not sign in again after the last fault: " + tail());
    pollUntil(
        [&] {
          retryHeld();
          return std::all_of(deliveries_.begin(), deliveries_.end(),
                             [](const Delivery& d) { return d.written; });
        },
        10000);
    // The server's answers and the client's writes come within moments on
    // loopback; the rows are read once the client has stopped writing.
    pollUntil([&] { return sendingRows() == 0; }, 20000);
    QThread::msleep(1500);
    client_->kill();
    checkFile();
  }

  QString dbPath() const {
    QDirIterator it(demo_.folder + "/data/zorvi/db", {"*_sqlcipher.db"}, QDir::Files);
    return it.hasNext() ? it.next() : QString();
  }
  std::optional<QString> dbKey(const QString& path) {
    if (const auto kept = keys_.find(path); kept != keys_.end())
      return kept->second;
    CredentialStore store(QStringLiteral("zorvi-database-keys"));
    if (!store.load())
      return std::nullopt;
    const auto key = store.get(path);
    if (key)
      keys_[path] = *key;
    return key;
  }

  // The user's chats still "sending", read while the client runs.
  int sendingRows() {
    return count(
        "select count(*) from IM_Message where status = 1 and content like '%of campaign%'");
  }

  // After a kill: the file is whole and opens with its own key.
  void checkFile() {
    const QString path = dbPath();
    if (path.isEmpty())
      return;  // killed before the first sign-in made it
    ++integrityChecks_;
    const auto key = dbKey(path);
    if (!key) {
      ++keyFailures_;
      problem("no key kept for " + path.toStdString());
      return;
    }
    CampaignDatabase db(path, *key);
    if (!db.ok()) {
      ++keyFailures_;
      problem("the database does not open with its key");
      return;
    }
    const auto check = db.query("PRAGMA integrity_check");
    if (!check || check->empty() || check->front().front() != "ok") {
      ++integrityFailures_;
      problem("integrity_check: " +
              (check && !check->empty() ? check->front().front() : std::string("no answer")));
    }
  }

  CampaignFigures finish(const QElapsedTimer& clock) {
    CampaignFigures f;
    if (client_)
      client_->kill();
    f.faults = faults_;
    f.secondsOf = secondsOf_;
    f.integrityChecks = integrityChecks_;
    f.integrityFailures = integrityFailures_;
    f.keyFailures = keyFailures_;
    f.sent = int(sentTexts_.size());
    countServer(f);
    countDatabase(f);
    f.problems = problems_;
    f.seconds = clock.elapsed() / 1000.0;
    if (qEnvironmentVariableIsSet("CAMPAIGN_KEEP"))
      keep(f, qEnvironmentVariable("CAMPAIGN_KEEP"));
    return f;
  }

  // For a look at a run afterwards: the client's folders and its console logs
  // (client-N.log, one per start), the IM server's and the proxy's output (every
  // frame and fault, in order) and the figures, in a folder of `under` named
  // after this process.
  void keep(const CampaignFigures& f, const QString& under) {
    const QString to = under + "/" + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(under);
    runTool("cp", {"-r", demo_.folder, to});
    std::ofstream im((to + "/im-server.txt").toStdString());
    for (const auto& line : demo_.im.printed())
      im << line << "\n";
    std::ofstream proxy((to + "/proxy.txt").toStdString());
    for (const auto& line : demo_.proxy->process().output())
      proxy << line << "\n";
    std::ofstream figures((to + "/figures.txt").toStdString());
    figures << f.summary() << "\n";
    std::cerr << "campaign: kept in " << to.toStdString() << "\n";
  }

  // What the server received: each text under one id, counted once.
  void countServer(CampaignFigures& f) {
    std::map<std::string, std::set<std::string>> idsOfText;
    std::map<std::string, int> timesOfId;
    for (const auto& r : demo_.im.receivedSignal(6)) {
      const std::string text = r["inner"]["body"].value("value", "");
      if (text.find("of campaign") == std::string::npos)
        continue;
      const std::string id = r["inner"].value("messageId", "");
      idsOfText[text].insert(id);
      ++timesOfId[id];
    }
    for (const auto& [text, ids] : idsOfText)
      if (ids.size() > 1) {
        ++f.serverDoubles;
        problem("the server got \"" + text + "\" under " + std::to_string(ids.size()) + " ids");
      }
    for (const auto& [id, n] : timesOfId)
      f.wireRepeats += n - 1;
    atServer_.clear();
    for (const auto& [text, ids] : idsOfText)
      atServer_.insert(text);
  }

  void countDatabase(CampaignFigures& f) {
    const QString path = dbPath();
    const auto key = dbKey(path);
    if (path.isEmpty() || !key) {
      problem("no database to read");
      return;
    }
    CampaignDatabase db(path, *key);
    if (!db.ok()) {
      problem("the database does not open with its key at the end");
      return;
    }
    const auto own = db.query(
        "select content, status, xmppid from IM_Message where content like 'send % of campaign "
        "%'");
    std::map<std::string, std::vector<int>> statusOf;
    for (const auto& row : own.value_or(CampaignDatabase::Rows{}))
      statusOf[row[0]].push_back(std::stoi(row[1].empty() ? "-1" : row[1]));
    for (const auto& text : sentTexts_) {
      const auto it = statusOf.find(text);
      if (it == statusOf.end()) {
        ++f.missing;
        problem("\"" + text + "\" was sent and is in no row");
        continue;
      }
      if (it->second.size() > 1) {
        ++f.storedTwice;
        problem("\"" + text + "\" is in " + std::to_string(it->second.size()) + " rows");
      }
      const int status = it->second.front();
      if (status == 2) {
        ++f.acknowledged;
        if (!atServer_.count(text)) {
          ++f.ackedUnknown;
          problem("\"" + text + "\" shows acknowledged but the server never had it");
        }
      } else if (status == 0) {
        ++f.failedResendable;
      } else {
        ++f.stuck;
        problem("\"" + text + "\" stays with status " + std::to_string(status));
      }
    }
    // The chats the server wrote to the user: stored once (the id is the row's
    // key), in their own conversation.
    for (const auto& d : deliveries_) {
      if (!d.written) {
        problem("the server never got to write " + d.id);
        continue;
      }
      ++f.delivered;
      const auto row = db.query("select xmppid from IM_Message where msgid = '" + d.id + "'");
      if (row && !row->empty()) {
        ++f.stored;
        if (row->front().front() != d.conversation) {
          ++f.misplaced;
          problem(d.id + " stored in " + row->front().front() + ", not " + d.conversation);
        }
      } else if (hit_.count(d.connection)) {
        // On its way in when a fault hit its connection: nothing acknowledges a
        // received chat on the wire, the history fetch after the login brings it.
        ++f.lostWithConnection;
      } else {
        ++f.lostOtherwise;
        problem(d.id + " was written to the client and is not stored");
      }
    }
    // Each conversation's unread count rose by the chats stored in it (none was opened).
    for (const auto& [conversation, before] : unreadBefore_) {
      int stored = 0;
      for (const auto& d : deliveries_)
        if (d.conversation == conversation &&
            db.query("select 1 from IM_Message where msgid = '" + d.id + "'")
                    .value_or(CampaignDatabase::Rows{})
                    .size() == 1)
          ++stored;
      const int now = unreadOf(db, conversation);
      if (now != before + stored) {
        ++f.unreadWrong;
        problem("unread count of " + conversation + " is " + std::to_string(now) + ", was " +
                std::to_string(before) + " with " + std::to_string(stored) + " stored since");
      }
    }
  }

  static int unreadOf(CampaignDatabase& db, const std::string& conversation) {
    const auto rows = db.query("select unread_count from IM_SessionList where conversationid = '" +
                               conversation + "'");
    return rows && !rows->empty() ? std::stoi(rows->front().front()) : 0;
  }

  // The unread counts the campaign's chats add to, once signed in.
  void readUnreadBefore() {
    const QString path = dbPath();
    const auto key = dbKey(path);
    if (path.isEmpty() || !key)
      return;
    CampaignDatabase db(path, *key);
    for (const char* c : {kSingleFrom, kGroup})
      unreadBefore_[c] = unreadOf(db, c);
  }

  CampaignPlan plan_;
  DemoPeers demo_;
  std::mt19937 rng_;
  std::unique_ptr<ClientProcess> client_;
  QString win_;
  int runs_ = 0;
  int step_ = -1;
  int kills_ = 0;
  int serverRuns_ = 0;
  std::set<std::pair<int, int>> hit_;
  int integrityChecks_ = 0, integrityFailures_ = 0, keyFailures_ = 0;
  std::map<std::string, int> faults_;
  std::vector<std::string> sentTexts_;
  std::vector<Delivery> deliveries_;
  std::set<std::string> atServer_;
  std::map<std::string, int> unreadBefore_;
  std::map<QString, QString> keys_;
  std::map<std::string, double> secondsOf_;
  std::unique_ptr<CampaignDatabase> reader_;
  std::vector<std::string> problems_;
};

}  // namespace testing_support
