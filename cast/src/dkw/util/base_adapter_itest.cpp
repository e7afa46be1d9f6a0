#include "dkw/base_adapter.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <functional>
#include <string>

#include "base/ipc/ipc_node.h"
#include "base/net/uri.h"
#include "base/store/store.h"
#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "base/util/base_util.h"
#include "base/util/ping_util_impl.h"
#include "dkw/api/lumora_context_impl.h"
#include "dkw/local_cache.h"
#include "dkw/testing/dkw_test_support.h"
#include "dkw/util/clock.h"
#include "dkw/util/http_util.h"
#include "dkw/util/platform_util.h"

namespace lumora::baseadapter {
namespace {

// A fresh RSA public key of `bits` as PEM.
std::string BaPublicKey(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(bits);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

TEST(BaseAdapterTest, EachFunctionGivesWhatItsRuntimeFunctionGives) {
  lumora::testing::ScopedDataHome home;
  struct Case {
    const char* name;
    std::function<std::string()> facade, runtime;
  } cases[] = {
      {"GetconfigDir", [] { return GetconfigDir(); },
       [] { return platform_helper::GetConfigDir(); }},
      {"GetLogDir", [] { return GetLogDir(); }, [] { return platform_helper::GetLogDir(); }},
      {"Base64Encode",
       [] {
         std::string out = "kept";
         Base64Encode(std::string("\x01\xfe text", 7), out);
         return out;
       },
       [] {
         std::string out = "kept";
         base::Base64Encode(std::string("\x01\xfe text", 7), out);
         return out;
       }},
      {"Base64Encode of nothing",
       [] {
         std::string out = "kept";
         Base64Encode("", out);
         return out;
       },
       [] { return std::string("kept"); }},
      {"Base64Decode",
       [] {
         std::string out;
         Base64Decode("Af4gdGV4dA==", out);
         return out;
       },
       [] { return std::string("\x01\xfe text", 7); }},
      {"Sha1Encode", [] { return Sha1Encode("abc"); }, [] { return base::Sha1Encode("abc"); }},
      {"UrlDataEncode", [] { return UrlDataEncode("a b&c~"); },
       [] { return base::Uri::EncodeDataString("a b&c~"); }},
      {"UrlDataDecode", [] { return UrlDataDecode("a%20b%26c"); },
       [] { return std::string("a b&c"); }},
      {"ParseQueryToMap",
       [] {
         std::string out;
         for (const auto& [k, v] : ParseQueryToMap("a=1&b=2&a=3"))
           out += k + "=" + v + ";";
         return out;
       },
       [] {
         std::string out;
         for (const auto& [k, v] : base::Uri::ParseQueryToMap("a=1&b=2&a=3"))
           out += k + "=" + v + ";";
         return out;
       }},
      {"ReplaceStr",
       [] {
         std::string t = "a-b-c";
         ReplaceStr(t, "-", "+");
         return t;
       },
       [] { return std::string("a+b+c"); }},
      {"GenUUID is a fresh hex text",
       [] {
         std::string a = GenUUID(), b = GenUUID();
         bool hex = a.find_first_not_of("0123456789abcdef") == std::string::npos;
         return std::string(a != b && hex && a.size() >= 7 && a.size() <= 28 ? "ok" : a + "/" + b);
       },
       [] { return std::string("ok"); }},
      {"GetTickCount follows the platform's wall clock",
       [] {
         int64_t a = platform::NowMs(), t = GetTickCount(), b = platform::NowMs();
         return std::string(a <= t && t <= b ? "ok" : "off");
       },
       [] { return std::string("ok"); }},
      {"HexEncode", [] { return HexEncode(std::string("\x00\x0f\xa5\xff", 4)); },
       [] { return std::string("000fa5ff"); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.facade(), c.runtime()) << c.name;
  EXPECT_EQ(Sha1Encode("abc").size(), 20u);
}

TEST(BaseAdapterTest, RsaCutsTheDataIntoHundredBytePieces) {
  std::string pem = BaPublicKey(1024);
  struct Case {
    size_t bytes, blocks;
  } cases[] = {{100, 1}, {200, 2}, {250, 3}};
  for (const Case& c : cases) {
    std::string out;
    RsaEncode(std::string(c.bytes, 'x'), out, pem);
    EXPECT_EQ(out.size(), c.blocks * 128) << c.bytes;
  }
  std::string out;
  RsaEncode("data", out, "not a key");
  EXPECT_TRUE(out.empty());
}

TEST(BaseAdapterTest, FactoriesHandOutWorkingObjects) {
  lumora::testing::ScopedDataHome home;
  std::unique_ptr<base::Store> store = NewStoreService();
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Init(GetconfigDir(), "ba_store", "t"), 0);
  Json::Value v(42);
  EXPECT_EQ(store->Put("k", v), 0);
  Json::Value back;
  EXPECT_EQ(store->Get("k", back), 0);
  EXPECT_EQ(back.asInt(), 42);
  store->Uninit();

  std::unique_ptr<platform_helper::ILocalCacheUtil> cache =
      NewLocalCacheUtil(GetconfigDir(), "ba_cache", "t");
  cache->Get("x") = "y";
  EXPECT_TRUE(cache->FlushToLocalCache());
  std::unique_ptr<platform_helper::ILocalCacheUtil> again =
      NewLocalCacheUtil(GetconfigDir(), "ba_cache", "t");
  EXPECT_TRUE(again->LoadCache());
  EXPECT_EQ(again->Get("x").asString(), "y");

  EXPECT_TRUE(NewPingUtil());
  EXPECT_TRUE(NewIpcServerNodeService());
  EXPECT_TRUE(NewIpcClientNodeService());
  EXPECT_EQ(GetMainLoop(), GetMainLoop());

  std::shared_ptr<base::Looper> looper = baseadapter::CreateLooper();
  lumora::testing::MainPump pump;
  std::atomic<int> ran{0};
  {
    std::function<void()> task = [&ran] { ++ran; };
    std::shared_ptr<base::Timer> timer = baseadapter::CreateTimer(looper, task);
    task = nullptr;  // the timer keeps a copy of its own
    timer->Start(0, false);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ran.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    timer->Stop();
  }
  EXPECT_EQ(ran.load(), 1);
  looper->Join();
}

TEST(BaseAdapterTest, HttpUtilitiesWithoutALooperShareTheContextsNetworkLooper) {
  lumora::testing::ScopedDataHome home;
  lumora::testing::MainPump pump;
  platform::LumoraContextImpl* context = platform::LumoraContextImpl::GetInstance();
  InitializeParam p;
  p.lumora_app_type = 1;
  context->Initialize(p);
  std::shared_ptr<platform::IHttpUtil> a = NewHttpUtil();
  std::shared_ptr<platform::IHttpUtil> b = NewHttpUtil();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  auto* ha = dynamic_cast<platform::HttpUtil*>(a.get());
  auto* hb = dynamic_cast<platform::HttpUtil*>(b.get());
  ASSERT_TRUE(ha && hb);
  EXPECT_EQ(ha->looper(), context->network_looper());
  EXPECT_EQ(hb->looper(), context->network_looper());
  // Not in the services' shared set: the context's teardown leaves them to their holders.
  size_t pooled = platform::HttpUtilPoolSize();
  std::shared_ptr<base::Looper> own = baseadapter::CreateLooper();
  std::shared_ptr<platform::IHttpUtil> c = NewHttpUtil(own);
  EXPECT_EQ(dynamic_cast<platform::HttpUtil*>(c.get())->looper(), own);
  EXPECT_EQ(platform::HttpUtilPoolSize(), pooled);
  a.reset();
  b.reset();
  c.reset();
  platform::LumoraContext::FreeInstance();
  own->Join();
  pump.Drain();
}

}  // namespace
}  // namespace lumora::baseadapter

namespace lumora::baseadapter {
namespace {

TEST(BaseAdapterTest, TimersAndTicksFollowOneHandDrivenClock) {
  platform::ManualClock clock(1800000000000);
  platform::ScopedClock scoped(&clock);
  EXPECT_EQ(GetTickCount(), 1800000000000);
  std::shared_ptr<base::Looper> looper = baseadapter::CreateLooper();
  std::atomic<int> ran{0};
  std::shared_ptr<base::Timer> timer = baseadapter::CreateTimer(looper, [&ran] { ++ran; });
  timer->Start(500, false);
  clock.Advance(499);
  EXPECT_EQ(ran.load(), 0);
  clock.Advance(1);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(GetTickCount(), 1800000000500);
  timer->Stop();
  looper->Join();
}

TEST(BaseAdapterTest, SecureRandomHexIsFreshLowerCaseHex) {
  std::string a = SecureRandomHex(8), b = SecureRandomHex(8);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace lumora::baseadapter
