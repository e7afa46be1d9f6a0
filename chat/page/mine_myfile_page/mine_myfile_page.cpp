#include "page/mine_myfile_page/mine_myfile_page.h"

#include "page/account_common/account_page_support.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/toast_utils.h"
#include "widgets/elided_text.h"

#include "generated/l10n.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using platform::pages::Action;

namespace {

constexpr const char* kMfZip = ":/assets/images/chat_files_zip.png";
// The sample person of the rows.
constexpr const char* kMfPerson = "张三";

QLabel* mfPicture(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setFixedSize(60, 60);
  l->setPixmap(QPixmap(QString::fromLatin1(kMfZip))
                   .scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  return l;
}

QFrame* mfLine(int left, const QString& color, QWidget* parent) {
  auto* holder = new QFrame(parent);
  auto* l = new QHBoxLayout(holder);
  l->setContentsMargins(left, 0, 0, 0);
  auto* line = new QFrame(holder);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background:%1").arg(color));
  l->addWidget(line);
  holder->setFixedHeight(1);
  return holder;
}

QLabel* mfOneLine(const QString& text, const QString& style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setStyleSheet(style);
  l->setTextFormat(Qt::PlainText);
  l->setMinimumWidth(0);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

class MfRow : public QPushButton {
 public:
  explicit MfRow(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("myfileRow"));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setMinimumHeight(84);
    setStyleSheet(QStringLiteral("QPushButton{background:white;border:none;text-align:left}"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(mfPicture(this));
    auto* col = new QVBoxLayout();
    col->setSpacing(3);
    col->addWidget(mfOneLine(QStringLiteral("filename.zip"),
                             QStringLiteral("font-size:15px;color:#333333"), this));
    col->addWidget(
        mfOneLine(QStringLiteral("10.85MB"), QStringLiteral("font-size:12px;color:#999999"), this));
    col->addWidget(
        mfOneLine(QStringLiteral("今天  上午 11:25  发给") + QString::fromUtf8(kMfPerson),
                  QStringLiteral("font-size:12px;color:#999999"), this));
    row->addLayout(col, 1);
    auto* status = new QLabel(QStringLiteral("未下载"), this);
    status->setStyleSheet(QStringLiteral("font-size:12px;color:#999999"));
    row->addWidget(status);
    for (QLabel* l : findChildren<QLabel*>())
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QPushButton::clicked, this, [this] {
      account_ui::pushRoute(this, QString::fromLatin1(MineMyfileDetailPage::kRoute));
    });
  }
};

class MfView : public platform::pages::View<MineMyfileState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("mineMyfilePage"));
    QVBoxLayout* column = account_ui::scaffold(this, S::current().my_files(), QColor(Qt::white));
    QWidget* body = column->parentWidget();
    for (int section = 0; section < 2; ++section) {
      if (section > 0)
        column->addWidget(mfLine(0, QStringLiteral("#DDDDDD"), body));
      auto* date = new QLabel(QStringLiteral("今天"), body);
      date->setObjectName(QStringLiteral("myfileDate"));
      date->setStyleSheet(QStringLiteral("font-size:14px;color:#666666;padding:10px 12px"));
      column->addWidget(date);
      column->addWidget(mfLine(0, QStringLiteral("#EEEEEE"), body));
      column->addWidget(new MfRow(body));
      column->addWidget(mfLine(64, QStringLiteral("#EEEEEE"), body));
      column->addWidget(new MfRow(body));
    }
    column->addStretch(1);
  }
  void render(const MineMyfileState&) override {}
};

