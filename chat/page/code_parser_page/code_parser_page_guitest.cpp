// The code page over the message store: an unknown id keeps the code it was
// given, a message's extension "Code" wins over its content, an empty "Code"
// shows the content, and extension data that is not JSON keeps the argument.
#include "page/code_parser_page/code_parser_page.h"

#include "module/message_list/processors/code_processor.h"
#include "testing/qt_test_support.h"
#include "testing/store_fixture.h"
#include "testing/widget_app.h"

#include <QPlainTextEdit>

namespace {

class CodeParserPageTest : public store_test::StoreTest {
 public:
  static void SetUpTestSuite() { testing_support::widgetApp(); }

 protected:
  QString shown(const QVariantMap& args) {
    auto page = CodeParserPage::create();
    std::unique_ptr<QWidget> view(page->build(args));
    view->show();
    auto* text = view->findChild<QPlainTextEdit*>("codeParserText");
    EXPECT_NE(text, nullptr);
    // The store answers in the order asked: once this read is back, the page's is too.
    try {
      platform::async::testing::wait(
          CodeMessageProcessor::storedSourceCode(args.value("msgId").toString().toStdString()));
    } catch (const std::exception&) {
    }
    testing_support::settle(5);
    EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(text->isReadOnly());
    return text->toPlainText();
  }
};

TEST_F(CodeParserPageTest, TheCodeShownAsTable) {
  struct Case {
    const char* id;
    const char* content;
    const char* extend;
    const char* expected;
  };
  const Case stored[] = {
      {"c1", "int a;", R"({"Code":"x"})", "x"},
      {"c2", "int b;", R"({"Code":""})", "int b;"},
      {"c3", "int c;", "", "int c;"},
      {"c4", "int d;", "not json", "argument"},
  };
  for (const Case& c : stored) {
    ZVMessageModel m = store_test::receivedMessage(c.id, "peer@d1", store_test::kMe, 1700000000000);
    m.content = c.content;
    m.extendInfo = c.extend;
    platform::async::testing::wait(db().insertChatMessage(m, true));
  }
  for (const Case& c : stored)
    EXPECT_EQ(shown({{"msgId", c.id}, {"code", "argument"}}), c.expected) << c.id;
  EXPECT_EQ(shown({{"msgId", "unknown"}, {"code", "kept\n  as given"}}), "kept\n  as given");
  EXPECT_EQ(shown({}), "");
}

}  // namespace
