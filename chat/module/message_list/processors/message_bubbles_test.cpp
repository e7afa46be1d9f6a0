// What the file and video bubbles show of a row: the marks and bars of a file
// in each state, the video's size and mark, and the video's progress steps.
#include "module/message_list/processors/file_processor.h"
#include "module/message_list/processors/video_processor.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

std::shared_ptr<DialogueProvider> mbtFileRow(const std::string& extend,
                                             std::int64_t status = 2,
                                             double download = 0) {
  auto r = std::make_shared<DialogueProvider>();
  r->msgid = "f1";
  r->type = 5;
  r->status = status;
  r->extendInfo = extend;
  r->downloadProgress = download;
  return r;
}

TEST(FileBubble, MarksAndBarsFollowTheRow) {
  const std::string fresh = R"({"FileName":"a.pdf","FileSize":"1.00M","HttpUrl":"https://h/f"})";
  const std::string local =
      R"({"FileName":"a.pdf","FileSize":"1.00M","LocalFilePath":"/tmp/x/a.pdf"})";
  struct Case {
    const char* name;
    std::string extend;
    std::int64_t status;
    double download;
    bool unknownSize;
    bool mark, upload, downloadBar, indeterminate;
  };
  const std::vector<Case> cases = {
      {"not downloaded", fresh, 2, 0, false, true, false, false, false},
      {"downloading", fresh, 2, 40, false, false, false, true, false},
      {"downloading, size unknown", fresh, 2, 0, true, false, false, true, true},
      {"downloaded", local, 2, 100, false, false, false, false, false},
      {"local path, progress lost on reload", local, 2, 0, false, false, false, false, false},
      {"sending", fresh, 1, 0, false, true, true, false, false},
      {"sent and failed bits are not sending", fresh, 3, 0, false, true, false, false, false},
      {"failed", fresh, 0, 0, false, true, false, false, false},
      {"malformed description", "{\"FileName\":", 2, 0, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = mbtFileRow(c.extend, c.status, c.download);
    row->downloadIndeterminate = c.unknownSize;
    row->progress = 30;
    const auto k = FileMessageProcessor::marksOf(*row);
    EXPECT_EQ(k.notDownloaded, c.mark);
    EXPECT_EQ(k.uploadBar, c.upload);
    EXPECT_EQ(k.downloadBar, c.downloadBar);
    EXPECT_EQ(k.indeterminate, c.indeterminate);
    if (k.downloadBar && !k.indeterminate) {
      EXPECT_DOUBLE_EQ(k.download, c.download / 100);
    }
    if (k.uploadBar) {
      EXPECT_DOUBLE_EQ(k.upload, 0.3);
    }
    EXPECT_EQ(FileMessageProcessor::isDownloading(*row),
              c.unknownSize || (c.download > 0 && c.download < 100));
  }
  // Another type with a sending status shows no upload bar.
  auto other = mbtFileRow(fresh, 1);
  other->type = 1;
  EXPECT_FALSE(FileMessageProcessor::marksOf(*other).uploadBar);
}

TEST(FileBubble, DescriptionComesFromExtendInfoElseContent) {
  auto row = mbtFileRow("");
  row->content = R"({"FileName":"from-content.txt","FILEMD5":"AB"})";
  EXPECT_EQ(FileMessageProcessor::fileModelOf(*row).fileName.value_or(""), "from-content.txt");
  row->extendInfo = R"({"FileName":"from-extend.txt"})";
  EXPECT_EQ(FileMessageProcessor::fileModelOf(*row).fileName.value_or(""), "from-extend.txt");
  for (const char* bad : {"not json", "[1,2]", "\"text\"", "{\"FileName\":"}) {
    SCOPED_TRACE(bad);
    row->extendInfo = bad;
    EXPECT_FALSE(FileMessageProcessor::fileModelOf(*row).fileName.has_value());
  }
}

TEST(FileBubble, ExtensionIsAfterTheLastDot) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"report.pdf", "pdf"}, {"a.tar.gz", "gz"}, {"README", "README"}, {"x.", ""}, {"", ""}};
  for (const auto& [name, ext] : cases)
    EXPECT_EQ(FileMessageProcessor::extensionOf(name), ext) << name.toStdString();
}

