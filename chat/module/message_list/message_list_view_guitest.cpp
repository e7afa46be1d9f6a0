// The message list view's layers over the rows: the flash of a located
// message on the app clock, the back-to-latest button of history-browsing
// mode, and the user's watermark in both themes.
#include "module/message_list/message_list_view.h"

#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "res/theme_manager.h"
#include "utils/event_bus.h"
#include "views/color_change_animation.h"
#include "widgets/water_mark_widget.h"

#include "platform/async/clock.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <limits>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantMap>

namespace {

DialoguePtr mlvRow(const std::string& id, std::int64_t time) {
  auto r = std::make_shared<DialogueProvider>();
  r->msgid = id;
  r->lastUpdateTime = time;
  r->direction = 0;
  r->type = 1;
  r->content = "text of " + id;
  r->name = std::string("Alice");
  return r;
}

class MessageListViewLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::widgetApp();
    platform::async::Clock::setCurrent(&clock_);
    ZorviBaseInfo::_instance().userName = QStringLiteral("alice");
  }
  void TearDown() override {
    host_.reset();
    platform::async::Clock::setCurrent(nullptr);
    ZorviBaseInfo::_instance().reset();
  }
  // A view in a page of the given theme.
  MessageListView& make(ThemeMode mode = ThemeMode::light) {
    host_ = std::make_unique<ThemeModeData>(mode);
    auto* layout = new QVBoxLayout(host_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new MessageListView();
    layout->addWidget(view_);
    view_->build();
    host_->resize(500, 400);
    host_->show();
    return *view_;
  }
  static MessageListComponentState rows(std::initializer_list<const char*> ids) {
    MessageListComponentState s;
    s.isMessagesLoaded = true;
    s.conversation = std::make_shared<Conversation>();
    std::int64_t t = 1000;
    for (const char* id : ids)
      s.messages.push_back(mlvRow(id, t++));
    return s;
  }
  // The colour at the left edge of a row's cell, where no bubble is drawn.
  QRgb cellEdge(int row) {
    QListView* list = view_->list();
    list->doItemsLayout();
    const QRect r = list->visualRect(view_->model()->index(row));
    const QImage shot = list->viewport()->grab().toImage();
    return shot.pixel(r.left() + 2, r.top() + 2);
  }

  platform::async::ManualClock clock_;
  std::unique_ptr<ThemeModeData> host_;
  MessageListView* view_ = nullptr;
};

TEST_F(MessageListViewLayers, ALocatedMessageFlashesGreyAndFadesInOneSecond) {
  MessageListView& v = make();
  MessageListComponentState s = rows({"m1", "m2", "m3"});
  v.render(s);
  const QRgb plain = cellEdge(0);
  ASSERT_EQ(cellEdge(1), plain);

  s.currentHistoryMsgId = QStringLiteral("m2");
  v.render(s);
  // Over the plain background the flash shows the grey at its start, half
  // of it half-way, none at the end; the other cells never change.
  auto over = [&](double t) {
    const QColor c = ColorChangeAnimation::lerp(QColor::fromRgba(ColorChangeAnimation::kBeginColor),
                                                Qt::transparent, t);
    const double a = c.alphaF();
    const QColor p = QColor::fromRgb(plain);
    return QColor::fromRgbF(c.redF() * a + p.redF() * (1 - a),
                            c.greenF() * a + p.greenF() * (1 - a),
                            c.blueF() * a + p.blueF() * (1 - a));
  };
  struct Step {
    std::int64_t advance;
    double t;
  };
  for (const Step& st : {Step{0, 0.0}, Step{500, 0.5}, Step{499, 0.999}, Step{1, 1.0}}) {
    SCOPED_TRACE(st.t);
    clock_.advance(st.advance);
    const QColor want = over(st.t);
    const QColor got = QColor::fromRgb(cellEdge(1));
    EXPECT_NEAR(got.red(), want.red(), 2);
    EXPECT_NEAR(got.green(), want.green(), 2);
    EXPECT_NEAR(got.blue(), want.blue(), 2);
    EXPECT_EQ(cellEdge(0), plain);
    EXPECT_EQ(cellEdge(2), plain);
  }
  EXPECT_EQ(cellEdge(1), plain);
  // Rendering the same located id again does not start it over; another id does.
  v.render(s);
  EXPECT_EQ(cellEdge(1), plain);
  s.currentHistoryMsgId = QStringLiteral("m3");
  v.render(s);
  EXPECT_EQ(QColor::fromRgb(cellEdge(2)).red(), 0xBF);
  EXPECT_EQ(cellEdge(1), plain);
  // Cleared: nothing flashes.
  s.currentHistoryMsgId.clear();
  v.render(s);
  EXPECT_EQ(cellEdge(2), plain);
}

