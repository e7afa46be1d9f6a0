#include "page_pc/send_code_page_page/send_code_page_page.h"

#include "generated/l10n.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/common_dialog.h"
#include "utils/event_bus.h"
#include "utils/toast_utils.h"

#include "platform/navigator/navigator.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace {

using ScpState = SendCodePageState;
using ScpCtx = platform::pages::Context<SendCodePageState>;

// Closes the route that shows `content` (the panel or its alert).
void scpClose(QWidget* content) {
  if (!content)
    return;
  if (auto* nav = platform::navigator::Navigator::of(content))
    nav->popRoute(content);
}

class SendCodePageView : public platform::pages::View<SendCodePageState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("sendCodePanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#sendCodePanel{background:#F2F2F2;border-radius:5px}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("发送代码片段"), this);
    title->setObjectName(QStringLiteral("sendCodeTitle"));
    title->setAlignment(Qt::AlignHCenter);
    title->setStyleSheet(QStringLiteral("font-size:15px;color:#333333"));
    column->addWidget(title);
    field_ = new QPlainTextEdit(this);
    field_->setObjectName(QStringLiteral("sendCodeField"));
    field_->setFrameShape(QFrame::NoFrame);
    field_->setPlaceholderText(QStringLiteral("请输入代码片段"));
    field_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:white;font-size:14px}"));
    column->addWidget(field_, 1);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:#DDDDDD"));
    column->addWidget(divider);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 16, 0);
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("sendCodeCancel"));
    cancel->setStyleSheet(QStringLiteral(
        "QPushButton{color:#888888;border:1px solid #BBBBBB;border-radius:3px;padding:4px 16px}"));
    auto* send = new QPushButton(QStringLiteral("发送"), this);
    send->setObjectName(QStringLiteral("sendCodeSend"));
    send->setStyleSheet(
        QStringLiteral("QPushButton{color:white;background:%1;border:none;border-radius:3px;"
                       "padding:5px 17px}")
            .arg(ZVColors::getPrimaryColor(false).name()));
    row->addWidget(cancel);
    row->addWidget(send);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, [this] { scpClose(this); });
    connect(send, &QPushButton::clicked, this, [this] { sendCode(); });
  }

  void render(const SendCodePageState& s) override {
    if (s.codeController && field_->document() != s.codeController.get())
      field_->setDocument(s.codeController.get());
  }

  QPlainTextEdit* field() const { return field_; }
  // Room for a snippet of some lines; the dialog route centres the panel by it.
  QSize sizeHint() const override { return {480, 320}; }

 private:
  void sendCode() {
    const QString text = field_->toPlainText();
    if (text.isEmpty()) {
      ToastUtils::show(QStringLiteral("发送内容不能为空"));
      return;
    }
    if (text.size() <= SendCodePagePage::kMaxCodeLength) {
      PcBottomEditorComponent::broadcast(
          PcBottomEditorComponentActionCreator::sendSourceCode(text));
      scpClose(this);
      return;
    }
    auto* cancel = new QPushButton(S::current().common_cancel());
    auto* ok = new QPushButton(S::current().common_ok());
    QWidget* alert = CommonDialog::showCommonDialog(
        QStringLiteral("提示"), QStringLiteral("输入的文本过长，将转化为文件发送!"), {cancel, ok});
    alert->setObjectName(QStringLiteral("sendCodeTooLong"));
    cancel->setObjectName(QStringLiteral("sendCodeTooLongCancel"));
    ok->setObjectName(QStringLiteral("sendCodeTooLongOk"));
    QPointer<QWidget> alertGuard(alert);
    QPointer<SendCodePageView> self(this);
    connect(cancel, &QPushButton::clicked, alert, [alertGuard] { scpClose(alertGuard); });
    connect(ok, &QPushButton::clicked, alert, [alertGuard, self, text] {
      EventBus::instance().commit(QStringLiteral("send_text_with_file"), text);
      scpClose(alertGuard);
      scpClose(self);
    });
    platform::async::spawn(showAppDialog(this, alert));
  }

  QPlainTextEdit* field_ = nullptr;
};

void scpStart(const platform::pages::Action&, const ScpCtx& ctx) {
  auto* view = qobject_cast<QWidget*>(ctx.widget());
  QPlainTextEdit* field =
      view ? view->findChild<QPlainTextEdit*>(QStringLiteral("sendCodeField")) : nullptr;
  const ScpState s = ctx.state();
  if (!field || !s.codeController)
    return;
  s.codeController->setPlainText(s.initialContent);
  QTextCursor caret(s.codeController.get());
  caret.movePosition(QTextCursor::End);
  field->setTextCursor(caret);
  // The panel is built before its route shows it: the focus is taken once shown.
  QPointer<QPlainTextEdit> guard(field);
  QTimer::singleShot(0, field, [guard] {
    if (guard)
      guard->setFocus(Qt::OtherFocusReason);
  });
}

}  // namespace

std::shared_ptr<platform::pages::Page<SendCodePageState>> SendCodePagePage::create() {
  auto page = std::make_shared<platform::pages::Page<SendCodePageState>>();
  page->initState = [](const QVariantMap& args) {
    ScpState s;
    s.initialContent = args.value(QStringLiteral("content")).toString();
    auto doc = std::make_shared<QTextDocument>();
    // A plain-text field's own layout, so the document can back the field.
    doc->setDocumentLayout(new QPlainTextDocumentLayout(doc.get()));
    s.codeController = std::move(doc);
    return s;
  };
  page->reducers.on(SendCodePageAction::action,
                    [](const ScpState& s, const platform::pages::Action&) { return s; });
  page->effects.on(platform::pages::Lifecycle::initState, scpStart);
  page->view = platform::pages::viewOf<ScpState, SendCodePageView>();
  return page;
}

void SendCodePagePage::open(QWidget* context, const QString& content) {
  QWidget* panel = RouteConfig::buildPage(QString::fromLatin1(kRoute),
                                          QVariantMap{{QStringLiteral("content"), content}});
  if (panel)
    platform::async::spawn(showAppDialog(context, panel));
}

void registerSendCodePage() {
  RouteConfig::attach(QString::fromLatin1(SendCodePagePage::kRoute), SendCodePagePage::create());
}
