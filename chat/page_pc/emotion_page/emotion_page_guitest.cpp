// The emoticon panel over a registry of made-up packages: where it opens,
// what a tap reports per package, its page dots, tab pages, paging by wheel,
// and the pop-up page opening on the package shown last.
#include "page_pc/emotion_page/emotion_page.h"

#include "testing/qt_test_support.h"
#include "testing/temp_preferences.h"
#include "utils/emotion/emotion_util.h"
#include "views/scroll_detector.h"

#include "platform/async/clock.h"

#include "suite_test_path.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>

namespace {

using platform::pages::Action;
namespace EpA = EmotionManagerAction;

std::shared_ptr<EmotionMap> epPackage(const QString& id,
                                      int count,
                                      int columns,
                                      int rows,
                                      int showAll = 0) {
  auto p = std::make_shared<EmotionMap>();
  p->pkgId = id;
  p->name = id;
  p->showAll = showAll;
  for (int i = 0; i < count; ++i) {
    auto e = std::make_shared<EmotionEntity>();
    e->shortcut = QStringLiteral("[%1-%2]").arg(id).arg(i);
    // The shipped pictures, so the panel shows something to look at.
    e->fileFixed =
        QStringLiteral("assets/emotion/emotions/e%1_s.png").arg(i % 8, 2, 10, QChar('0'));
    e->isSmall = showAll == 1;
    p->putEntity(e->shortcut, e);
  }
  p->columns = columns;
  p->rows = rows;
  return p;
}

struct EpHost {
  EmotionManagerState panel;
};

class EmotionPanelTest : public ::testing::Test {
 protected:
  platform::async::ManualClock clock;
  testing_support::TempPreferences prefs;
  std::vector<EmotionTap> taps;
  std::vector<QString> remembered;  // the packages broadcast as chosen
  std::unique_ptr<QWidget> root;
  std::shared_ptr<EmotionMap> fav, newDefault, def, extSmall, ext19, ext3, ext4;

  void SetUp() override {
    testing_support::widgetApp();
    platform::async::Clock::setCurrent(&clock);
    EmotionUtil::resetForTest();
    fav = epPackage("favorite", 2, 6, 3);
    newDefault = epPackage("NewBelmoIP", 18, 6, 3);
    def = epPackage("zx", 80, 10, 4, 1);
    extSmall = epPackage("yahoo", 5, 10, 4, 1);
    ext19 = epPackage("cats", 19, 6, 3);
    ext3 = epPackage("dogs", 3, 6, 3);
    ext4 = epPackage("birds", 6, 6, 3);
    EmotionUtil::favorEmotion = fav;
    EmotionUtil::defaultNewIPEmotion = newDefault;
    EmotionUtil::defaultEmotion = def;
  }
  void TearDown() override {
    root.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EmotionUtil::resetForTest();
    platform::async::Clock::setCurrent(nullptr);
  }

  void useExtensions(std::vector<std::shared_ptr<EmotionMap>> packages) {
    EmotionUtil::extEmotions.clear();
    for (auto& p : packages)
      EmotionUtil::extEmotions.emplace_back(p->pkgId, p);
  }
  // The panel in a host of its own that hears the taps and the broadcasts.
  void open(std::shared_ptr<EmotionMap> current = nullptr) {
    auto page = std::make_shared<platform::pages::Page<EpHost>>();
    page->initState = [current](const QVariantMap&) {
      EpHost h;
      h.panel.curEmotion = current;
      return h;
    };
    page->addSlot<EmotionManagerState>(
        "Emotion",
        EmotionManagerComponent::create(
            [this](QWidget*, const EmotionTap& t) { taps.push_back(t); },
            [this](const Action& a) {
              const auto& m = a.as<std::optional<EmotionMap>>();
              remembered.push_back(m ? m->pkgId : QString("none"));
            }),
        {[](const EpHost& h) { return h.panel; },
         [](EpHost& h, const EmotionManagerState& s) { h.panel = s; }});
    struct HostView : platform::pages::View<EpHost> {
      void build() override {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(slot("Emotion"));
      }
      void render(const EpHost&) override {}
    };
    page->view = platform::pages::viewOf<EpHost, HostView>();
    root.reset(page->build());
    root->resize(500, 300);
    root->show();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !st().gridViewList.empty(); }));
  }
  EmotionManagerState st() const {
    return static_cast<platform::pages::View<EpHost>*>(root.get())->context().state().panel;
  }
  void dispatch(const Action& a) {
    static_cast<platform::pages::View<EpHost>*>(root.get())->dispatch(a);
    QApplication::processEvents();
  }
  QString current() const { return st().curEmotion ? st().curEmotion->pkgId : QString("none"); }
  // The cells of the grid page on screen.
  std::vector<QWidget*> shownItems() const {
    auto* stack = root->findChild<QStackedWidget*>("emotionGrids");
    std::vector<QWidget*> out;
    if (!stack || !stack->currentWidget())
      return out;
    for (QWidget* w : stack->currentWidget()->findChildren<QWidget*>("emotionItem"))
      out.push_back(w);
    return out;
  }
  QStringList shownTabs() const {
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>("emotionTab"))
      if (w->isVisibleTo(root.get()))
        out << w->property("pkgId").toString();
    return out;
  }
  QWidget* tab(const QString& id) const {
    for (QWidget* w : root->findChildren<QWidget*>("emotionTab"))
      if (w->isVisibleTo(root.get()) && w->property("pkgId").toString() == id)
        return w;
    return nullptr;
  }
  void wheel(int steps) {
    QWidget* stack = root->findChild<QStackedWidget*>("emotionGrids");
    for (int i = 0; i < steps; ++i) {
      QWheelEvent e(QPointF(50, 50), stack->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(stack, &e);
    }
    QApplication::processEvents();
  }
};

