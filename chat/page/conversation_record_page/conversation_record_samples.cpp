// The two sample pages of the records ("page/conversationRecordPhotoPage",
// "page/conversationRecordFilePage"): fixed sample layouts that no screen
// opens, registered with the other record pages.
#include "page/conversation_record_page/conversation_record_page.h"
#include "page_pc/chat_history_pc_page/chat_history_pc_page.h"
#include "routers_config/route_config.h"
#include "utils/toast_utils.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct ConversationRecordPhotoState {
  bool isChoose = false;
  ConversationRecordPhotoState clone() const { return *this; }
};
struct ConversationRecordFileState {};

constexpr const char* kCrsChangeIsChoose = "ConversationRecordPhotoAction.changeIsChoose";

class CrsPhotoView : public platform::pages::View<ConversationRecordPhotoState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("conversationRecordPhotoPage"));
    auto* col = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    bar->addWidget(new QLabel(QStringLiteral("图片视频"), this), 1);
    choose_ = new QPushButton(this);
    choose_->setObjectName(QStringLiteral("photoSampleChoose"));
    bar->addWidget(choose_);
    col->addLayout(bar);
    for (int section = 0; section < 2; ++section) {
      col->addWidget(new QLabel(QStringLiteral("本月"), this));
      auto* grid = new QGridLayout();
      for (int i = 0; i < 6; ++i) {
        auto* cell = new QLabel(this);
        cell->setFixedSize(64, 64);
        cell->setStyleSheet(QStringLiteral("background:#444"));
        grid->addWidget(cell, i / 4, i % 4);
        if (section == 0 && i == 0) {
          check_ = new QCheckBox(cell);
          check_->move(44, 2);
          QObject::connect(check_, &QCheckBox::toggled, this, [](bool on) {
            ToastUtils::show(on ? QStringLiteral("true") : QStringLiteral("false"));
          });
        }
      }
      col->addLayout(grid);
    }
    col->addStretch();
    QObject::connect(choose_, &QPushButton::clicked, this, [this] {
      ToastUtils::show(QStringLiteral("选择图片"));
      dispatch(platform::pages::makeAction(kCrsChangeIsChoose, !context().state().isChoose));
    });
  }
  void render(const ConversationRecordPhotoState& s) override {
    choose_->setText(s.isChoose ? QStringLiteral("取消") : QStringLiteral("选择"));
    check_->setVisible(s.isChoose);
  }

 private:
  QPushButton* choose_ = nullptr;
  QCheckBox* check_ = nullptr;
};

class CrsFileView : public platform::pages::View<ConversationRecordFileState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("conversationRecordFilePage"));
    auto* col = new QVBoxLayout(this);
    col->addWidget(new QLabel(QStringLiteral("文件搜索"), this));
    auto* field = new QLineEdit(this);
    field->setPlaceholderText(QStringLiteral("🔍 文件"));
    col->addWidget(field);
    col->addWidget(new QLabel(QStringLiteral("本周"), this));
    for (int i = 0; i < 4; ++i) {
      col->addWidget(new QLabel(QStringLiteral("示例用户  周二 下午4:49"), this));
      col->addWidget(new QLabel(QStringLiteral("📄 示例文件.pdf  8.28k"), this));
    }
    col->addStretch();
  }
  void render(const ConversationRecordFileState&) override {}
};

}  // namespace

void registerConversationRecordPages() {
  RouteConfig::attach(QString::fromLatin1(ConversationRecordPage::kRoute),
                      ConversationRecordPage::create());
  auto photo = std::make_shared<platform::pages::Page<ConversationRecordPhotoState>>();
  photo->initState = [](const QVariantMap&) { return ConversationRecordPhotoState{}; };
  photo->reducers.on(kCrsChangeIsChoose,
                     [](const ConversationRecordPhotoState& s, const platform::pages::Action& a) {
                       ConversationRecordPhotoState n = s.clone();
                       n.isChoose = a.as<bool>();
                       return n;
                     });
  photo->view = platform::pages::viewOf<ConversationRecordPhotoState, CrsPhotoView>();
  RouteConfig::attach(QStringLiteral("page/conversationRecordPhotoPage"), photo);
  auto file = std::make_shared<platform::pages::Page<ConversationRecordFileState>>();
  file->initState = [](const QVariantMap&) { return ConversationRecordFileState{}; };
  file->view = platform::pages::viewOf<ConversationRecordFileState, CrsFileView>();
  RouteConfig::attach(QStringLiteral("page/conversationRecordFilePage"), file);
  RouteConfig::attach(QString::fromLatin1(ChatHistoryPcPage::kRoute), ChatHistoryPcPage::create());
}
