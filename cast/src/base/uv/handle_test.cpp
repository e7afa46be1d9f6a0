#include "base/uv/handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lumora::base {
namespace {

// What each free hook saw: the handle's `data` at the moment its memory went.
std::vector<void*>& UvHandleTestFreed() {
  static std::vector<void*> freed;
  return freed;
}

void UvHandleTestRecord(uv_timer_t* h) {
  UvHandleTestFreed().push_back(h->data);
}

void UvHandleTestOtherRecord(uv_timer_t* h) {
  UvHandleTestFreed().push_back(h);
}

class UvHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UvHandleTestFreed().clear();
    ASSERT_EQ(uv_loop_init(&loop_), 0);
  }
  void TearDown() override {
    uv_run(&loop_, UV_RUN_DEFAULT);
    EXPECT_EQ(uv_loop_close(&loop_), 0);
  }
  uv_loop_t loop_;
  int tag_ = 0;
};

TEST_F(UvHandleTest, AnOpenHandleIsFreedOnlyAfterLibuvClosedItAndItsHookSeesItsData) {
  uv_timer_t* h = Handle<uv_timer_t>::Allocate(&UvHandleTestRecord);
  ASSERT_EQ(uv_timer_init(&loop_, h), 0);
  h->data = &tag_;
  Handle<uv_timer_t>::Release(h);
  EXPECT_TRUE(UvHandleTestFreed().empty()) << "freed before the close callback";
  uv_run(&loop_, UV_RUN_DEFAULT);
  EXPECT_EQ(UvHandleTestFreed(), std::vector<void*>{&tag_});
}

TEST_F(UvHandleTest, HandlesLibuvHasNothingToCloseForAreFreedAtOnce) {
  // Never initialised.
  uv_timer_t* fresh = Handle<uv_timer_t>::Allocate(&UvHandleTestRecord);
  fresh->data = &tag_;
  Handle<uv_timer_t>::Release(fresh);
  EXPECT_EQ(UvHandleTestFreed().size(), 1u);

  // Already closing (as after the loop's shutdown walk, which passes no callback).
  uv_timer_t* closing = Handle<uv_timer_t>::Allocate(&UvHandleTestRecord);
  ASSERT_EQ(uv_timer_init(&loop_, closing), 0);
  uv_close(reinterpret_cast<uv_handle_t*>(closing), nullptr);
  uv_run(&loop_, UV_RUN_DEFAULT);
  Handle<uv_timer_t>::Release(closing);
  EXPECT_EQ(UvHandleTestFreed().size(), 2u);

  // Discarded after a failed init, whatever its type says.
  uv_timer_t* failed = Handle<uv_timer_t>::Allocate(&UvHandleTestRecord);
  failed->type = UV_TIMER;
  Handle<uv_timer_t>::Discard(failed);
  EXPECT_EQ(UvHandleTestFreed().size(), 3u);
}

TEST_F(UvHandleTest, AnOwnerObjectReleasesWhatItStillHoldsAndAnAdoptedHandleRunsItsNewHook) {
  {
    Handle<uv_timer_t> owner(&UvHandleTestRecord);
    ASSERT_EQ(uv_timer_init(&loop_, owner.get()), 0);
    owner.get()->data = &tag_;
  }
  uv_run(&loop_, UV_RUN_DEFAULT);
  EXPECT_EQ(UvHandleTestFreed(), std::vector<void*>{&tag_});

  UvHandleTestFreed().clear();
  Handle<uv_timer_t> taken;
  uv_timer_t* adopted = taken.take();
  EXPECT_EQ(taken.get(), nullptr);
  ASSERT_EQ(uv_timer_init(&loop_, adopted), 0);
  Handle<uv_timer_t>::SetFreeHook(adopted, &UvHandleTestOtherRecord);
  Handle<uv_timer_t>::Release(adopted);
  uv_run(&loop_, UV_RUN_DEFAULT);
  EXPECT_EQ(UvHandleTestFreed(), std::vector<void*>{adopted});
}

TEST_F(UvHandleTest, AnOwnerReferenceInDataLivesUntilTheHandleIsFreed) {
  auto owner = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owner;
  uv_timer_t* h = Handle<uv_timer_t>::Allocate(&DropOwnerReference<int, uv_timer_t>);
  ASSERT_EQ(uv_timer_init(&loop_, h), 0);
  h->data = new std::shared_ptr<int>(std::move(owner));
  Handle<uv_timer_t>::Release(h);
  EXPECT_FALSE(watch.expired()) << "dropped while libuv still holds the handle";
  uv_run(&loop_, UV_RUN_DEFAULT);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace lumora::base
