// The meeting link's shared key and IV come from the settings file: the pipe channel the
// program opens completes its handshake only with a meeting client holding the same texts.
#include "app/lumora_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/lumora_crash_report.h"
#include "base/ipc/ipc_channel.h"
#include "base/log/logger.h"
#include "base/threading/looper.h"
#include "dkw/lumora_config.h"
#include "dkw/service/cast_service.h"
#include "dkw/service/media_service_mavix.h"
#include "dkw/testing/meet_client_process.h"
#include "dkw/util/helper_settings.h"
#include "dkw/util/platform_util.h"
#include "mvc/mvc_settings.h"
#include "mvc/sender/main_cast_controller.h"
#include "peers/harness/temp_dir.h"
#include "util/hzq_settings.h"

namespace lumora::app {
namespace {

using namespace std::chrono_literals;

const std::string kSetKey = "00112233445566778899AABBCCDDEEFF";
const std::string kSetIv = "0F1E2D3C4B5A6978";

// Whether a channel of this process completed the handshake or ended.
class SettingsLinkDelegate : public base::ipc::IPCClientChannel::Delegate {
 public:
  void OnIPCChannelConnected(base::ipc::IPCClientChannel*) override { Set("connected"); }
  void OnIPCMessageReceived(base::ipc::IPCClientChannel*,
                            std::shared_ptr<base::ipc::IPCMessage>) override {}
  void OnIPCChannelDisconnected(base::ipc::IPCClientChannel*) override { Set("disconnected"); }
  std::string Wait() {
    std::unique_lock l(m_);
    cv_.wait_for(l, 20s, [&] { return !outcome_.empty(); });
    return outcome_;
  }

