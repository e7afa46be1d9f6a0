// The organisation tab of the signed-in demo home as a real window under the test's X server,
// the tree synchronised from the REST peer's demo company and opened at a colleague, once by the
// action and once by the title bar's 组织架构 button of her chat: the pictures are written to
// <build>/screenshots/stuff-structure*.png for people to look at.
#include "page_pc/home_page_pc/home_window_fixture.h"

#include "manager/conversation_list_data_manager.h"
#include "manager/im_http_manager.h"
#include "models/conversation.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_component.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_model.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"
#include "utils/storage_util.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTreeView>
#include "suite_test_path.h"
#include "testing/widget_app.h"

namespace {

class StuffStructureShot : public home_test::HomeWindowTest {
 protected:
  void TearDown() override {
    nav.reset();
    StorageUtil::_ins().removeValue(QStringLiteral("str_invisible"));
    HomeWindowTest::TearDown();
  }
};

TEST_F(StuffStructureShot, TheTreeOpenAtAColleague) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  nav = std::make_unique<platform::navigator::Navigator>();
  nav->resize(1200, 800);
  auto* home = static_cast<platform::pages::View<HomePagePcState>*>(HomePagePc::create()->build());
  auto route = nav->push(home);
  Q_UNUSED(route);
  nav->show();
  ASSERT_TRUE(testing_support::pumpUntil([&] { return nav->isVisible(); }));
  loginDemo();
  platform::async::spawn(ImHttpManager::getIncrementUsers(0));
  ASSERT_TRUE(waitFor([&] {
    const HomePagePcState s = home->context().state();
    return s.structureVisible && s.stuffStructureState.rootStruct;
  }));
  // As the title bar's organisation button does.
  home->dispatch(StatusBarActionCreator::setCurrentTabIndex(5));
  home->dispatch(StuffStructureActionCreator::openUserPath("wu.tao"));
  ASSERT_TRUE(
      waitFor([&] { return home->context().state().stuffStructureState.currentUser != nullptr; }));
  testing_support::settle(100);
  const QImage shot = nav->grab().toImage();
  const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(out);
  ASSERT_TRUE(shot.save(out + "/stuff-structure.png"));

  auto* tree = nav->findChild<QTreeView*>("stuffStructureTree");
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->isVisible());
  auto* model = static_cast<StuffStructureModel*>(tree->model());
  const QModelIndex person =
      model->indexOfUser(home->context().state().stuffStructureState.currentUser.get());
  ASSERT_TRUE(person.isValid());
  EXPECT_EQ(person.data().toString(), QStringLiteral("吴涛"));
  // The person's row carries the light grey highlight, at its right end where no text is.
  const QRect row = tree->visualRect(person);
  const QPoint at = tree->viewport()->mapTo(nav.get(), QPoint(row.right() - 4, row.center().y()));
  EXPECT_EQ(QColor(shot.pixel(at)), QColor(0xEE, 0xEE, 0xEE));
  const QRect other = tree->visualRect(model->index(0, 0));
  const QPoint off =
      tree->viewport()->mapTo(nav.get(), QPoint(other.right() - 4, other.center().y()));
  EXPECT_NE(QColor(shot.pixel(off)), QColor(0xEE, 0xEE, 0xEE));
}

TEST_F(StuffStructureShot, TheTitleBarsButtonOpensTheTreeAtThePersonOfTheChat) {
  ASSERT_NO_FATAL_FAILURE(showSignedInHome(QSize(1200, 800)));
  ASSERT_TRUE(waitFor([&] {
    const HomePagePcState s = state();
    return s.structureVisible && s.stuffStructureState.rootStruct;
  }));
  // 林晓雨's chat from the list, as a click on her row opens it.
  ConversationPtr lin;
  ASSERT_TRUE(waitFor([&] {
    for (const ConversationPtr& c : ConversationListDataManager::instance().conversationList)
      if (c->id == QLatin1String("lin.xiaoyu@zorvi.local"))
        lin = c;
    return lin != nullptr;
  }));
  home()->dispatch(HomePagePcActionCreator::openConversation(lin));
  QWidget* button = nullptr;
  ASSERT_TRUE(waitFor([&] {
    button = nav->findChild<QWidget*>(QStringLiteral("titleBarStructure"));
    return button && button->isVisible();
  }));
  // Her card comes to the title bar once the server answered for it.
  ASSERT_TRUE(waitFor([&] {
    const auto& card = state().topTitleBarState.cardInfo;
    return card && card->userId.value_or("") == "lin.xiaoyu";
  })) << "the title bar has no card of hers";
  testing_support::settle(50);
  click(button, button->rect().center());
  EXPECT_TRUE(waitFor([&] { return state().stuffStructureState.currentUser != nullptr; }))
      << "no one is selected in the tree";
  testing_support::settle(100);
  shoot("stuff-structure-from-chat.png");

  const StuffStructureState s = state().stuffStructureState;
  ASSERT_NE(s.currentUser, nullptr);
  EXPECT_EQ(s.currentUser->userid.value_or(""), "lin.xiaoyu");
  // The rows the tree shows, the open departments with their contents: the way down to her
  // department is open and she is drawn, marked, in it.
  auto* tree = nav->findChild<QTreeView*>("stuffStructureTree");
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->isVisible());
  QAbstractItemModel* model = tree->model();
  const QModelIndex root = model->index(0, 0);
  ASSERT_TRUE(root.data(StuffStructureModel::OpenRole).toBool());
  auto childNamed = [&](const QModelIndex& parent, const QString& name) {
    for (int r = 0; r < model->rowCount(parent); ++r)
      if (model->index(r, 0, parent).data().toString() == name)
        return model->index(r, 0, parent);
    return QModelIndex();
  };
  const QModelIndex company = childNamed(root, QStringLiteral("Zorvi"));
  ASSERT_TRUE(company.isValid());
  EXPECT_TRUE(company.data(StuffStructureModel::OpenRole).toBool());
  const QModelIndex product = childNamed(company, QStringLiteral("产品部"));
  ASSERT_TRUE(product.isValid());
  EXPECT_TRUE(product.data(StuffStructureModel::OpenRole).toBool());
  const QModelIndex person = childNamed(product, QStringLiteral("林晓雨"));
  ASSERT_TRUE(person.isValid());
  EXPECT_TRUE(person.data(StuffStructureModel::SelectedRole).toBool());
  EXPECT_TRUE(tree->isExpanded(product));
  EXPECT_TRUE(tree->viewport()->rect().intersects(tree->visualRect(person)));
  // Her card is beside the tree.
  auto* box = nav->findChild<QWidget*>("stuffStructureCardBox");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
}

}  // namespace