TEST_F(EmotionPanelTest, OpensOnTheNewDefaultPackageAndEachPackageTapsItsOwnKind) {
  useExtensions({extSmall, ext19});
  open();
  // Favourites 1 page, new default 1, default 2, the small extension 1, the
  // big one 2: the new default's first page is grid page 1.
  EXPECT_EQ(st().gridViewList.size(), 7u);
  std::vector<int> keys;
  for (const auto& [k, p] : st().pageSizeKey)
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 4, 5, 7}));
  EXPECT_EQ(st().currentPage, 1);
  EXPECT_EQ(st().pageController->page(), 1);
  EXPECT_EQ(current(), "NewBelmoIP");
  EXPECT_EQ(remembered, std::vector<QString>{"NewBelmoIP"});
  EXPECT_EQ(shownTabs(), (QStringList{"favorite", "NewBelmoIP", "zx", "yahoo", "cats"}));

  struct Case {
    std::shared_ptr<EmotionMap> package;
    const char* kind;
    std::size_t cells;  // on its first page
  };
  const Case cases[] = {
      {fav, "favor_emotion_click", 2},  {newDefault, "big_emotion_click", 18},
      {def, "small_emotion_click", 40}, {extSmall, "small_emotion_click", 5},
      {ext19, "big_emotion_click", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package->pkgId.toStdString());
    taps.clear();
    if (current() != c.package->pkgId) {
      ASSERT_TRUE(tab(c.package->pkgId));
      QTest::mouseClick(tab(c.package->pkgId), Qt::LeftButton);
      QApplication::processEvents();
    }
    EXPECT_EQ(current(), c.package->pkgId);
    const auto cells = shownItems();
    ASSERT_EQ(cells.size(), c.cells);
    QTest::mouseClick(cells.front(), Qt::LeftButton);
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0].type, c.kind);
    EXPECT_EQ(taps[0].pkgId, c.package->pkgId);
    ASSERT_TRUE(taps[0].emotionEntity);
    EXPECT_EQ(taps[0].emotionEntity->shortcut, QString("[%1-0]").arg(c.package->pkgId));
  }
  const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  dispatch(EmotionManagerActionCreator::updateEmotion(def));
  EXPECT_TRUE(root->grab().save(dir + "/emoticon-panel.png"));
}

