#include "page/group_manage_editors/group_manage_editors.h"

#include "generated/l10n.h"
#include "manager/im_http_manager.h"
#include "manager/im_usercard_manager.h"
#include "page/group_card_info_page/group_card_info_page.h"
#include "page/group_pages.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "widgets/load_image.h"
#include "widgets/qr_code_view.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using GmeState = GroupManageEditorState;
using GmeCtx = platform::pages::Context<GroupManageEditorState>;

namespace {

QString gmeText(const std::optional<std::string>& v) {
  return v ? QString::fromStdString(*v) : QString();
}

const char* gmeAction(GroupProfileField f) {
  switch (f) {
    case GroupProfileField::name:
      return GroupManageNameAction::changeGroupName;
    case GroupProfileField::notice:
      return GroupManageNoticeAction::changeGroupNotice;
    case GroupProfileField::introduce:
      return GroupManageIntroduceAction::changeGroupIntroduce;
  }
  return "";
}

const char* gmeKey(GroupProfileField f) {
  switch (f) {
    case GroupProfileField::name:
      return "groupName";
    case GroupProfileField::notice:
      return "groupNotice";
    case GroupProfileField::introduce:
      return "groupIntroduce";
  }
  return "";
}

QCoro::Task<void> gmeSave(GroupProfileField field, QVariantMap m, GmeCtx ctx) {
  const QString groupId = m.value(QStringLiteral("groupId")).toString();
  const QString text = m.value(QString::fromLatin1(gmeKey(field))).toString();
  Log::d(QStringLiteral("群资料保存 ") + groupId);
  auto read = ImUsercardManager::instance().getGroupInfoByGroupIdFromLocal(groupId);
  std::optional<CardInfo> card = co_await std::move(read);
  if (!ctx.isAlive())
    co_return;
  QString name = card ? gmeText(card->name) : QString();
  QString notice = card ? gmeText(card->topic) : QString();
  QString introduce = card ? gmeText(card->introduce) : QString();
  QString& edited = field == GroupProfileField::name     ? name
                    : field == GroupProfileField::notice ? notice
                                                         : introduce;
  // Nothing to save: no card to fill the rest from, or the same text.
  if (!card || edited == text) {
    closeGroupRoute(ctx.widget(), QVariant());
    co_return;
  }
  edited = text;
  auto save =
      ImHttpManager::setSingleGroupCard(groupId, gmeText(card->headsrc), name, notice, introduce);
  const bool ok = co_await std::move(save);
  if (!ctx.isAlive())
    co_return;
  if (ok)
    closeGroupRoute(ctx.widget(), text);
  else
    ToastUtils::show(QStringLiteral("修改失败"));
}

class GmeView : public platform::pages::View<GmeState> {
 public:
  void build() override {
    const GmeState st = context().state();
    const S s = S::current();
    setObjectName(QStringLiteral("groupManageEditor"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(16, 8, 16, 8);
    const QString title = st.field == GroupProfileField::name     ? s.groupchat_name_setting()
                          : st.field == GroupProfileField::notice ? s.groupchat_notice_setup()
                                                                  : s.groupchat_introduce_setup();
    auto* t = new QLabel(title, this);
    t->setStyleSheet(QStringLiteral("font-size:16px;color:#333333"));
    bar->addWidget(t);
    bar->addStretch(1);
    auto* save = new QPushButton(s.common_save(), this);
    save->setObjectName(QStringLiteral("groupManageSave"));
    save->setFlat(true);
    connect(save, &QPushButton::clicked, this, [this] {
      const GmeState c = context().state();
      const QString text = line_ ? line_->text() : box_->toPlainText();
      dispatch(makeAction(gmeAction(c.field),
                          QVariantMap{{"groupId", c.groupId.value_or(QString())},
                                      {QString::fromLatin1(gmeKey(c.field)), text}}));
    });
    bar->addWidget(save);
    col->addLayout(bar);
    const QString value = st.value.value_or(QString());
    if (st.field == GroupProfileField::name) {
      auto* row = new QHBoxLayout();
      row->setContentsMargins(16, 0, 16, 0);
      row->addWidget(new QLabel(s.groupchat_name(), this));
      line_ = new QLineEdit(value, this);
      line_->setObjectName(QStringLiteral("groupManageField"));
      row->addWidget(line_, 1);
      auto* box = new QWidget(this);
      box->setFixedHeight(44);
      box->setLayout(row);
      col->addWidget(box);
      col->addStretch(1);
    } else {
      const QString label =
          st.field == GroupProfileField::notice ? s.groupchat_notice() : s.groupchat_introduce();
      auto* l = new QLabel(label, this);
      l->setContentsMargins(16, 8, 16, 4);
      col->addWidget(l);
      box_ = new QPlainTextEdit(value, this);
      box_->setObjectName(QStringLiteral("groupManageField"));
      box_->setPlaceholderText(label);
      box_->setMaximumHeight(box_->fontMetrics().lineSpacing() * 15 + 12);
      col->addWidget(box_);
      col->addStretch(1);
    }
    QWidget* focus = line_ ? static_cast<QWidget*>(line_) : box_;
    QTimer::singleShot(0, focus, [focus] { focus->setFocus(); });
  }
  void render(const GmeState&) override {}

 private:
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* box_ = nullptr;
};

class GmqView : public platform::pages::View<GroupManageQRCodeState> {
 public:
  void build() override {
    const GroupManageQRCodeState st = context().state();
    setObjectName(QStringLiteral("groupManageQRCode"));
    auto* col = new QVBoxLayout(this);
    auto* title = new QLabel(S::current().groupchat_qrcode(), this);
    title->setStyleSheet(QStringLiteral("font-size:16px;color:#333333"));
    col->addWidget(title);
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("groupQrCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#groupQrCard{background:white;border-radius:8px}"));
    auto* cc = new QVBoxLayout(card);
    cc->setContentsMargins(24, 24, 24, 24);
    auto* head = new QHBoxLayout();
    LoadImage::Options o;
    o.url = st.groupCardInfo ? gmeText(st.groupCardInfo->headsrc) : QString();
    o.width = 60;
    o.height = 60;
    o.rounded = true;
    o.defaultImage = QStringLiteral("singleHeaderDefault");
    auto* avatar = new LoadImage(o, card);
    avatar->setFixedSize(60, 60);
    head->addWidget(avatar);
    auto* name = new QLabel(st.groupCardInfo ? gmeText(st.groupCardInfo->name) : QString(), card);
    name->setObjectName(QStringLiteral("groupQrName"));
    name->setWordWrap(true);
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 4);
    head->addWidget(name, 1);
    cc->addLayout(head);
    auto* qr = new QrCodeView(card);
    qr->setObjectName(QStringLiteral("groupQrCode"));
    qr->setFixedSize(220, 220);
    qr->setData(GroupCardInfoPage::qrText(st.groupCardInfo ? gmeText(st.groupCardInfo->groupId)
                                                           : QString()));
    cc->addWidget(qr, 0, Qt::AlignHCenter);
    col->addWidget(card);
    col->addStretch(1);
  }
  void render(const GroupManageQRCodeState&) override {}
};

}  // namespace