TEST_F(MessageListViewLayers, RowsTakeTheHeightOfEachNewWidth) {
  MessageListView& v = make();
  MessageListComponentState s = rows({"m1", "m2", "m3", "m4", "m5", "m6"});
  // Long texts wrap into more lines as the list narrows.
  for (std::size_t i = 0; i < s.messages.size(); ++i) {
    std::string text;
    for (std::size_t w = 0; w < 12 + 10 * (i % 3); ++w)
      text += "wrapping words ";
    s.messages[i]->content = text;
    s.messages[i]->direction = i % 2 == 0 ? 0 : 1;
  }
  v.render(s);
  QListView* list = v.list();
  // The history pane or the member column opening, then closing again.
  for (int width : {900, 380, 640, 1200}) {
    SCOPED_TRACE(width);
    host_->resize(width, 400);
    QApplication::processEvents();
    QApplication::processEvents();
    const int cell = list->viewport()->width();
    int bottom = std::numeric_limits<int>::min();
    for (int i = 0; i < v.model()->rowCount(); ++i) {
      const QRect r = list->visualRect(v.model()->index(i));
      const int wanted = v.delegate()->layout(*v.model()->at(i), cell).height;
      EXPECT_EQ(r.height(), wanted) << "row " << i << " keeps an old height";
      if (i > 0) {
        EXPECT_EQ(r.top(), bottom + 1) << "row " << i << " overlaps or leaves a gap";
      }
      bottom = r.bottom();
    }
  }
}

TEST_F(MessageListViewLayers, TheBackToLatestButtonShowsOnlyInHistoryModeAndReloads) {
  MessageListView& v = make();
  MessageListComponentState s = rows({"m1", "m2"});
  v.render(s);
  EXPECT_FALSE(v.backToLatest()->isVisible());

  struct Case {
    std::int64_t unread;
    const char* text;
  };
  s.isMessageHistoryState = true;
  s.historyMessagesList = s.messages;
  for (const Case& c : {Case{0, "回到最新位置"}, Case{3, "收到3条新消息"}}) {
    s.unreadCount = c.unread;
    v.render(s);
    QPushButton* b = v.backToLatest();
    ASSERT_TRUE(b->isVisible());
    EXPECT_TRUE(b->text().endsWith(QString::fromUtf8(c.text))) << b->text().toStdString();
    // 10 from the right and bottom edges of the list.
    EXPECT_EQ(v.width() - b->geometry().right() - 1, 10);
    EXPECT_EQ(v.height() - b->geometry().bottom() - 1, 10);
  }

  std::vector<QVariantMap> asked;
  const auto h =
      EventBus::instance().addEvent(QStringLiteral("message_history_status"),
                                    [&](const QString&, const std::any& p, const std::any&) {
                                      if (const auto* m = std::any_cast<QVariantMap>(&p))
                                        asked.push_back(*m);
                                    });
  v.backToLatest()->click();
  EventBus::instance().removeEvent(QStringLiteral("message_history_status"), h);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].value(QStringLiteral("isHistoryStatus")), QVariant(false));
  EXPECT_EQ(asked[0].value(QStringLiteral("isReload")), QVariant(true));

  s.isMessageHistoryState = false;
  v.render(s);
  EXPECT_FALSE(v.backToLatest()->isVisible());
}

TEST_F(MessageListViewLayers, TheWatermarkShowsTheUserFaintlyInTheLightThemeOnly) {
  struct Case {
    ThemeMode mode;
    bool shows;
  };
  for (const Case& c : {Case{ThemeMode::light, true}, Case{ThemeMode::dark, false}}) {
    SCOPED_TRACE(c.shows);
    MessageListView& v = make(c.mode);
    v.render(rows({}));
    Watarmark* mark = v.watermark();
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->geometry(), v.list()->geometry());
    EXPECT_TRUE(mark->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Against the same view without it: the light theme darkens some pixels
    // a little, the dark theme none.
    const QImage with = v.grab().toImage();
    mark->hide();
    const QImage without = v.grab().toImage();
    mark->show();
    ASSERT_EQ(with.size(), without.size());
    int touched = 0, strongest = 0;
    for (int y = 0; y < with.height(); ++y)
      for (int x = 0; x < with.width(); ++x) {
        const int d = qGray(without.pixel(x, y)) - qGray(with.pixel(x, y));
        touched += d != 0;
        strongest = std::max(strongest, std::abs(d));
      }
    EXPECT_EQ(touched > 0, c.shows);
    EXPECT_LE(strongest, 12) << "the watermark is faint";
  }
  // Another user signs in: the text follows.
  ZorviBaseInfo::_instance().userName = QStringLiteral("bob");
  MessageListView& v = make();
  v.render(rows({}));
  const QImage bob = v.grab().toImage();
  ZorviBaseInfo::_instance().userName = QStringLiteral("alice");
  v.render(rows({}));
  EXPECT_NE(v.grab().toImage(), bob);
}

}  // namespace
