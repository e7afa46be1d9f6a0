// File, video and code rows in the painted cell (sizes, which rows keep a
// bubble, a screenshot of each state) and the code dialog's content.
#include "module/message_list/message_list_view.h"
#include "module/message_list/processors/code_parser.h"
#include "module/message_list/processors/code_processor.h"

#include "suite_test_path.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>

namespace {

DialoguePtr mbgRow(const std::string& id, std::int64_t type, std::int64_t direction) {
  auto r = std::make_shared<DialogueProvider>();
  r->msgid = id;
  r->type = type;
  r->direction = direction;
  r->name = std::string("Bob");
  r->lastUpdateTime = 0;
  return r;
}

DialoguePtr mbgVideo(const std::string& id,
                     const char* w,
                     const char* h,
                     std::int64_t progress,
                     const char* local) {
  auto r = mbgRow(id, 32, 0);
  MessageVideoModel m;
  m.width = std::string(w);
  m.height = std::string(h);
  m.fileName = std::string("clip.mp4");
  m.progress = progress;
  if (*local)
    m.localVideoOutPath = std::string(local);
  r->videoModel = m;
  r->content = std::string("{\"raw\":\"video\"}");
  return r;
}

DialoguePtr mbgFile(const std::string& id,
                    std::int64_t direction,
                    double progress,
                    const char* local,
                    std::int64_t status = 2) {
  auto r = mbgRow(id, 5, direction);
  Json j = {{"FileName", "quarterly report with a long name 2026.pdf"},
            {"FileSize", "1.20M"},
            {"FILEMD5", "ab"},
            {"HttpUrl", "https://files/x"}};
  if (*local)
    j["LocalFilePath"] = local;
  r->extendInfo = j.dump();
  r->downloadProgress = progress;
  r->status = status;
  r->progress = 45;
  return r;
}

TEST(MessageBubblesGui, CellSizesOfFileVideoAndCodeRows) {
  testing_support::widgetApp();
  MessageCellDelegate d;
  struct Case {
    const char* name;
    DialoguePtr row;
    QSize bubble;
    bool bare;
  };
  auto code = mbgRow("c", 64, 1);
  code->content = std::string("int main() {\n  return 0;\n}");
  const std::vector<Case> cases = {
      {"file: at most 300 wide", mbgFile("f", 0, 0, ""), QSize(300, 86), false},
      {"video 640x480", mbgVideo("v1", "640", "480", 0, ""), QSize(267, 200), true},
      {"video without a height ratio", mbgVideo("v2", "0", "480", 0, ""), QSize(150, 200), true},
      {"code card", code, QSize(270, 68), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageCellLayout L = d.layout(*c.row, 700);
    EXPECT_EQ(L.bubble.size(), c.bubble);
    EXPECT_EQ(L.bare, c.bare);
  }
  // A video whose size is not a whole number falls back to its raw content as text.
  const MessageCellLayout raw = d.layout(*mbgVideo("v3", "abc", "480", 0, ""), 700);
  EXPECT_FALSE(raw.bare);
  EXPECT_NE(raw.bubble.size(), QSize(150, 200));
}

// A code message holds the JSON object {"Code": source} in its content and its
// extension (as the composer sends it and other clients do): its card shows
// the source, exactly as a row holding the bare source would.
TEST(MessageBubblesGui, TheCodeCardShowsTheSourceNotItsJsonBody) {
  testing_support::widgetApp();
  const std::string source = "int a = 1;\nreturn a;\nthird line";
  const std::string body = Json{{"Code", source}}.dump();
  struct Case {
    const char* name;
    std::string content, extendInfo;
    bool likeTheSource;
  };
  const std::vector<Case> cases = {
      {"sent or received: both hold the body", body, body, true},
      {"an empty Code in the extension shows the content", source, R"({"Code":""})", true},
      {"extension data that is not JSON shows the content", source, "{not json", true},
      {"a body in the content alone is only text", body, "", false},
  };
  const auto paint = [](const std::string& content, const std::string& extendInfo) {
    QListView list;
    auto* model = new MessageRowModel(&list);
    list.setModel(model);
    list.setItemDelegate(new MessageCellDelegate(&list));
    auto row = mbgRow("c", 64, 1);
    row->content = content;
    row->extendInfo = extendInfo;
    model->setRows({row});
    list.resize(480, 120);
    list.show();
    return list.viewport()->grab().toImage();
  };
  const QImage bare = paint(source, "");
  ASSERT_NE(bare, paint(body, "")) << "the source and its JSON body paint alike";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paint(c.content, c.extendInfo) == bare, c.likeTheSource);
    EXPECT_EQ(CodeMessageProcessor::codeOf(QString::fromStdString(c.content), c.extendInfo) ==
                  QString::fromStdString(source),
              c.likeTheSource);
  }
}

