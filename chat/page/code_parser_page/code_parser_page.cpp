#include "page/code_parser_page/code_parser_page.h"

#include "generated/l10n.h"
#include "module/message_list/processors/code_processor.h"
#include "routers_config/route_config.h"
#include "utils/log.h"
#include "views/common_appbar.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using CppCtx = platform::pages::Context<CodeParserState>;

namespace {

QCoro::Task<void> cppStart(const Action&, CppCtx ctx) {
  const std::string id = ctx.state().msgId.toStdString();
  std::optional<QString> code;
  try {
    QCoro::Task<std::optional<QString>> read = CodeMessageProcessor::storedSourceCode(id);
    code = co_await std::move(read);
  } catch (const std::exception& e) {
    // Extension data that is not JSON: the page keeps the code it was given.
    Log::w(QStringLiteral("codeParserPage: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  if (code)
    ctx.dispatch(CodeParserActionCreator::updateCode(*code));
}

class CppView : public platform::pages::View<CodeParserState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("codeParserPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(getCommonAppBar(this, S::current().code_parser()));
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("codeParserText"));
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setStyleSheet(QStringLiteral(
        "QPlainTextEdit{color:#212121;font-size:16pt;padding:16px;background:white}"));
    column->addWidget(text_, 1);
  }
  void render(const CodeParserState& s) override {
    if (text_->toPlainText() == s.code)
      return;
    text_->setPlainText(s.code);
    // Line height 1.6.
    QTextCursor all(text_->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat f;
    f.setLineHeight(160, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(f);
  }

 private:
  QPlainTextEdit* text_ = nullptr;
};

}  // namespace

Action CodeParserActionCreator::action() {
  return makeAction(CodeParserAction::action);
}
Action CodeParserActionCreator::updateCode(QString code) {
  return makeAction(CodeParserAction::updateCode, std::move(code));
}

std::shared_ptr<platform::pages::Page<CodeParserState>> CodeParserPage::create() {
  auto page = std::make_shared<platform::pages::Page<CodeParserState>>();
  page->initState = [](const QVariantMap& args) {
    CodeParserState s;
    s.msgId = args.value(QStringLiteral("msgId")).toString();
    s.code = args.value(QStringLiteral("code")).toString();
    return s;
  };
  page->reducers
      .on(CodeParserAction::action,
          [](const CodeParserState& s, const Action&) { return s.clone(); })
      .on(CodeParserAction::updateCode, [](const CodeParserState& s, const Action& a) {
        CodeParserState n = s.clone();
        n.code = a.as<QString>();
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, cppStart);
  page->view = platform::pages::viewOf<CodeParserState, CppView>();
  return page;
}

void registerCodeParserPage() {
  RouteConfig::attach(QString::fromLatin1(CodeParserPage::kRoute), CodeParserPage::create());
}
