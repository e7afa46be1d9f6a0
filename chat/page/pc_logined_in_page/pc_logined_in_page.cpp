#include "page/pc_logined_in_page/pc_logined_in_page.h"

#include "page/account_common/account_page_support.h"
#include "routers_config/route_config.h"
#include "utils/jid_parse_util.h"
#include "views/common_appbar.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using platform::pages::Action;

namespace {

// The round send-file button: a document with an arrow, in grey.
class PliSendButton : public QPushButton {
 public:
  explicit PliSendButton(QWidget* parent) : QPushButton(parent) {
    setFixedSize(70, 70);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
    const QColor grey(0x8A8A8A);
    p.setPen(QPen(grey, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(24, 20, 22, 30), 3, 3);
    p.drawLine(QPointF(35, 43), QPointF(35, 28));
    p.drawLine(QPointF(29, 33), QPointF(35, 27));
    p.drawLine(QPointF(41, 33), QPointF(35, 27));
  }
};

class PliView : public platform::pages::View<PcLoginedInState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("pcLoginedInPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#pcLoginedInPage{background:#F5F5F5}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(getCommonAppBar(this, QString()));
    column->addSpacing(80);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("fileSharingPicture"));
    picture->setPixmap(QPixmap(QStringLiteral(":/assets/images/file_sharing.png")));
    picture->setAlignment(Qt::AlignHCenter);
    column->addWidget(picture);
    column->addSpacing(20);
    auto* title = new QLabel(QStringLiteral("您已在电脑登录"), this);
    title->setStyleSheet(QStringLiteral("color:#333333;font-size:17px"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(8);
    auto* hint = new QLabel(QStringLiteral("无需数据线，电脑与手机轻松互传文件快来试试吧~~"), this);
    hint->setStyleSheet(QStringLiteral("color:#888888;font-size:13px"));
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint);
    column->addSpacing(40);
    auto* send = new PliSendButton(this);
    send->setObjectName(QStringLiteral("sendFileButton"));
    connect(send, &QPushButton::clicked, this, [this] {
      account_ui::pushRoute(this, QStringLiteral("page/conversationPage"),
                            {{QStringLiteral("conversation"),
                              QVariant::fromValue(PcLoginedInPage::fileTransferConversation())}});
    });
    column->addWidget(send, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto* label = new QLabel(QStringLiteral("发送文件"), this);
    label->setStyleSheet(QStringLiteral("color:#888888;font-size:13px"));
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    column->addStretch(1);
  }
  void render(const PcLoginedInState&) override {}
};

}  // namespace

Conversation PcLoginedInPage::fileTransferConversation() {
  const QString jid = JidParseUtil::usernameToJid(QStringLiteral("file-transfer"));
  return Conversation(jid, QString(), 0, QString(), QString(), jid, 0, 0);
}

std::shared_ptr<platform::pages::Page<PcLoginedInState>> PcLoginedInPage::create() {
  auto page = std::make_shared<platform::pages::Page<PcLoginedInState>>();
  page->initState = [](const QVariantMap&) { return PcLoginedInState{}; };
  page->reducers.on(PcLoginedInAction::action,
                    [](const PcLoginedInState& s, const Action&) { return s.clone(); });
  page->effects.on(PcLoginedInAction::action, [](const Action&, const auto&) {});
  page->view = platform::pages::viewOf<PcLoginedInState, PliView>();
  return page;
}

void registerPcLoginedInPage() {
  RouteConfig::attach(QString::fromLatin1(PcLoginedInPage::kRoute), PcLoginedInPage::create());
}
