// The organisation tab under the heavy user (100,000 users in 48 teams); one figure a
// line, each the median of --runs runs:
//   get_all_user_ms          the bare read of every stored user (the reference)
//   build_tree_ms            the tree built from the users read, alone
//   org_root_open_ms         from the panel's start to its tree painted with the root open
//                            (the read, the tree built, the rows; target 1000)
//   org_open_department_ms   a team of some 2,000 people opened by its arrow, to its rows
//                            painted
// Options: --scale S (default 1), --runs N (default 5), --cache DIR.
#include "heavy_user.h"

#include "manager/im_database_manager.h"
#include "manager/stuff_struct_manager.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/stuff_struct_info.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_component.h"
#include "page_pc/home_page_pc/stuff_structure_component/stuff_structure_model.h"
#include "utils/log.h"

#include "platform/async/test_support.h"
#include "platform/pages/page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using ObClock = std::chrono::steady_clock;

double obMs(ObClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double obMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct ObHost {
  StuffStructureState sst;
};

class ObHostView : public platform::pages::View<ObHost> {
 public:
  void build() override {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(slot("SLOT_STUFF_STRUCTURE_COMPONENT"));
  }
  void render(const ObHost&) override {}
};

bool obWait(const std::function<bool()>& ready) {
  const auto limit = ObClock::now() + std::chrono::seconds(60);
  while (!ready() && ObClock::now() < limit)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return ready();
}

void obClick(QWidget* w, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

}  // namespace

int main(int argc, char** argv) {
  const heavy_user::BenchOptions options = heavy_user::benchOptions(argc, argv, 5);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  char name[] = "bench_chat_orgtree";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  Log::setLogLevel(800);
  QTemporaryDir home;
  const auto summary = heavy_user::openForBench(options, home.path().toStdString());
  (void)summary;

  std::vector<double> bare, build, rootOpen, department;
  std::size_t users = 0;
  int held = 0;
  for (int r = 0; r < options.runs; ++r) {
    const auto t0 = ObClock::now();
    std::vector<UserInfoDbEntity> all =
        platform::async::testing::wait(IMDbManager::instance().getAllUser());
    bare.push_back(obMs(ObClock::now() - t0));
    users = all.size();
    const auto t1 = ObClock::now();
    auto tree = StuffStructManager::buildTree(std::move(all));
    build.push_back(obMs(ObClock::now() - t1));
  }
  auto page = std::make_shared<platform::pages::Page<ObHost>>();
  page->initState = [](const QVariantMap&) {
    ObHost h;
    h.sst.shown = true;  // the panel builds its tree as it starts
    return h;
  };
  page->addSlot<StuffStructureState>("SLOT_STUFF_STRUCTURE_COMPONENT",
                                     StuffStructureComponent::create(),
                                     {[](const ObHost& h) { return h.sst; },
                                      [](ObHost& h, const StuffStructureState& s) { h.sst = s; }});
  page->view = platform::pages::viewOf<ObHost, ObHostView>();
  for (int r = 0; r < options.runs; ++r) {
    const auto t0 = ObClock::now();
    std::unique_ptr<QWidget> view(page->build());
    view->resize(1000, 800);
    view->show();
    auto* tree = view->findChild<QTreeView*>("stuffStructureTree");
    auto* model = static_cast<StuffStructureModel*>(tree->model());
    if (!obWait(
            [&] { return model->rowCount() == 1 && model->rowCount(model->index(0, 0)) > 0; })) {
      std::printf("org_root_open_failed\n");
      return 1;
    }
    tree->viewport()->grab();
    rootOpen.push_back(obMs(ObClock::now() - t0));

    // Down to a team of people: the company's node, its first department, that one's first team.
    QModelIndex node = model->index(0, 0, model->index(0, 0));
    for (int level = 0; level < 3 && node.isValid(); ++level) {
      tree->scrollTo(node);
      const QRect row = tree->visualRect(node);
      const auto t1 = ObClock::now();
      obClick(tree->viewport(), StuffStructureRowGeometry::arrow(
                                    row, node.data(StuffStructureModel::DepthRole).toInt())
                                    .center());
      if (!obWait([&] { return model->rowCount(node) > 0; })) {
        std::printf("org_open_department_failed\n");
        return 1;
      }
      tree->viewport()->grab();
      if (level == 2)
        department.push_back(obMs(ObClock::now() - t1));
      node = model->index(0, 0, node);
    }
    held = model->heldRows();
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::printf("users %zu\n", users);
  std::printf("get_all_user_ms %.1f\n", obMedian(bare));
  std::printf("build_tree_ms %.1f\n", obMedian(build));
  std::printf("org_root_open_ms %.1f\n", obMedian(rootOpen));
  std::printf("org_open_department_ms %.1f\n", obMedian(department));
  std::printf("org_rows_held %d\n", held);
  return 0;
}