TEST(MessageBubblesGui, ScreenshotOfEachState) {
  testing_support::widgetApp();
  QListView list;
  auto* model = new MessageRowModel(&list);
  auto* delegate = new MessageCellDelegate(&list);
  list.setModel(model);
  list.setItemDelegate(delegate);
  auto code = mbgRow("c", 64, 1);
  code->content = std::string("for (var i = 0; i < 3; i++) {\n  print(i);\n}\n");
  auto indeterminate = mbgFile("f3", 0, 0, "");
  indeterminate->downloadIndeterminate = true;
  model->setRows({mbgFile("f1", 0, 0, ""), mbgFile("f2", 0, 40, ""), indeterminate,
                  mbgFile("f4", 1, 100, "/tmp/x.pdf", 1), mbgVideo("v1", "640", "480", 0, ""),
                  mbgVideo("v2", "480", "640", 7, ""),
                  mbgVideo("v3", "640", "360", 100, "/tmp/v.mp4"), code});
  list.resize(720, 1500);
  list.show();
  const QImage shot = list.grab().toImage();
  const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  ASSERT_TRUE(shot.save(dir + "/message_bubbles.png"));
  // The not-downloaded mark is dark over the file icon; the download bar
  // is drawn in the primary colour under a downloading file.
  const MessageCellLayout L = delegate->layout(*model->at(0), 720);
  const QRect icon(L.text.right() + 1 - 42, L.text.top() + 4, 42, 42);
  const QColor c = shot.pixelColor(icon.topLeft() + QPoint(3, 3));
  EXPECT_LT(c.lightness(), 90);
}

TEST(MessageBubblesGui, CodeDialogShowsTheHighlightedCodeReadOnly) {
  testing_support::widgetApp();
  const QString code = QStringLiteral("if (a) return \"s\"; // end\nx");
  const HighlightedCode text = CodeMessageProcessor::_getHightLightText(code);
  std::unique_ptr<QWidget> panel(CodeMessageProcessor::_getSendCodePageView(text, nullptr));
  auto* edit = panel->findChild<QTextEdit*>(QStringLiteral("codeDialogText"));
  ASSERT_TRUE(edit);
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_TRUE(edit->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(edit->toPlainText(), code);
  EXPECT_TRUE(panel->findChild<QPushButton*>(QStringLiteral("codeDialogClose")));
  // Colours per character, as the spans gave them.
  auto colourAt = [&](int pos) {
    QTextCursor cur(edit->document());
    cur.setPosition(pos + 1);
    return cur.charFormat().foreground().color().rgba();
  };
  struct Expect {
    int pos;
    QRgb colour;
    bool bold;
  };
  const std::vector<Expect> expected = {
      {0, 0xFF009999, true},    // "if"
      {4, 0xFFFFFFFF, false},   // "a"
      {7, 0xFF009999, true},    // "return"
      {14, 0xFFFF9900, false},  // "\"s\""
      {19, 0xFF9D9D8D, false},  // "// end"
      {int(code.size()) - 1, 0xFFFFFFFF, false},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.pos);
    EXPECT_EQ(colourAt(e.pos), e.colour);
    QTextCursor cur(edit->document());
    cur.setPosition(e.pos + 1);
    EXPECT_EQ(cur.charFormat().fontWeight() >= 700, e.bold);
  }
  panel->resize(800, 500);
  panel->show();
  const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  EXPECT_TRUE(panel->grab().save(dir + "/code_dialog.png"));
}

}  // namespace