TEST_F(EmotionPanelTest, NineteenEmoticonsMakeTwoPagesWithTwoDots) {
  useExtensions({ext19});
  open(ext19);
  EXPECT_EQ(current(), "cats");
  // Favourites, new default, two of the default: the package starts at 4.
  EXPECT_EQ(st().currentPage, 4);
  auto* dots = root->findChild<QWidget*>("emotionDots");
  ASSERT_TRUE(dots);
  EXPECT_TRUE(dots->isVisible());
  EXPECT_EQ(shownItems().size(), 18u);
  // The second dot: the package's second page, holding the one left.
  const QSize hint = dots->sizeHint();
  QTest::mouseClick(dots, Qt::LeftButton, {}, QPoint(hint.width() - 8, hint.height() / 2));
  QApplication::processEvents();
  EXPECT_EQ(st().currentPage, 5);
  EXPECT_EQ(st().currentPosition, 1);
  EXPECT_EQ(shownItems().size(), 1u);
  // A package of one page shows no dots.
  QTest::mouseClick(tab("NewBelmoIP"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(current(), "NewBelmoIP");
  EXPECT_FALSE(dots->isVisible());
}

TEST_F(EmotionPanelTest, SixTabsAPageWithArrowsFromTheSeventhPackage) {
  struct Case {
    std::vector<std::shared_ptr<EmotionMap>> extensions;
    bool arrows;
  };
  const Case cases[] = {{{extSmall, ext19, ext3}, false}, {{extSmall, ext19, ext3, ext4}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extensions.size());
    useExtensions(c.extensions);
    remembered.clear();
    open();
    auto* previous = root->findChild<QWidget*>("emotionTabsPrevious");
    auto* next = root->findChild<QWidget*>("emotionTabsNext");
    ASSERT_TRUE(previous && next);
    EXPECT_EQ(previous->isVisible(), c.arrows);
    EXPECT_EQ(next->isVisible(), c.arrows);
    EXPECT_EQ(shownTabs().size(), 6u);
    if (!c.arrows)
      continue;
    // The first tab page: only forward.
    QTest::mouseClick(previous, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(st().currentTabPage, 0);
    QTest::mouseClick(next, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(st().currentTabPage, 1);
    EXPECT_EQ(shownTabs(), QStringList{"birds"});
    QTest::mouseClick(next, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(st().currentTabPage, 1);
    QTest::mouseClick(previous, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(st().currentTabPage, 0);
  }
}

TEST_F(EmotionPanelTest, TheWheelTurnsOnePageAGestureIntoTheNextPackageAndStopsAtTheEnd) {
  useExtensions({extSmall, ext19, ext3, ext4});
  open(ext3);
  // dogs is grid page 7 of 9 (favourites 1, new default 1, default 2,
  // yahoo 1, cats 2): the next page is the seventh package's, on tab page 1.
  EXPECT_EQ(st().currentPage, 7);
  remembered.clear();
  wheel(3);  // one burst
  EXPECT_EQ(st().currentPage, 8);
  EXPECT_EQ(current(), "birds");
  EXPECT_EQ(st().currentTabPage, 1);
  EXPECT_EQ(shownTabs(), QStringList{"birds"});
  // Paging changes the panel's package only; nothing is remembered.
  EXPECT_TRUE(remembered.empty());
  clock.advance(ScrollDetector::kIgnoreMs);
  wheel(1);
  EXPECT_EQ(st().currentPage, 8);
  // Back by the other direction, one page.
  clock.advance(ScrollDetector::kIgnoreMs);
  QWidget* stack = root->findChild<QStackedWidget*>("emotionGrids");
  QWheelEvent up(QPointF(50, 50), stack->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(stack, &up);
  QApplication::processEvents();
  EXPECT_EQ(st().currentPage, 7);
  EXPECT_EQ(current(), "dogs");
  EXPECT_EQ(st().currentTabPage, 0);
}

TEST_F(EmotionPanelTest, ThePopUpPageOpensOnTheRememberedPackage) {
  useExtensions({extSmall, ext19});
  // What the tool bar hands over is a copy of the package it kept.
  const EmotionMap kept = *ext19;
  std::unique_ptr<QWidget> page(
      EmotionPage::create()->build(QVariantMap{{"curEmotion", QVariant::fromValue(kept)}}));
  page->resize(500, 300);
  page->show();
  auto* stack = page->findChild<QStackedWidget*>("emotionGrids");
  ASSERT_TRUE(stack);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return stack->count() == 7; }));
  EXPECT_EQ(stack->currentIndex(), 5);
  QStringList current;
  for (QWidget* w : page->findChildren<QWidget*>("emotionItem"))
    if (w->isVisibleTo(page.get()))
      current << w->property("shortcut").toString();
  EXPECT_EQ(current.size(), 18);
  EXPECT_TRUE(current.contains("[cats-0]"));
  // Without a remembered package: the new default one.
  std::unique_ptr<QWidget> fresh(EmotionPage::create()->build({}));
  auto* freshStack = fresh->findChild<QStackedWidget*>("emotionGrids");
  ASSERT_TRUE(testing_support::pumpUntil([&] { return freshStack->count() == 7; }));
  EXPECT_EQ(freshStack->currentIndex(), 1);
}

}  // namespace
