// The compose screen: the input, the chosen pictures or video, the channel
// chips, the chosen topics and the tool bar with the identity button.
#include "page/moment_send_circle_page/moment_send_circle_page.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_moment_manager.h"
#include "models/client_config_entity.h"
#include "page/moment_home_list_page/moment_list_component/moment_list_component.h"
#include "page/moment_topic_pool_page/moment_topic_pool_page.h"
#include "res/theme_manager.h"
#include "views/common_appbar.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"
#include "platform/plaintext/plain_text.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using platform::pages::Action;
using MSCState = MomentSendCircleState;
using MSCC = MomentSendCircleActionCreator;

namespace {

QString mcsQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

class McsTap : public QLabel {
 public:
  McsTap(QWidget* parent, std::function<void()> tapped)
      : QLabel(parent), tapped_(std::move(tapped)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && tapped_)
      tapped_();
  }

 private:
  std::function<void()> tapped_;
};

QPixmap mcsPicture(const QString& path, int side) {
  QPixmap pm(path);
  if (pm.isNull()) {
    QPixmap empty(side, side);
    empty.fill(QColor(0xEE, 0xEE, 0xEE));
    return empty;
  }
  return pm.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
      .copy(0, 0, side, side);
}

class MomentSendCircleView : public platform::pages::View<MSCState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("momentSendCircle"));
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    CommonAppBarOptions o;
    auto* publish = new QPushButton(QStringLiteral("发布"));
    publish->setObjectName(QStringLiteral("momentSendPublish"));
    publish->setFlat(true);
    connect(publish, &QPushButton::clicked, this, [this] { dispatch(MSCC::releaseMoment()); });
    o.actions.push_back(publish);
    col->addWidget(getCommonAppBar(this, QStringLiteral("发布动态"), o));
    auto* body = new QWidget(this);
    body->installEventFilter(this);
    body_ = body;
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(16, 8, 16, 8);
    bl->setSpacing(8);
    col->addWidget(body, 1);
    input_ = new MomentMentionEdit(1000, body);
    input_->setObjectName(QStringLiteral("momentSendInput"));
    input_->setLineRange(0, 0);
    input_->setMentions(context().state().mentionList);
    input_->setStyleSheet(QStringLiteral("QPlainTextEdit{border:none;font-size:15px;}"));
    input_->textEdited = [this](const QString& t) { dispatch(MSCC::updateLastContent(t)); };
    input_->installEventFilter(this);
    context().state().runtime->edit = input_;
    if (!context().state().lastContent.isEmpty())
      input_->setTextFromCode(context().state().lastContent);
    bl->addWidget(input_, 1);
    media_ = new QWidget(body);
    media_->setObjectName(QStringLiteral("momentSendMedia"));
    new QGridLayout(media_);
    media_->layout()->setContentsMargins(0, 0, 0, 0);
    static_cast<QGridLayout*>(media_->layout())->setSpacing(5);
    media_->layout()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bl->addWidget(media_);
    count_ = new QLabel(body);
    count_->setObjectName(QStringLiteral("momentSendCount"));
    count_->setAlignment(Qt::AlignRight);
    count_->setStyleSheet(QStringLiteral("color:#999999;"));
    bl->addWidget(count_);
    channels_ = new QWidget(body);
    channels_->setObjectName(QStringLiteral("momentSendChannels"));
    new QVBoxLayout(channels_);
    channels_->layout()->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(channels_);
    topics_ = new QWidget(body);
    topics_->setObjectName(QStringLiteral("momentSendTopics"));
    new QHBoxLayout(topics_);
    topics_->layout()->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(topics_);
    auto* divider = new QFrame(body);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background:#EEEEEE;"));
    bl->addWidget(divider);
    auto* tools = new QHBoxLayout();
    auto tool = [&](const QString& name, const QString& text, const QString& colour,
                    std::function<void()> f) {
      auto* b = new QToolButton(body);
      b->setObjectName(name);
      b->setText(text);
      b->setFocusPolicy(Qt::NoFocus);
      b->setAutoRaise(true);
      b->setStyleSheet(QStringLiteral("QToolButton{color:%1;font-size:20px;}").arg(colour));
      connect(b, &QToolButton::clicked, this, std::move(f));
      tools->addWidget(b);
    };
    tool(QStringLiteral("momentSendImage"), QStringLiteral("🖼"), QStringLiteral("#5eba9e"),
         [this] { dispatch(MSCC::openImagePicker()); });
    tool(QStringLiteral("momentSendMention"), QStringLiteral("@"), QStringLiteral("#f8c43d"),
         [this] { input_->pickMentions(); });
    tool(QStringLiteral("momentSendTopic"), QStringLiteral("#"), QStringLiteral("#7f91fd"),
         [this] { openTopics(); });
    tools->addStretch(1);
    identity_ = new QToolButton(body);
    identity_->setObjectName(QStringLiteral("momentSendIdentity"));
    identity_->setFocusPolicy(Qt::NoFocus);
    identity_->setAutoRaise(true);
    identity_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    identity_->setIconSize(QSize(24, 24));
    connect(identity_, &QToolButton::clicked, this, [this] { openIdentity(); });
    tools->addWidget(identity_);
    bl->addLayout(tools);
    input_->setFocus();
  }

  void render(const MSCState& s) override {
    const bool dark = ZVColors::isDark(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, dark ? QColor(0x23, 0x23, 0x26) : QColor(Qt::white));
    setPalette(pal);
    const auto& config = ZorviNavConfig::clientConfig();
    const QString tip = config && config->tq && config->tq->circleHeronTip
                            ? mcsQ(config->tq->circleHeronTip)
                            : QStringLiteral(
                                  "温馨提示：Belmo是个鼓励员工大声说话的大家庭，大家可以在鹭圈开放"
                                  "、直接、公开的说出"
                                  "自己的感受，但也要注意使用文明用语呦，文明小鹭共建文明Belmo~");
    input_->setPlaceholderText(tip);
    count_->setText(QString::number(input_->toPlainText().size()) + QStringLiteral("/1000"));
    if (s.version != shown_) {
      shown_ = s.version;
      renderMedia(s);
      renderChannels(s);
      renderTopics(s);
    }
    const bool anonymous = s.isAnonymous != 0;
    identity_->setText(anonymous
                           ? platform::plaintext::buttonText(mcsQ(s.anonymousData.anonymous)) +
                                 QStringLiteral(" ›")
                           : QStringLiteral("实名发布 ›"));
    identity_->setProperty(
        "avatar", anonymous ? mcsQ(s.anonymousData.anonymousPhoto) : mcsQ(s.localUser.headsrc));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == input_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
      const MSCState s = context().state();
      const bool in = event->type() == QEvent::FocusIn;
      const bool media = !s.localVideoData.isEmpty() || !s.localImgList->empty();
      dispatch(MSCC::setHintMaxLines(!in ? 100 : (media ? 2 : 9)));
    } else if (watched == body_ && event->type() == QEvent::MouseButtonPress) {
      input_->clearFocus();
    }
    return false;
  }

 private:
  void clear(QWidget* w) {
    QLayout* l = w->layout();
    while (QLayoutItem* item = l->takeAt(0)) {
      if (QWidget* c = item->widget())
        c->deleteLater();
      if (QLayout* inner = item->layout()) {
        while (QLayoutItem* sub = inner->takeAt(0)) {
          if (QWidget* c = sub->widget())
            c->deleteLater();
          delete sub;
        }
      }
      delete item;
    }
  }

  void open(const QString& route,
            const QVariantMap& args,
            std::function<void(QVariant)> done = {}) {
    auto* nav = platform::navigator::Navigator::of(this);
    if (!nav)
      return;
    QPointer<platform::navigator::Navigator> guard(nav);
    const auto ctx = context();
    platform::async::spawn([guard, route, args, done, ctx]() -> QCoro::Task<void> {
      if (!guard)
        co_return;
      QCoro::Task<QVariant> pushed = guard->pushNamed(route, args);
      const QVariant result = co_await std::move(pushed);
      if (done && ctx.isAlive())
        done(result);
    });
  }

  void openTopics() {
    const auto ctx = context();
    open(QStringLiteral("page/momentTopicPoolPage"),
         {{QStringLiteral("canChoose"), true},
          {QStringLiteral("tagList"), QVariant::fromValue(context().state().tagList)}},
         [ctx](const QVariant& r) {
           const QVariant list = r.toMap().value(QStringLiteral("tagList"));
           if (list.canConvert<std::shared_ptr<MomentTagList>>())
             ctx.dispatch(MSCC::updateTagList(list.value<std::shared_ptr<MomentTagList>>()));
         });
  }

  void openIdentity() {
    const MSCState s = context().state();
    const auto ctx = context();
    const int was = s.isAnonymous;
    open(
        QStringLiteral("page/momentAnonymousOrRealPage"),
        {{QStringLiteral("uuid"), s.uuid},
         {QStringLiteral("localUser"), QVariant::fromValue(s.localUser)},
         {QStringLiteral("isAnonymous"), s.isAnonymous},
         {QStringLiteral("anonymousData"), QVariant::fromValue(s.anonymousData)}},
        [ctx, was](const QVariant& r) {
          const QVariantMap map = r.toMap();
          if (map.isEmpty())
            return;
          const QVariant data = map.value(QStringLiteral("anonymousData"));
          if (data.canConvert<MomentAnonymousEntity>())
            ctx.dispatch(MSCC::updateAnonymousData(data.value<MomentAnonymousEntity>()));
          if (map.contains(QStringLiteral("isAnonymous")) &&
              map.value(QStringLiteral("isAnonymous")).toInt() != was)
            ctx.dispatch(MSCC::updateIsAnonymous(map.value(QStringLiteral("isAnonymous")).toInt()));
        });
  }

  void renderMedia(const MSCState& s) {
    clear(media_);
    auto* grid = static_cast<QGridLayout*>(media_->layout());
    const int side = 150;
    auto removable = [&](QWidget* tile, std::function<void()> remove, const QString& name) {
      auto* x = new QToolButton(tile);
      x->setObjectName(name);
      x->setText(QStringLiteral("✕"));
      x->setFixedSize(20, 20);
      x->move(side - 22, 2);
      connect(x, &QToolButton::clicked, this, std::move(remove));
    };
    if (!s.localVideoData.isEmpty()) {
      const QVariantMap v = s.localVideoData;
      auto* tile = new McsTap(media_, [this, v] {
        QVariantMap entity{
            {QStringLiteral("FileUrl"), v.value(QStringLiteral("filePath"))},
            {QStringLiteral("Width"), v.value(QStringLiteral("fileWidth")).toString()},
            {QStringLiteral("Height"), v.value(QStringLiteral("fileHeight")).toString()},
            {QStringLiteral("Duration"), v.value(QStringLiteral("duration")).toString()},
            {QStringLiteral("FileSize"), v.value(QStringLiteral("size")).toString()},
            {QStringLiteral("ThumbUrl"), v.value(QStringLiteral("thumbFilePath"))}};
        open(QStringLiteral("page/videoPlayerPage"),
             {{QStringLiteral("videoEntity"), entity}, {QStringLiteral("backupInfo"), QString()}});
      });
      tile->setObjectName(QStringLiteral("momentSendVideo"));
      tile->setFixedSize(side, side);
      tile->setPixmap(mcsPicture(v.value(QStringLiteral("thumbFilePath")).toString(), side));
      auto* play = new QLabel(QStringLiteral("▶"), tile);
      play->setStyleSheet(QStringLiteral("color:white;font-size:32px;"));
      play->move(side / 2 - 12, side / 2 - 20);
      removable(
          tile, [this] { dispatch(MSCC::updateLocalVideoData(QVariantMap())); },
          QStringLiteral("momentSendVideoRemove"));
      grid->addWidget(tile, 0, 0);
      media_->setFixedHeight(side + 20);
      return;
    }
    const QVariantList list = *s.localImgList;
    if (list.isEmpty()) {
      media_->setFixedHeight(0);
      return;
    }
    QVariantList paths;
    for (const QVariant& e : list)
      paths << e.toMap().value(QStringLiteral("local"));
    int i = 0;
    for (; i < list.size(); ++i) {
      const QString path = paths[i].toString();
      auto* tile = new McsTap(media_, [this, paths, path] {
        open(QStringLiteral("page/PhotoViewGalleryPage"),
             {{QStringLiteral("photoList"), paths}, {QStringLiteral("clickImgPath"), path}});
      });
      tile->setObjectName(QStringLiteral("momentSendImage%1").arg(i));
      tile->setFixedSize(side, side);
      tile->setPixmap(mcsPicture(path, side));
      removable(
          tile,
          [this, i] {
            auto l = context().state().localImgList;
            if (i < l->size())
              l->removeAt(i);
            dispatch(MSCC::updateLocalImgList(l));
          },
          QStringLiteral("momentSendImageRemove%1").arg(i));
      grid->addWidget(tile, i / 3, i % 3);
    }
    if (i < MomentSendCirclePage::kMaxImages) {
      auto* add = new McsTap(media_, [this] { dispatch(MSCC::openImagePicker()); });
      add->setObjectName(QStringLiteral("momentSendAdd"));
      add->setFixedSize(side, side);
      add->setAlignment(Qt::AlignCenter);
      add->setText(QStringLiteral("+"));
      add->setStyleSheet(QStringLiteral("border:1px solid #DDDDDD;font-size:48px;color:#BBBBBB;"));
      grid->addWidget(add, i / 3, i % 3);
    }
    const int rows = (int(list.size()) + (i < MomentSendCirclePage::kMaxImages ? 1 : 0) + 2) / 3;
    media_->setFixedHeight(std::min(rows, 2) * (side + 5) + 20);
  }

  void renderChannels(const MSCState& s) {
    clear(channels_);
    const auto& channels = ImMomentManager::channels();
    channels_->setVisible(!channels.empty());
    if (channels.empty())
      return;
    auto* head = new QLabel(QStringLiteral("▦ <b>请选择发布频道</b>"));
    head->setTextFormat(Qt::RichText);  // its own bold mark; nothing from outside in it
    channels_->layout()->addWidget(head);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    const QString primary = ZVColors::getPrimaryColor(ZVColors::isDark(this)).name();
    int i = 0;
    for (const MomentChannelEntity& c : channels) {
      const bool chosen = s.channel && s.channel->id == c.id;
      auto* chip = new McsTap(nullptr, [this, c, chosen] {
        dispatch(
            MSCC::updateChannel(chosen ? std::nullopt : std::optional<MomentChannelEntity>(c)));
      });
      chip->setObjectName(QStringLiteral("momentSendChannel%1").arg(i++));
      chip->setProperty("chosen", chosen);
      chip->setText(mcsQ(c.name));
      chip->setFixedHeight(24);
      chip->setStyleSheet(
          chosen ? QStringLiteral("background:white;border:1px solid %1;color:%1;padding:0 10px;"
                                  "border-radius:12px;")
                       .arg(primary)
                 : QStringLiteral("background:#F4F5F6;border:1px solid #F4F5F6;color:#333333;"
                                  "padding:0 10px;border-radius:12px;"));
      row->addWidget(chip);
    }
    row->addStretch(1);
    static_cast<QVBoxLayout*>(channels_->layout())->addLayout(row);
  }

  void renderTopics(const MSCState& s) {
    clear(topics_);
    for (const MomentTag& t : *s.tagList) {
      QString colour = QStringLiteral("#212121");
      if (t.tagColor && !t.tagColor->empty())
        colour = QColor::fromRgba(ZVColors::stringColorToInt(mcsQ(t.tagColor))).name();
      auto* chip = new QLabel(QStringLiteral("<span style='color:%1'>#</span> %2")
                                  .arg(colour, mcsQ(t.tagTitle).toHtmlEscaped()));
      chip->setTextFormat(Qt::RichText);  // the coloured mark; the title is escaped
      chip->setStyleSheet(
          QStringLiteral("background:#F4F5F6;border-radius:12px;padding:2px 10px;"));
      topics_->layout()->addWidget(chip);
    }
    static_cast<QHBoxLayout*>(topics_->layout())->addStretch(1);
  }

  MomentMentionEdit* input_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* media_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* channels_ = nullptr;
  QWidget* topics_ = nullptr;
  QToolButton* identity_ = nullptr;
  std::uint64_t shown_ = ~0ull;
};

}  // namespace

void attachMomentSendCircleView(platform::pages::Page<MSCState>& page) {
  page.view = platform::pages::viewOf<MSCState, MomentSendCircleView>();
}
