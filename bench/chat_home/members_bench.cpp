// The member column of a 2,000-member group, one figure a line (medians of
// --runs runs, default 5):
//   select_group_members_ms  the bare IMDbManager::selectGroupMemberByGroupId
//   members_painted_ms       from the home's pcUpdateMembersByGroupId (what its
//                            refreshConversation dispatches) to the rows painted
#include "common/zorvi_nav_config.h"
#include "manager/im_database_manager.h"
#include "models/zorvi_base_info.h"
#include "page/group_view_all_members_page/group_members_component/group_members_component.h"
#include "utils/log.h"

#include "platform/async/test_support.h"
#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using MbClock = std::chrono::steady_clock;

double mbMs(MbClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double mbMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0)
      runs = std::max(1, std::atoi(argv[i + 1]));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  int qargc = 1;
  char name[] = "bench_chat_members";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  Log::setLogLevel(800);
  auto& info = ZorviBaseInfo::_instance();
  info.userName = "demo";
  info.domain = "zorvi.local";
  // The role names' call is refused at once on loopback: the column does not wait for it.
  ZorviNavConfig::httpurl = QStringLiteral("https://127.0.0.1:9/package/newapi");
  auto& db = IMDbManager::instance();
  platform::async::testing::wait(db.initDB("demo"));
  const std::string group = "big@conference.zorvi.local";
  {
    auto d = platform::async::testing::wait(db.getDatabase());
    platform::async::testing::wait(d.execute("begin"));
    for (int i = 0; i < 2000; ++i) {
      const std::string id = i == 0 ? "demo" : "user" + std::to_string(i);
      const std::string level = i == 0 ? "0" : (i % 100 == 7 ? "1" : "2");
      platform::async::testing::wait(d.execute(
          "insert into IM_Group_Member (memberid, groupid, name, affiliation) values (?, ?, ?, ?)",
          {id + "@zorvi.local", group, "成员" + std::to_string(i), level}));
      platform::async::testing::wait(
          d.execute("insert into IM_User (userid, xmppid, name, headsrc) values (?, ?, ?, 'a.png')",
                    {id, id + "@zorvi.local", "成员" + std::to_string(i)}));
    }
    platform::async::testing::wait(d.execute("commit"));
  }

  std::vector<double> bare;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = MbClock::now();
    auto rows = platform::async::testing::wait(db.selectGroupMemberByGroupId(group));
    bare.push_back(mbMs(MbClock::now() - t0));
  }
  std::printf("select_group_members_ms %.1f\n", mbMedian(bare));

  platform::navigator::Navigator nav;
  nav.resize(260, 900);
  platform::navigator::setRootNavigator(&nav);
  auto* page = static_cast<platform::pages::View<GroupViewAllMembersState>*>(
      GroupViewAllMembersPage::create()->buildWidget(QVariantMap{}, nullptr));
  auto route = nav.push(page);
  nav.show();
  auto* list = page->findChild<QListView*>("groupMembersList");
  std::vector<double> painted;
  for (int r = 0; r < runs; ++r) {
    // Each run starts from another conversation, as a switch does.
    page->dispatch(GroupMembersComponentActionCreator::pcUpdateMembersByGroupId(
        QStringLiteral("other@conference.zorvi.local")));
    for (int i = 0; i < 20; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto t0 = MbClock::now();
    page->dispatch(GroupMembersComponentActionCreator::pcUpdateMembersByGroupId(
        QString::fromStdString(group)));
    while (list->model()->rowCount() != 2000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    list->viewport()->grab();  // paints the visible rows now
    painted.push_back(mbMs(MbClock::now() - t0));
  }
  std::printf("member_rows %d\n", list->model()->rowCount());
  std::printf("members_painted_ms %.1f\n", mbMedian(painted));
  platform::navigator::setRootNavigator(nullptr);
  return 0;
}