class MfdView : public platform::pages::View<MineMyfileDetailState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("mineMyfileDetailPage"));
    const QString primary = ZVColors::getPrimaryColor(false).name();
    QVBoxLayout* column = account_ui::scaffold(this, QStringLiteral("文件预览"),
                                               QColor::fromRgba(account_ui::kPageGrey));
    QWidget* body = column->parentWidget();
    column->addWidget(account_ui::band(240, body));
    auto* pic = mfPicture(body);
    column->addWidget(pic, 0, Qt::AlignHCenter);
    const auto centred = [&](const QString& text, const QString& style, const char* name) {
      auto* l = new QLabel(text, body);
      l->setObjectName(QString::fromLatin1(name));
      l->setStyleSheet(style);
      l->setAlignment(Qt::AlignHCenter);
      column->addWidget(l);
      column->addSpacing(6);
    };
    const QString grey = QStringLiteral("font-size:13px;color:#999999");
    centred(QStringLiteral("file_name.zip"), QStringLiteral("font-size:16px;color:#333333"),
            "detailName");
    centred(QStringLiteral("33.21MB"), grey, "detailSize");
    centred(QStringLiteral("昨天 晚上7:53"), grey, "detailTime");
    centred(QStringLiteral("来自") + QString::fromUtf8(kMfPerson), grey, "detailFrom");
    centred(QStringLiteral("/storage/emulated/0/Download/....zip"), grey, "detailPath");
    auto* open = new QPushButton(QStringLiteral("用其他应用打开"), body);
    open->setObjectName(QStringLiteral("detailOpenWith"));
    open->setFixedSize(400, 40);
    open->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:4px}")
            .arg(primary));
    connect(open, &QPushButton::clicked, this,
            [] { ToastUtils::show(QStringLiteral("用其他应用打开")); });
    column->addWidget(open, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    centred(QStringLiteral("该文件不支持在线预览，请下载后查看"), grey, "detailNote");
    auto* progress = new QProgressBar(body);
    progress->setObjectName(QStringLiteral("detailProgress"));
    progress->setRange(0, 100);
    progress->setValue(30);
    progress->setTextVisible(false);
    progress->setFixedSize(400, 6);
    column->addWidget(progress, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The two buttons at the bottom, below the scrolling body; neither acts.
    auto* bottom = new QWidget(this);
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* forward = new QPushButton(QStringLiteral("转发"), bottom);
    forward->setObjectName(QStringLiteral("detailForward"));
    forward->setFixedHeight(50);
    forward->setStyleSheet(
        QStringLiteral("QPushButton{background:white;border:none;color:#333333}"));
    auto* download = new QPushButton(QStringLiteral("下载文件"), bottom);
    download->setObjectName(QStringLiteral("detailDownload"));
    download->setFixedHeight(50);
    download->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;border:none;color:white}").arg(primary));
    row->addWidget(forward, 1);
    row->addWidget(download, 1);
    static_cast<QVBoxLayout*>(layout())->addWidget(bottom);
  }
  void render(const MineMyfileDetailState&) override {}
};

}  // namespace

std::shared_ptr<platform::pages::Page<MineMyfileState>> MineMyfilePage::create() {
  auto page = std::make_shared<platform::pages::Page<MineMyfileState>>();
  page->initState = [](const QVariantMap&) { return MineMyfileState{}; };
  page->reducers.on(MineMyfileAction::action,
                    [](const MineMyfileState& s, const Action&) { return s.clone(); });
  page->effects.on(MineMyfileAction::action, [](const Action&, const auto&) {});
  page->view = platform::pages::viewOf<MineMyfileState, MfView>();
  return page;
}

std::shared_ptr<platform::pages::Page<MineMyfileDetailState>> MineMyfileDetailPage::create() {
  using St = MineMyfileDetailState;
  auto page = std::make_shared<platform::pages::Page<St>>();
  page->initState = [](const QVariantMap&) { return St{}; };
  page->reducers.on(MineMyfileDetailAction::action,
                    [](const St& s, const Action&) { return s.clone(); });
  page->effects.on(MineMyfileDetailAction::action, [](const Action&, const auto&) {});
  page->view = platform::pages::viewOf<St, MfdView>();
  return page;
}

void registerMineMyfilePages() {
  RouteConfig::attach(QString::fromLatin1(MineMyfilePage::kRoute), MineMyfilePage::create());
  RouteConfig::attach(QString::fromLatin1(MineMyfileDetailPage::kRoute),
                      MineMyfileDetailPage::create());
}