 private:
  void Set(const std::string& s) {
    std::lock_guard l(m_);
    if (outcome_.empty())
      outcome_ = s;
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::string outcome_;
};

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

class LumoraSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* d = std::getenv("XDG_RUNTIME_DIR"))
      saved_runtime_ = d;
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  void TearDown() override {
    io_->Join();
    cb_->Join();
    base::ipc::SetIPCChannelKey(saved_key_.first, saved_key_.second);
    if (!saved_runtime_.empty())
      setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  // Loads a settings file holding `doc` the way the program starts.
  void Load(const Json::Value& doc, StartSettings* start = nullptr) {
    ::platform::userdefaults::UserDefaults d(files_.file("settings.json"));
    for (const auto& key : doc.getMemberNames())
      d.setValue(key, doc[key]);
    ASSERT_TRUE(d.save());
    ::platform::userdefaults::UserDefaults loaded(d.path());
    StartSettings got = LoadAndApplySettings(loaded);
    if (start)
      *start = got;
  }
  // Loads a file holding `key` alone with `value` (null: a file without it).
  void LoadWith(const std::string& key, const Json::Value& value) {
    Json::Value doc(Json::objectValue);
    if (!value.isNull())
      doc[key] = value;
    Load(doc);
  }
  // Connects a channel of this process to a meeting client serving `name` with the given
  // texts (none: its defaults); "connected" or "disconnected".
  std::string Handshake(const std::string& name, const std::vector<std::string>& client_key) {
    testing::MeetClientProcess client(runtime_.path(), "--serve", name, client_key);
    if (!client.Saw("LISTEN 0"))
      return "no listener";
    SettingsLinkDelegate delegate;
    auto channel =
        base::ipc::CreateIPCClientChannel(std::make_unique<base::ipc::IPCClientChannel::Request>(
                                              base::ipc::IPCClientChannel::Request{name, nullptr}),
                                          io_, cb_);
    channel->SetDelegate(&delegate);
    channel->Connect();
    std::string outcome = delegate.Wait();
    channel->SetDelegate(nullptr);
    channel->DisConnect();
    return outcome;
  }

  peers::TempDir runtime_{"settings-run"};
  peers::TempDir files_{"settings-file"};
  std::string saved_runtime_;
  const std::pair<std::string, std::string> saved_key_ = base::ipc::IPCChannelKey();
  std::shared_ptr<base::Looper> io_ = base::CreateLooper();
  std::shared_ptr<base::Looper> cb_ = base::CreateLooper();
};

TEST_F(LumoraSettingsTest, TheMeetingLinkKeyAndIvComeFromTheSettingsFile) {
  log::SetLogLevel(7);
  log::SetLogPrintf(true);
  log::FlushLog();
  ::testing::internal::CaptureStdout();
  const std::vector<std::string> set_texts = {"--key", kSetKey, "--iv", kSetIv};
  // A meeting client that reads the key and IV from Lumora's settings file.
  const std::vector<std::string> reader = {"--settings", files_.file("settings.json")};
  struct Case {
    const char* what;
    Json::Value key;  // null: absent from the file
    Json::Value iv;
    std::string reader_client;  // with a client reading the same settings (none: not run)
    std::string set_client;     // and with one holding the texts above
  };
  const std::vector<Case> cases = {
      {"absent: made at the first start", Json::Value(), Json::Value(), "connected",
       "disconnected"},
      {"set", kSetKey, kSetIv, "connected", "connected"},
      {"lower-case key", "00112233445566778899aabbccddeeff", kSetIv, "", "disconnected"},
      {"short iv", kSetKey, "0F1E2D3C4B5A697", "", "disconnected"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json::Value doc(Json::objectValue);
    if (!c.key.isNull())
      doc["meet_ipc_key"] = c.key;
    if (!c.iv.isNull())
      doc["meet_ipc_iv"] = c.iv;
    // Each case starts from the set texts, so a refused setting shows.
    base::ipc::SetIPCChannelKey(kSetKey, kSetIv);
    ASSERT_NO_FATAL_FAILURE(Load(doc));
    const std::string name = "settings-link-" + std::to_string(round++);
    if (!c.reader_client.empty()) {
      EXPECT_EQ(Handshake(name + "a", reader), c.reader_client);
    }
    EXPECT_EQ(Handshake(name + "b", set_texts), c.set_client);
  }
  log::FlushLog();
  const std::string out = ::testing::internal::GetCapturedStdout();
  log::SetLogPrintf(false);
  // A refused setting is named, neither text is logged.
  EXPECT_EQ(Occurrences(out, "meet_ipc_key or meet_ipc_iv is not"), 2u) << out;
  for (const std::string& secret : {kSetKey, kSetIv, std::string("00112233445566778899aabb")})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

// The stream-media server's key reaches the media service as written when it is 16 bytes in
// hexadecimal; anything else is refused with one line that does not show it.
TEST_F(LumoraSettingsTest, TheStreamMediaKeyComesFromTheSettingsFileWhenItIsSixteenBytes) {
  log::SetLogLevel(7);
  log::SetLogPrintf(true);
  log::FlushLog();
  ::testing::internal::CaptureStdout();
  const platform::MediaServiceSettings saved = platform::GetMediaServiceSettings();
  struct Case {
    const char* what;
    Json::Value key;  // null: absent from the file
    std::string kept;
  };
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  const std::string lower = "fedcba9876543210fedcba9876543210";
  const std::vector<Case> cases = {
      {"absent", Json::Value(), ""},
      {"empty", "", ""},
      {"upper case", upper, upper},
      {"lower case", lower, lower},
      {"31 digits", upper.substr(1), ""},
      {"33 digits", upper + "0", ""},
      {"not hexadecimal", "0123456789ABCDEF0123456789ABCDEG", ""},
      {"spaces", " 123456789ABCDEF0123456789ABCDE ", ""},
      {"a number", 42, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::MediaServiceSettings before = saved;
    before.stream_media_key = "11111111111111111111111111111111";
    platform::SetMediaServiceSettings(before);
    ASSERT_NO_FATAL_FAILURE(LoadWith("stream_media_key", c.key));
    EXPECT_EQ(platform::GetMediaServiceSettings().stream_media_key, c.kept);
  }
  platform::SetMediaServiceSettings(saved);
  log::FlushLog();
  const std::string out = ::testing::internal::GetCapturedStdout();
  log::SetLogPrintf(false);
  EXPECT_EQ(Occurrences(out, "stream_media_key is not 32 hexadecimal"), 4u) << out;
  for (const std::string& secret : {upper.substr(4, 24), lower.substr(4, 24)})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

// The data folder holds the engine's role file: an empty setting keeps the folder the platform
// chose for this program, a set one replaces it.
TEST_F(LumoraSettingsTest, AnEmptyDataFolderKeepsThePlatformsOwnChoice) {
  const platform_helper::HelperSettings saved = platform_helper::GetHelperSettings();
  ASSERT_FALSE(saved.data_dir.empty());
  struct Case {
    const char* what;
    Json::Value dir;  // null: absent from the file
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"absent", Json::Value(), saved.data_dir},
      {"empty", "", saved.data_dir},
      {"set", "/srv/lumora-data", "/srv/lumora-data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform_helper::SetHelperSettings(saved);
    ASSERT_NO_FATAL_FAILURE(LoadWith("data_dir", c.dir));
    EXPECT_EQ(platform_helper::GetHelperSettings().data_dir, c.kept);
    EXPECT_EQ(platform_helper::GetMavixConfig(), c.kept + "/" + platform_helper::kRoleFileName);
  }
  platform_helper::SetHelperSettings(saved);
}

// A missing key is written back with the default, so the file shows what is in use.
TEST_F(LumoraSettingsTest, AFileWithoutTheKeyGetsTheDefaultsWrittenBack) {
  ASSERT_NO_FATAL_FAILURE(Load(Json::Value(Json::objectValue)));
  ::platform::userdefaults::UserDefaults back(files_.file("settings.json"));
  ASSERT_TRUE(back.load());
  // No key is built in: the first start makes one from the secure random source, kept in the
  // file (the user's alone), and another installation's first start makes another.
  const std::string key = back.stringValue("meet_ipc_key");
  const std::string iv = back.stringValue("meet_ipc_iv");
  const auto upper_hex = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
  };
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(iv.size(), 16u);
  EXPECT_TRUE(upper_hex(key) && upper_hex(iv));
  EXPECT_EQ(base::ipc::IPCChannelKey(), std::make_pair(key, iv));
  struct stat st {};
  ASSERT_EQ(::stat(back.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::unlink(back.path().c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(Load(Json::Value(Json::objectValue)));
  ASSERT_TRUE(back.load());
  EXPECT_NE(back.stringValue("meet_ipc_key"), key);
  // A later start keeps the key it finds.
  ::platform::userdefaults::UserDefaults again(files_.file("settings.json"));
  const std::string kept = back.stringValue("meet_ipc_key");
  LoadAndApplySettings(again);
  ASSERT_TRUE(back.load());
  EXPECT_EQ(back.stringValue("meet_ipc_key"), kept);
}

// The QR-code login's hosts and key reach the controller layer; absent, they are written
// back empty, and a visitor instance then sends no QR-code request.
TEST_F(LumoraSettingsTest, TheQrCodeSettingsReachTheControllerLayer) {
  const controller::ControllerSettings saved = controller::GetControllerSettings();
  const std::string saved_key = controller::sender::kPublicKey;
  const struct {
    const char* what;
    const char* qr_host;  // nullptr: absent from the file
    const char* visitor_host;
    const char* key;
  } cases[] = {
      {"absent", nullptr, nullptr, nullptr},
      {"set", "qr.lumora.test:8443", "visit.lumora.test", "-----BEGIN PUBLIC KEY-----\nAB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    controller::sender::kPublicKey = "left over";
    Json::Value doc(Json::objectValue);
    if (c.qr_host) {
      doc["qr_host"] = c.qr_host;
      doc["visitor_page_host"] = c.visitor_host;
      doc["qr_public_key"] = c.key;
    }
    ASSERT_NO_FATAL_FAILURE(Load(doc));
    const controller::ControllerSettings s = controller::GetControllerSettings();
    EXPECT_EQ(s.qr_host, c.qr_host ? c.qr_host : "");
    EXPECT_EQ(s.visitor_page_host, c.visitor_host ? c.visitor_host : "");
    EXPECT_EQ(controller::sender::kPublicKey, c.key ? c.key : "");
    ::platform::userdefaults::UserDefaults back(files_.file("settings.json"));
    ASSERT_TRUE(back.load());
    for (const char* key : {"qr_host", "visitor_page_host", "qr_public_key"})
      EXPECT_TRUE(back.value(key).isString()) << key;
  }
  controller::SetControllerSettings(saved);
  controller::sender::kPublicKey = saved_key;
}

// A hand-written value of the wrong kind used to end the start; now that key alone falls back
// to its default (logged), the file keeps what the user wrote and the other keys apply.
TEST_F(LumoraSettingsTest, AValueOfTheWrongKindFallsBackToItsDefaultAlone) {
  log::SetLogLevel(7);
  log::SetLogPrintf(true);
  log::FlushLog();
  ::testing::internal::CaptureStdout();
  struct Case {
    const char* key;
    Json::Value value;
  };
  Json::Value hosts(Json::arrayValue);
  hosts.append("a.test");
  hosts.append(Json::Value(Json::objectValue));
  Json::Value fallback(Json::objectValue);
  fallback["url"] = Json::Value(Json::arrayValue);
  Json::Value crash(Json::objectValue);
  crash["transportSecurity"]["allowsArbitraryLoads"] = "yes";
  crash["transportSecurity"]["exceptionDomains"]["x.test"] = "no";
  const std::vector<Case> cases = {
      {"account_host", "x"},    {"account_host", hosts},
      {"config_center_url", 7}, {"cast_server_fallback", fallback},
      {"using_mavix", "no"},    {"LumoraPrepEnv", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Json::Value doc(Json::objectValue);
    doc[c.key] = c.value;
    doc["console_url"] = "https://console.test";
    StartSettings start;
    ASSERT_NO_FATAL_FAILURE(Load(doc, &start));
    EXPECT_EQ(config::GetConfigSettings().console_url, "https://console.test");
    EXPECT_EQ(config::GetConfigSettings().account_host[0][0], "");
    EXPECT_EQ(platform::GetCastServerFallback().url, "");
    EXPECT_TRUE(start.using_mavix);
    EXPECT_EQ(start.environment, 0);
    EXPECT_TRUE(start.broken_settings_copy.empty());
    ::platform::userdefaults::UserDefaults back(files_.file("settings.json"));
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.value(c.key), c.value);
  }
  log::FlushLog();
  const std::string out = ::testing::internal::GetCapturedStdout();
  log::SetLogPrintf(false);
  EXPECT_EQ(Occurrences(out, "is not of its kind, its default is used"), cases.size()) << out;
  EXPECT_NE(out.find("setting account_host is not of its kind"), std::string::npos) << out;
  // The crash module's switches are read one by one: a text where a switch is wanted is off.
  Json::Value doc(Json::objectValue);
  doc["crash"] = crash;
  ASSERT_NO_FATAL_FAILURE(Load(doc));
  const auto& security = hzq::moduleSettings().transportSecurity;
  ASSERT_TRUE(security.has_value());
  EXPECT_FALSE(security->allowsArbitraryLoads);
  ASSERT_EQ(security->exceptionDomains.count("x.test"), 1u);
  EXPECT_FALSE(security->exceptionDomains.at("x.test").allowsInsecureHttpLoads);
}

// The crash module's members are checked one by one: a wrong one falls back alone and the host
// the file names stays; an upload host of the wrong kind names none, and the built-in host is
// never put in its place.
TEST_F(LumoraSettingsTest, AWrongCrashMemberFallsBackAloneAndTheFilesHostStays) {
  log::SetLogLevel(7);
  log::SetLogPrintf(true);
  log::FlushLog();
  ::testing::internal::CaptureStdout();
  const hzq::ModuleSettings saved = hzq::moduleSettings();
  const std::string built_in = hzq::ModuleSettings().uploadHost;
  Json::Value named(Json::objectValue);
  named["uploadHost"] = "127.0.0.1:9";
  named["bundleVersion"] = 1;
  named["bundleName"] = "Kept";
  Json::Value wrong_host(Json::objectValue);
  wrong_host["uploadHost"] = 9;
  wrong_host["bundleName"] = "Kept";
  const struct {
    const char* what;
    Json::Value crash;
    std::string host;
    std::string name;
  } cases[] = {
      {"a wrong member beside the host", named, "127.0.0.1:9", "Kept"},
      {"a host of the wrong kind", wrong_host, "", "Kept"},
      {"not an object", "127.0.0.1:9", "", "Lumora"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hzq::moduleSettings() = hzq::ModuleSettings();
    ASSERT_NO_FATAL_FAILURE(LoadWith("crash", c.crash));
    EXPECT_EQ(hzq::moduleSettings().uploadHost, c.host);
    EXPECT_NE(hzq::moduleSettings().uploadHost, built_in);
    EXPECT_EQ(hzq::moduleSettings().bundleName, c.name);
    EXPECT_EQ(hzq::moduleSettings().bundleVersion, kLumoraVersion);
    EXPECT_EQ(hzq::moduleSettings().bundleExecutable, "Lumora");
    // The file keeps what the user wrote.
    ::platform::userdefaults::UserDefaults back(files_.file("settings.json"));
    ASSERT_TRUE(back.load());
    if (c.crash.isObject())
      EXPECT_EQ(back.value("crash")["uploadHost"], c.crash["uploadHost"]);
    else
      EXPECT_EQ(back.value("crash"), c.crash);
  }
  hzq::moduleSettings() = saved;
  log::FlushLog();
  const std::string out = ::testing::internal::GetCapturedStdout();
  log::SetLogPrintf(false);
  EXPECT_EQ(Occurrences(out, "setting crash.bundleVersion is not of its kind"), 1u) << out;
  EXPECT_EQ(Occurrences(out, "setting crash.uploadHost is not of its kind"), 1u) << out;
  EXPECT_EQ(Occurrences(out, "setting crash is not of its kind"), 1u) << out;
}

// A FIFO in the settings file's place is refused at once with a line (the start used to wait
// on it with no word), the defaults are used, and it is not written over.
TEST_F(LumoraSettingsTest, AFifoInPlaceOfTheFileIsRefusedAtOnceAndLeftAsItIs) {
  log::SetLogLevel(7);
  log::SetLogPrintf(true);
  log::FlushLog();
  ::testing::internal::CaptureStdout();
  const std::string path = files_.file("settings.json");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ::platform::userdefaults::UserDefaults d(path);
  const StartSettings start = LoadAndApplySettings(d);
  EXPECT_TRUE(start.broken_settings_copy.empty());
  EXPECT_TRUE(start.using_mavix);
  EXPECT_EQ(start.environment, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  log::FlushLog();
  const std::string out = ::testing::internal::GetCapturedStdout();
  log::SetLogPrintf(false);
  EXPECT_NE(out.find("settings file unreadable (not a regular file), defaults used: " + path),
            std::string::npos)
      << out;
}

// A file that is not JSON (cut off, or nested past the bound) is kept beside under its own
// name before the defaults are written, and the start says where.
TEST_F(LumoraSettingsTest, AFileThatIsNotJsonIsKeptBesideAsBroken) {
  const std::string path = files_.file("settings.json");
  for (const std::string& text :
       {std::string("{\"device_password\": \"kept\""),
        "{\"account_host\":" + std::string(1500, '[') + std::string(1500, ']') + "}"}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::platform::userdefaults::UserDefaults d(path);
    const StartSettings start = LoadAndApplySettings(d);
    ASSERT_EQ(start.broken_settings_copy.rfind(path + ".broken-", 0), 0u)
        << start.broken_settings_copy;
    std::ifstream kept(start.broken_settings_copy, std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(kept)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(back, text);
    ::platform::userdefaults::UserDefaults fresh(path);
    ASSERT_TRUE(fresh.load());
    EXPECT_TRUE(fresh.value("account_host").isArray());
    // The next start reads the fresh file: nothing more to tell.
    ::platform::userdefaults::UserDefaults again(path);
    EXPECT_TRUE(LoadAndApplySettings(again).broken_settings_copy.empty());
  }
}

// A hand-written file with a comment is the deployment's: read as it stands (it used to be
// refused whole, its hosts and device password emptied, and the built-in crash host called).
TEST_F(LumoraSettingsTest, AHandWrittenFileWithCommentsKeepsTheDeploymentsSettings) {
  const hzq::ModuleSettings saved = hzq::moduleSettings();
  const std::string path = files_.file("settings.json");
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "{\n  // this site's own servers\n"
         "  \"conference_host\": [\"conf.site.test\", \"\", \"\"], /* the crash host: */\n"
         "  \"crash\": {\"uploadHost\": \"127.0.0.1:9\"},\n"
         "  \"device_password\": \"site-password\"\n}\n";
  ::platform::userdefaults::UserDefaults d(path);
  const StartSettings start = LoadAndApplySettings(d);
  EXPECT_TRUE(start.broken_settings_copy.empty());
  EXPECT_EQ(hzq::moduleSettings().uploadHost, "127.0.0.1:9");
  EXPECT_EQ(controller::GetControllerSettings().device_password, "site-password");
  EXPECT_EQ(config::GetConfigSettings().conference_host[0], "conf.site.test");
  // The defaults written back keep the comments and what the file named.
  ::platform::userdefaults::UserDefaults back(path);
  ASSERT_TRUE(back.load()) << back.loadError();
  EXPECT_EQ(back.stringValue("device_password"), "site-password");
  EXPECT_TRUE(back.contains("log_console"));
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("// this site's own servers"), std::string::npos) << text;
  hzq::moduleSettings() = saved;
}

// While a refused file lies beside, the defaults written in its place name no crash host (the
// built-in one was called although the refused file named a loopback host), and every start
// says so, until the file names a host again.
TEST_F(LumoraSettingsTest, WhileARefusedFileLiesBesideNoCrashRecordIsUploadedAndEachStartSaysSo) {
  log::SetLogLevel(7);
  log::SetLogPrintf(true);
  log::FlushLog();
  ::testing::internal::CaptureStdout();
  const hzq::ModuleSettings saved = hzq::moduleSettings();
  const std::string path = files_.file("settings.json");
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "{\"crash\": {\"uploadHost\": \"127.0.0.1:9\"}, \"device_password\": ";
  std::string copy;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    hzq::moduleSettings() = hzq::ModuleSettings();
    ::platform::userdefaults::UserDefaults d(path);
    const StartSettings start = LoadAndApplySettings(d);
    if (run == 0)
      copy = start.broken_settings_copy;
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(hzq::moduleSettings().uploadHost, "");
    EXPECT_EQ(hzq::defaultUploadUrl(), "");
    ::platform::userdefaults::UserDefaults back(path);
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.value("crash")["uploadHost"].asString(), "");
  }
  // The file names its host again: that host is used, the refused file is still named.
  ::platform::userdefaults::UserDefaults named(path);
  ASSERT_TRUE(named.load());
  Json::Value crash = named.value("crash");
  crash["uploadHost"] = "127.0.0.1:9";
  named.setValue("crash", crash);
  ASSERT_TRUE(named.save());
  ::platform::userdefaults::UserDefaults d(path);
  LoadAndApplySettings(d);
  EXPECT_EQ(hzq::moduleSettings().uploadHost, "127.0.0.1:9");
  hzq::moduleSettings() = saved;
  log::FlushLog();
  const std::string out = ::testing::internal::GetCapturedStdout();
  log::SetLogPrintf(false);
  const std::string line = "settings file " + path + " was refused and lies beside as " + copy;
  EXPECT_EQ(Occurrences(out, line + "; the settings in its place name no crash host: no crash "
                                    "record is uploaded"),
            2u)
      << out;
  EXPECT_EQ(Occurrences(out, line), 3u) << out;
}

}  // namespace
}  // namespace lumora::app