const char* GroupManageEditors::routeOf(GroupProfileField field) {
  switch (field) {
    case GroupProfileField::name:
      return "page/groupManageName";
    case GroupProfileField::notice:
      return "page/groupManageNotice";
    case GroupProfileField::introduce:
      return "page/groupManageIntroduce";
  }
  return "";
}

std::shared_ptr<platform::pages::Page<GmeState>> GroupManageEditors::create(
    GroupProfileField field) {
  auto page = std::make_shared<platform::pages::Page<GmeState>>();
  page->initState = [field](const QVariantMap& args) {
    GmeState s;
    s.field = field;
    const QVariant id = args.value(QStringLiteral("groupId"));
    if (id.isValid() && !id.isNull())
      s.groupId = id.toString();
    const QVariant v = args.value(QString::fromLatin1(gmeKey(field)));
    if (v.isValid() && !v.isNull())
      s.value = v.toString();
    return s;
  };
  page->effects.on(gmeAction(field), [field](const Action& a, const GmeCtx& ctx) {
    return gmeSave(field, a.as<QVariantMap>(), ctx);
  });
  page->view = platform::pages::viewOf<GmeState, GmeView>();
  return page;
}

std::shared_ptr<platform::pages::Page<GroupManageQRCodeState>> GroupManageEditors::createQRCode() {
  auto page = std::make_shared<platform::pages::Page<GroupManageQRCodeState>>();
  page->initState = [](const QVariantMap& args) {
    GroupManageQRCodeState s;
    const QVariant c = args.value(QStringLiteral("groupCardInfo"));
    if (c.canConvert<CardInfo>())
      s.groupCardInfo = c.value<CardInfo>();
    return s;
  };
  page->view = platform::pages::viewOf<GroupManageQRCodeState, GmqView>();
  return page;
}