TEST(VideoBubble, SizeFromWidthAndHeight) {
  struct Case {
    std::optional<std::string> w, h;
    std::optional<QSizeF> size;
  };
  const std::vector<Case> cases = {
      {"640", "480", QSizeF(200.0 * 640 / 480, 200)},
      {"1080", "1920", QSizeF(112.5, 200)},
      {"0", "480", QSizeF(150, 200)},
      {"640", "0", QSizeF(150, 200)},
      {"abc", "480", std::nullopt},
      {"64.5", "480", std::nullopt},
      {std::nullopt, "480", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w.value_or("(none)") + " x " + c.h.value_or("(none)"));
    MessageVideoModel m;
    m.width = c.w;
    m.height = c.h;
    const auto s = VideoMessageProcessor::thumbSize(m);
    ASSERT_EQ(s.has_value(), c.size.has_value());
    if (s) {
      EXPECT_NEAR(s->width(), c.size->width(), 0.005);
      EXPECT_DOUBLE_EQ(s->height(), c.size->height());
    }
  }
  MessageVideoModel m;
  m.width = "640";
  m.height = "480";
  EXPECT_NEAR(VideoMessageProcessor::thumbSize(m)->width(), 266.67, 0.005);
}

TEST(VideoBubble, MarkAndProgressSteps) {
  MessageVideoModel m;
  EXPECT_EQ(VideoMessageProcessor::markOf(m), VideoMessageProcessor::Mark::download);
  // 3 %, 5 %, 7 % of a video: only the last is more than 5 above the stored 0.
  int stored = 0;
  std::vector<int> shown;
  for (std::int64_t received : {3, 5, 7}) {
    if (auto step = VideoMessageProcessor::progressStep(stored, received, 100))
      stored = *step;
    shown.push_back(stored);
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 0, 7}));
  m.progress = stored;
  EXPECT_EQ(VideoMessageProcessor::markOf(m), VideoMessageProcessor::Mark::percent);
  m.localVideoOutPath = "/tmp/v.mp4";
  EXPECT_EQ(VideoMessageProcessor::markOf(m), VideoMessageProcessor::Mark::play);
  // Halves round away from zero; an unknown size gives no step at all.
  EXPECT_EQ(VideoMessageProcessor::progressStep(0, 13, 200), 7);             // 6.5 %
  EXPECT_EQ(VideoMessageProcessor::progressStep(7, 24, 200), std::nullopt);  // 12 %: +5
  EXPECT_EQ(VideoMessageProcessor::progressStep(7, 25, 200), 13);            // 12.5 %: +6
  EXPECT_EQ(VideoMessageProcessor::progressStep(0, 50, 0), std::nullopt);
  EXPECT_EQ(VideoMessageProcessor::progressStep(0, 50, -1), std::nullopt);
}

}  // namespace

namespace {

TEST(FileBubble, DownloadProgressWithAndWithoutASize) {
  DialogueProvider row;
  struct Step {
    std::int64_t received, total;
    double progress;
    bool indeterminate;
  };
  // Each step starts from the row the one before left.
  const std::vector<Step> steps = {
      {0, 0, 0, true},         // no size yet: running, no percentage, no division
      {512, -1, 0, true},      // still none
      {250, 1000, 25, false},  // a size arrives
      {900, 0, 25, true},      // and goes again: the percentage stays as it was
      {2000, 1000, 100, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.received) + "/" + std::to_string(s.total));
    MessageFileDownload::applyProgress(row, s.received, s.total);
    EXPECT_DOUBLE_EQ(row.downloadProgress, s.progress);
    EXPECT_EQ(row.downloadIndeterminate, s.indeterminate);
  }
}

}  // namespace
