// Timed driver: pastes two text entries of 10,000 characters each (emoticon
// tokens and line breaks in them) into the composer and prints the time from
// the entries to the converted document, then the time of the same characters
// put into a bare QTextEdit. One figure a line, medians of several runs.
//
//   QT_QPA_PLATFORM=offscreen bench_composer_paste [runs]
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"
#include "testing/qt_test_support.h"
#include "utils/emotion/emotion_util.h"
#include "utils/rich_editor_markers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct BenchHost {
  PcBottomEditorComponentState editor;
};

// 10,000 characters: words, a line break every 80 and a known emoticon token
// every 200.
QString benchEntry() {
  const QString token = QChar(RichEditorMarkers::emotionStartFlag) + QString("zx") +
                        QChar(RichEditorMarkers::emotionSeparator) + QString("[微笑]") +
                        QChar(RichEditorMarkers::emotionEndFlag);
  QString out;
  int i = 0;
  while (out.size() < 10000) {
    if (i % 200 == 199)
      out += token;
    else if (i % 80 == 79)
      out += QLatin1Char('\n');
    else
      out += QChar(u'a' + i % 26);
    ++i;
  }
  out.truncate(10000);
  return out;
}

double benchMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  testing_support::wait(EmotionUtil::getDefaultEmotion());

  auto page = std::make_shared<platform::pages::Page<BenchHost>>();
  page->initState = [](const QVariantMap&) { return BenchHost{}; };
  page->addSlot<PcBottomEditorComponentState>(
      "editor", PcBottomEditorComponent::create(),
      {[](const BenchHost& h) { return h.editor; },
       [](BenchHost& h, const PcBottomEditorComponentState& e) { h.editor = e; }});
  struct HostView : platform::pages::View<BenchHost> {
    void build() override { (new QVBoxLayout(this))->addWidget(slot("editor")); }
    void render(const BenchHost&) override {}
  };
  page->view = platform::pages::viewOf<BenchHost, HostView>();
  std::unique_ptr<QWidget> widget(page->build());
  widget->resize(700, 300);
  widget->show();
  auto* view = static_cast<platform::pages::View<BenchHost>*>(widget.get());

  const QString entry = benchEntry();
  const QVariantList entries{QVariantMap{{"type", "text"}, {"value", entry}},
                             QVariantMap{{"type", "text"}, {"value", entry}}};
  std::vector<double> paste, bare;
  int objects = 0;
  for (int r = 0; r < runs; ++r) {
    auto c = view->context().state().editor.quillController;
    c->clear();
    QElapsedTimer t;
    t.start();
    view->dispatch(PcBottomEditorComponentActionCreator::onPasteImageFromClipboard(entries));
    paste.push_back(t.nsecsElapsed() / 1e6);
    objects = static_cast<int>(c->plainText().count(QChar(0xFFFC)));

    QTextEdit plain;
    plain.resize(700, 300);
    plain.show();
    t.restart();
    plain.insertPlainText(entry + entry);
    bare.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("composer_paste_20000_chars_ms %.2f\n", benchMedian(paste));
  std::printf("bare_qtextedit_insert_20000_chars_ms %.2f\n", benchMedian(bare));
  std::printf("emoticons_converted %d\n", objects);
  std::printf("target_ms 100\n");
  return 0;
}
