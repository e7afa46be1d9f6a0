#include "core/mx_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_loader.h"
#include "core/mx_test_support.h"

namespace {

using mx_test::CoreTest;
using mx_test::LogCapture;

std::vector<std::string> g_calls;

int32_t open_a() {
  g_calls.push_back("open a");
  return 0;
}
void close_a() {
  g_calls.push_back("close a");
}
int32_t open_b() {
  g_calls.push_back("open b");
  return 0;
}
void close_b() {
  g_calls.push_back("close b");
}
int32_t open_fails() {
  g_calls.push_back("open bad");
  return 5;
}
int32_t open_c() {
  g_calls.push_back("open c");
  return 0;
}

class ModuleTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    g_calls.clear();
    ASSERT_EQ(mx_cell_create(root(), &plugin_, "default", "plugin", nullptr), 0);
  }
  mx_cell* plugin_ = nullptr;
};

TEST_F(ModuleTest, ModulesOpenInOrderAndCloseInThatOrderWithTheirCells) {
  mx_module a = {"mod.a", nullptr, "first", "core team", 0, open_a, close_a};
  mx_module b = {"mod.b", nullptr, "second", "core team", 0, open_b, close_b};
  mx_module nothing_to_close = {"mod.c", "c", "third", "core team", 0, open_c, nullptr};
  mx_module* table[] = {&a, &b, &nothing_to_close, nullptr};
  EXPECT_EQ(mx_modules_open(table), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"open a", "open b", "open c"}));
  EXPECT_TRUE(a.flags & MX_MODULE_OPENED);
  mx_cell* cell = mx_cell_find("plugin.mod.a");
  EXPECT_EQ(cell, nullptr);  // the id has a dot: reach it as a child instead
  cell = mx_cell_find_child(plugin_, "mod.a");
  ASSERT_NE(cell, nullptr);
  EXPECT_STREQ(cell->cls->name, "module");
  EXPECT_EQ(cell->priv, &a);

  EXPECT_EQ(mx_module_open(&a), 0);  // already open: open is not called again
  EXPECT_EQ(g_calls.size(), 3u);

  mx_core_teardown();
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"open a", "open b", "open c", "close a", "close b"}));
  EXPECT_FALSE(a.flags & MX_MODULE_OPENED);
  EXPECT_FALSE(nothing_to_close.flags & MX_MODULE_OPENED);
}

TEST_F(ModuleTest, AFailingModuleStopsTheOpeningWithMinus3) {
  mx_module a = {"mod.a", nullptr, "", "", 0, open_a, close_a};
  mx_module bad = {"mod.bad", nullptr, "", "", 0, open_fails, nullptr};
  mx_module c = {"mod.c", nullptr, "", "", 0, open_c, nullptr};
  mx_module* table[] = {&a, &bad, &c, nullptr};
  LogCapture log;
  EXPECT_EQ(mx_modules_open(table), -3);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"open a", "open bad"}));
  EXPECT_TRUE(a.flags & MX_MODULE_OPENED);
  EXPECT_FALSE(bad.flags & MX_MODULE_OPENED);
  EXPECT_FALSE(c.flags & MX_MODULE_OPENED);
  EXPECT_EQ(mx_cell_find_child(plugin_, "mod.bad"), nullptr);
  EXPECT_TRUE(log.contains("open module mod.bad failed with error 5."));
  EXPECT_TRUE(log.contains("open module error , name = mod.bad"));

  mx_module nameless = {"", nullptr, "", "", 0, open_a, nullptr};
  EXPECT_EQ(mx_module_open(&nameless), -3);
  EXPECT_EQ(mx_module_open(nullptr), -3);
  mx_core_teardown();  // closes "mod.a" while its descriptor lives
  EXPECT_EQ(g_calls.back(), "close a");
}

TEST_F(ModuleTest, TheFixedTableOpensInstalledModulesInItsOwnOrder) {
  EXPECT_STREQ(kMxModuleNames[0], "module.libuv");
  EXPECT_STREQ(kMxModuleNames[19], "mx data splitter module");
  mx_module last = {"mx data splitter module", nullptr, "", "", 0, open_b, nullptr};
  mx_module first = {"module.libuv", nullptr, "", "", 0, open_a, nullptr};
  mx_module stranger = {"not.in.table", nullptr, "", "", 0, open_c, nullptr};
  // Other layers of the library install theirs when it loads: set them aside meanwhile.
  std::vector<mx_module*> theirs;
  for (mx_module* const* m = mx_module_table(); *m; ++m)
    theirs.push_back(*m);
  for (mx_module* m : theirs)
    mx_module_uninstall(m->name);
  EXPECT_EQ(mx_module_install(&last), 0);
  EXPECT_EQ(mx_module_install(&first), 0);
  EXPECT_EQ(mx_module_install(&stranger), -3);
  mx_module* const* table = mx_module_table();
  ASSERT_EQ(table[0], &first);
  ASSERT_EQ(table[1], &last);
  EXPECT_EQ(table[2], nullptr);
  EXPECT_EQ(mx_modules_open(table), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"open a", "open b"}));
  mx_module_uninstall("module.libuv");
  mx_module_uninstall("mx data splitter module");
  EXPECT_EQ(mx_module_table()[0], nullptr);
  mx_core_teardown();  // while the descriptors live
  for (mx_module* m : theirs)
    mx_module_install(m);
}

class LoaderTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    mx_cell* driver = nullptr;
    ASSERT_EQ(mx_cell_create(root(), &driver, "default", "driver", nullptr), 0);
    ASSERT_EQ(mx_cell_create(driver, &loader_, "driver.loader", "loader", nullptr), 0);
    done_ = mx_cell_property_find(loader_, "loader_done");
    ASSERT_NE(done_, nullptr);
  }
  int32_t read_done() { return mx_property_get_int32(done_); }
  int32_t job_done(mx_cell* cell, int32_t err, bool with_cell = true) {
    mx_variant_s* d = mx_variant_new_dict();
    if (with_cell)
      mx_vdict_set_ptr(d, "cell", cell);
    mx_vdict_set_int32(d, "err", err);
    int32_t rc = mx_cell_signal_emit(loader_, "job_done", d);
    mx_variant_release(d);
    return rc;
  }
  mx_cell* loader_ = nullptr;
  mx_property* done_ = nullptr;
};

int g_updates = 0;
int32_t count_updates(void*, void*) {
  ++g_updates;
  return 0;
}

TEST_F(LoaderTest, LoaderDoneGoesThroughPendingToTheResult) {
  EXPECT_NE(loader_->s_out, nullptr);
  EXPECT_EQ(mx_cell_find("driver.loader"), loader_);
  mx_cell *one, *two;
  ASSERT_EQ(mx_cell_create(root(), &one, "default", "one", nullptr), 0);
  ASSERT_EQ(mx_cell_create(root(), &two, "default", "two", nullptr), 0);
  EXPECT_EQ(read_done(), 0);
  EXPECT_EQ(mx_cell_signal_emit(loader_, "add_job", one), 0);
  EXPECT_EQ(mx_cell_signal_emit(loader_, "add_job", one), 0);  // kept once
  EXPECT_EQ(mx_cell_signal_emit(loader_, "add_job", two), 0);
  EXPECT_EQ(mx_cell_signal_emit(loader_, "add_job", nullptr), -1);
  EXPECT_EQ(mx_slist_count(static_cast<mx_loader*>(loader_->priv)->jobs), 2u);
  EXPECT_EQ(read_done(), -100);

  // Starting the loader starts the cells that sent themselves.
  EXPECT_EQ(mx_cell_cycle_start(loader_), 0);
  EXPECT_TRUE(mx_cell_is_started(one));
  EXPECT_TRUE(mx_cell_is_started(two));

  g_updates = 0;
  mx_property_watch(done_, count_updates, nullptr);
  EXPECT_EQ(mx_cell_signal_emit(loader_, "job_done", nullptr), 0);
  EXPECT_EQ(job_done(nullptr, 0, false), -104);
  EXPECT_EQ(job_done(one, 0), 0);
  EXPECT_EQ(read_done(), -100);
  EXPECT_EQ(g_updates, 0);
  EXPECT_EQ(job_done(two, 3), 0);
  EXPECT_EQ(g_updates, 1);  // the watchers hear of the end once
  EXPECT_EQ(read_done(), -120);
}

TEST_F(LoaderTest, AllJobsWithoutErrorsEndAtZeroAndAStopForgetsThem) {
  mx_cell* one;
  ASSERT_EQ(mx_cell_create(root(), &one, "default", "one", nullptr), 0);
  mx_cell_signal_emit(loader_, "add_job", one);
  EXPECT_EQ(job_done(one, 0), 0);
  EXPECT_EQ(read_done(), 0);
  mx_cell_signal_emit(loader_, "add_job", one);
  EXPECT_EQ(mx_cell_cycle_start(loader_), 0);
  mx_cell_cycle_stop(loader_);
  EXPECT_EQ(read_done(), 0);  // forgotten, not done
}

TEST_F(CoreTest, ReportRegistryKeepsDescriptorsByNameWhileItsCellLives) {
  EXPECT_EQ(mx_report_register(nullptr, 0), -1);
  mx_cell* pool = nullptr;
  mx_cell* report = nullptr;
  ASSERT_EQ(mx_cell_create(root(), &pool, "default", "thread-pool", nullptr), 0);
  ASSERT_EQ(mx_cell_create(pool, &report, "report", "report", nullptr), 0);
  static int w1, w2;
  mx_report_desc descs[] = {
      {"join", {&w1, nullptr, nullptr, nullptr}},
      {"", {nullptr, nullptr, nullptr, nullptr}},
      {"leave", {nullptr, nullptr, nullptr, nullptr}},
      {"join", {&w2, nullptr, nullptr, nullptr}},
  };
  EXPECT_EQ(mx_report_register(descs, 4), 0);
  ASSERT_NE(mx_report_find("join"), nullptr);
  EXPECT_EQ(mx_report_find("join")->words[0], &w2);  // the later one replaced it
  EXPECT_EQ(mx_report_find("leave"), &descs[2]);
  EXPECT_EQ(mx_report_find(""), nullptr);
  mx_cell_destroy_child(pool, report);
  EXPECT_EQ(mx_report_find("join"), nullptr);
  EXPECT_EQ(mx_report_register(descs, 1), -1);
}

}  // namespace
