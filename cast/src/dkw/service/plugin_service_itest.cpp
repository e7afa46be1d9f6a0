#include "dkw/service/plugin_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dkw/plugin.h"
#include "dkw/plugin_context.h"
#include "dkw/testing/service_peer_fixture.h"
#include "plugin/linux/extend_screen/extend_screen_linux_impl.h"

namespace lumora::platform {
namespace {

class PluginServiceTest : public testing::ServicePeerTest {
 protected:
  void SetUp() override {
    // No desktop: the plug-in's display side finds no monitor and changes nothing.
    if (const char* d = std::getenv("DISPLAY"))
      saved_display_ = d;
    unsetenv("DISPLAY");
    testing::ServicePeerTest::SetUp();
  }
  void TearDown() override {
    testing::ServicePeerTest::TearDown();
    if (!saved_display_.empty())
      setenv("DISPLAY", saved_display_.c_str(), 1);
  }
  std::string saved_display_;
  void* Query(LumoraContext* ctx, const std::string& name, int* code) {
    void* out = &sentinel_;
    *code = ctx->QueryPlugin(name, &out);
    return out;
  }
  int sentinel_ = 0;
};

TEST_F(PluginServiceTest, TheExtendedScreenIsFoundThroughBothInterfacesOnlyAfterInitialize) {
  int code = 0;
  EXPECT_EQ(Query(context_, plugin::kExtendScreenPluginId, &code), &sentinel_);
  EXPECT_EQ(code, kNoSuchPlugin);
  Init();
  void* first = Query(context_, plugin::kExtendScreenPluginId, &code);
  ASSERT_EQ(code, 0);
  ASSERT_NE(first, &sentinel_);
  plugin::PluginContext* plugins = context_;
  void* again = &sentinel_;
  EXPECT_EQ(plugins->QueryPlugin(plugin::kExtendScreenPluginId, &again), 0);
  EXPECT_EQ(again, first);
  // The casting app drives it through the plug-in's own interface.
  auto* extend = dynamic_cast<plugin::ExtendScreenMacPlugin*>(static_cast<plugin::Plugin*>(first));
  EXPECT_NE(extend, nullptr);

  // Only the exact identifier names it.
  struct Case {
    std::string name;
  } cases[] = {{"PLUGIN_EXTEND_SCREEN_UI"},
               {"AF56ED78-CAC5-11E8-A8D5-F280PALVENOR"},
               {std::string(plugin::kExtendScreenPluginId) + " "},
               {std::string(plugin::kExtendScreenPluginId).substr(0, 35)},
               {""}};
  for (const Case& c : cases) {
    EXPECT_EQ(Query(context_, c.name, &code), &sentinel_) << c.name;
    void* through = &sentinel_;
    EXPECT_EQ(plugins->QueryPlugin(c.name, &through), kNoSuchPlugin);
    EXPECT_EQ(through, &sentinel_);
    EXPECT_EQ(code, kNoSuchPlugin) << c.name;
  }
  std::string logs = Logs();
  EXPECT_NE(logs.find("QueryPlugin:PLUGIN_EXTEND_SCREEN_UIfailed"), std::string::npos);

  // Uninitialised plug-ins stay registered; a second Initialize makes a new one.
  context_->plugin_service().Uninitialize();
  EXPECT_EQ(Query(context_, plugin::kExtendScreenPluginId, &code), first);
  context_->plugin_service().Initialize();
  void* second = Query(context_, plugin::kExtendScreenPluginId, &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(Query(context_, plugin::kExtendScreenPluginId, &code), second);
}

TEST_F(PluginServiceTest, OnlyCastState11IsLoggedByThePlugin) {
  Init();
  const std::string line = "Current screen topology is extend mode.";
  context_->plugin_service().CastStateChange(kCastStarted);
  context_->plugin_service().CastStateChange(kCastRoomLeft);
  EXPECT_EQ(Logs().find(line), std::string::npos);
  context_->plugin_service().CastStateChange(kCastEnableChanged);
  EXPECT_TRUE(WaitUntil([&] { return Logs().find(line) != std::string::npos; }));
  EXPECT_NE(Logs().find("updateScreenIndex:1"), std::string::npos);
}

TEST_F(PluginServiceTest, MessageHandlersPerOwnerAndIdUntilCleared) {
  Init();
  void* out = nullptr;
  ASSERT_EQ(context_->QueryPlugin(plugin::kExtendScreenPluginId, &out), 0);
  auto* inner =
      dynamic_cast<plugin::ExtendScreenMacPluginImplInner*>(static_cast<plugin::Plugin*>(out));
  ASSERT_NE(inner, nullptr);
  std::string calls;
  int owners[2] = {0, 0};  // the map walks owners in address order
  int& a = owners[0];
  int& b = owners[1];
  inner->RegisterMessageHandler(&a, 0, [&] { calls += "a0 "; });
  inner->RegisterMessageHandler(&a, 0, [&] { calls += "a0' "; });  // replaces
  inner->RegisterMessageHandler(&a, 1, [&] { calls += "a1 "; });
  inner->RegisterMessageHandler(&b, 1, [&] { calls += "b1 "; });
  inner->RegisterMessageHandler(&b, 0, nullptr);  // empty: never called
  inner->OnExtendViewAndWindowRemove();
  inner->OnToolBarHide();
  inner->OnExtendScreenForceClose();
  inner->ClearUserMessageHandler(&a);
  inner->OnExtendScreenForceClose();
  EXPECT_EQ(calls, "a0' a1 b1 b1 ");
}

}  // namespace
}  // namespace lumora::platform
