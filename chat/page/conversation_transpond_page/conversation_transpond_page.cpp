#include "page/conversation_transpond_page/conversation_transpond_page.h"

#include "manager/im_file_net_manager.h"
#include "models/transpond_message/transpond_extendInfo_entity.h"
#include "models/zorvi_base_info.h"
#include "module/message_list/list_bubbles.h"
#include "module/message_list/message_body_cell.h"
#include "module/message_list/message_list_view.h"
#include "module/message_list/processors/file_processor.h"
#include "module/message_list/processors/message_bubbles.h"
#include "module/message_list/processors/message_menu_popup.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "res/theme_manager.h"
#include "tools/file_util.h"
#include "tools/one_shot.h"
#include "tools/time_utils.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "widgets/text_style.h"
#include "widgets/water_mark_widget.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QAbstractListModel>
#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using platform::pages::Action;
using platform::pages::makeAction;
using CtState = ConversationTranspondState;
using CtCtx = platform::pages::Context<ConversationTranspondState>;
namespace CtA = ConversationTranspondAction;

Action ConversationTranspondActionCreator::setTranspondContent(TranspondRows rows) {
  return makeAction(CtA::setTranspondContent, std::move(rows));
}
Action ConversationTranspondActionCreator::setTranspondTitle(std::optional<QString> title) {
  return makeAction(CtA::setTranspondTitle, std::move(title));
}
Action ConversationTranspondActionCreator::setTranspondViewId(std::optional<QString> viewId) {
  return makeAction(CtA::setTranspondViewId, std::move(viewId));
}
Action ConversationTranspondActionCreator::setViewConfiguration(
    std::optional<TranspondRecord> record) {
  return makeAction(CtA::setViewConfiguration, std::move(record));
}
Action ConversationTranspondActionCreator::changeMessage(std::shared_ptr<DialogueProvider> row) {
  return makeAction(CtA::changeMessage, std::move(row));
}

TranspondRows ConversationTranspondPage::rowsOf(const Json& list) {
  TranspondRows rows;
  if (!list.is_array())
    return rows;
  rows.reserve(list.size());
  try {
    for (const auto& element : list) {
      auto row = std::make_shared<TranspondExtendEntity>();
      row->fromJson(element);
      rows.push_back(std::move(row));
    }
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("合并转发记录格式错误: ") + QString::fromUtf8(e.what()));
    return {};
  }
  return rows;
}

std::optional<TranspondRows> ConversationTranspondPage::rowsOfFile(const QString& path,
                                                                   const QString& md5) {
  auto read = FileUtil::readShareMsgTrd(path, md5);
  if (!read)
    return std::nullopt;
  TranspondRows rows;
  rows.reserve(read->size());
  for (auto& r : *read)
    rows.push_back(std::make_shared<TranspondExtendEntity>(std::move(r)));
  return rows;
}

QCoro::Task<std::optional<TranspondRows>> ConversationTranspondPage::fetchRecord(QString url,
                                                                                 QString md5) {
  const QString folder = FileUtil::localPath() + QStringLiteral("/transpond");
  QDir().mkpath(folder);
  // The digest names the local copy, as a plain name only.
  const QString name = FileUtil::safeFileName(md5.toLower()) + QStringLiteral(".json");
  const QString path = folder + QLatin1Char('/') + name;
  if (QFileInfo::exists(path)) {
    if (auto rows = rowsOfFile(path, md5))
      co_return rows;
    QFile::remove(path);
  }
  constexpr int kTries = 6;  // the first download and up to five more
  for (int attempt = 0; attempt < kTries; ++attempt) {
    OneShot<std::optional<QString>> fetched;
    FileNetManager::downloadFile(
        url, [fetched](int, const QString&) { fetched.set(std::nullopt); },
        [fetched](const QString& p) { fetched.set(p); }, nullptr, nullptr, name, folder);
    const std::optional<QString> got = co_await fetched;
    if (got && !got->isEmpty()) {
      if (auto rows = rowsOfFile(*got, md5)) {
        if (*got != path)
          QFile::rename(*got, path);
        co_return rows;
      }
      QFile::remove(*got);
    }
    Log::w(QStringLiteral("合并转发记录下载失败, 第") + QString::number(attempt + 1) +
           QStringLiteral("次"));
  }
  ToastUtils::show(QStringLiteral("获取聊天记录失败,请检查网络是否正常"));
  co_return std::nullopt;
}

namespace {

QString ctQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

constexpr int kCtMargin = 10;
constexpr int kCtHeaderLine = 20;
constexpr int kCtBodyGap = 6;

class CtModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setRows(const TranspondRows& rows) {
    if (rows == rows_)
      return;
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }
  const std::shared_ptr<DialogueProvider>& at(int i) const { return rows_.at(std::size_t(i)); }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(rows_.size());
  }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role == Qt::DisplayRole && i.isValid() && i.row() < int(rows_.size()))
      return ctQ(rows_[std::size_t(i.row())]->name);
    return {};
  }

 private:
  TranspondRows rows_;
};

// Sender and time over the body, which the message list's bubbles draw.
class CtDelegate : public QStyledItemDelegate {
 public:
  CtDelegate(CtModel* model, QWidget* view)
      : QStyledItemDelegate(view), model_(model), view_(view) {}

  // The body's rectangle inside a cell of `width` (cell coordinates).
  QRect bodyRect(const DialogueProvider& row, int width) const {
    const int maxW = std::max(40, width - 2 * kCtMargin);
    const QSize size = body_.size(row, maxW);
    return QRect(kCtMargin, kCtMargin + kCtHeaderLine + kCtBodyGap, std::min(size.width(), maxW),
                 size.height());
  }

  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    const int width = view_->width() > 0 ? view_->width() : o.rect.width();
    const QRect body = bodyRect(*model_->at(i.row()), width);
    return QSize(width, body.bottom() + 1 + kCtMargin);
  }

  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    const DialogueProvider& row = *model_->at(i.row());
    const bool dark = ZVColors::isDark(view_);
    p->save();
    p->translate(o.rect.topLeft());
    const int width = o.rect.width();
    QFont f = p->font();
    f.setPixelSize(14);
    p->setFont(f);
    const QFontMetrics fm(f);
    const QString name = ctQ(row.name);
    const std::int64_t time = row.lastUpdateTime.value_or(0);
    const QString when = time > 0 ? TimeUtils::formatTimestamp(time) : QString();
    const int whenW = fm.horizontalAdvance(when);
    const int nameW = std::min(fm.horizontalAdvance(name), width - 2 * kCtMargin - whenW - 5);
    p->setPen(ZVColors::getConvListTitleColor(view_));
    p->drawText(QRect(kCtMargin, kCtMargin, std::max(0, nameW), kCtHeaderLine),
                Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(name, Qt::ElideRight, nameW));
    p->setPen(QColor(0x99, 0x99, 0x99));
    p->drawText(QRect(kCtMargin + std::max(0, nameW) + 5, kCtMargin, whenW + 2, kCtHeaderLine),
                Qt::AlignLeft | Qt::AlignVCenter, when);
    const QRect body = bodyRect(row, width);
    body_.paint(p, row, body, view_);
    p->setPen(QPen(dark ? QColor(0x44, 0x48, 0x4C) : QColor(0xF2, 0xF2, 0xF2), 0.5));
    p->drawLine(QPointF(0, o.rect.height() - 0.5), QPointF(width, o.rect.height() - 0.5));
    p->restore();
  }

 private:
  CtModel* model_;
  QWidget* view_;
  MessageBodyCell body_;
};

class ConversationTranspondView : public platform::pages::View<CtState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("conversationTranspond"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(44);
    auto* hr = new QHBoxLayout(header);
    hr->setContentsMargins(8, 0, 8, 0);
    close_ = new QPushButton(QStringLiteral("✕"), header);
    close_->setObjectName(QStringLiteral("transpondClose"));
    close_->setFixedSize(24, 24);
    close_->setFlat(true);
    close_->setStyleSheet(QStringLiteral("color:#F04134;font-size:14px;border:none"));
    hr->addWidget(close_);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("transpondTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setStyleSheet(QStringLiteral("font-size:15px"));
    hr->addWidget(title_, 1);
    hr->addSpacing(24);
    col->addWidget(header);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("transpondList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    model_ = new CtModel(list_);
    list_->setModel(model_);
    delegate_ = new CtDelegate(model_, list_);
    list_->setItemDelegate(delegate_);
    list_->viewport()->installEventFilter(this);
    col->addWidget(list_, 1);
    TextStyle style;
    style.fontSize = 18;
    style.color =
        ZVColors::isDark(this) ? QColor::fromRgba(0x00FFFFFF) : QColor::fromRgba(0x0A000000);
    watermark_ = new Watarmark(2, 4, ZorviBaseInfo::_instance().userName, style, list_);
    watermark_->setAttribute(Qt::WA_TransparentForMouseEvents);
    watermark_->setObjectName(QStringLiteral("transpondWatermark"));
    QObject::connect(close_, &QPushButton::clicked, this, [this] { closeRecord(); });
  }

  void render(const CtState& s) override {
    const bool dark = ZVColors::isDark(this);
    setStyleSheet(
        QStringLiteral("#conversationTranspond{background:%1;border-left:1px solid #E5E5E5}")
            .arg(dark ? QStringLiteral("#35393D") : QStringLiteral("#FFFFFF")));
    title_->setText(
        title_->fontMetrics().elidedText(s.title, Qt::ElideRight, std::max(60, width() - 80)));
    title_->setToolTip(s.title);
    model_->setRows(s.transpondContent);
    if (s.shown && s.viewId != shownViewId_)
      Log::d(QStringLiteral("聊天记录查看 viewId: ") + s.viewId + QStringLiteral(" size: ") +
             QString::number(s.transpondContent.size()));
    shownViewId_ = s.shown ? s.viewId : QString();
    follow();
    setVisible(s.shown);
    if (s.shown)
      raise();
  }

  // The home slot: the panel keeps to the right edge of its host.
  void setHomePanel() {
    inHome_ = true;
    if (QWidget* host = parentWidget())
      host->installEventFilter(this);
    follow();
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == parentWidget() && inHome_ &&
        (e->type() == QEvent::Resize || e->type() == QEvent::Show))
      follow();
    if (o == list_->viewport()) {
      if (e->type() == QEvent::Resize)
        watermark_->setGeometry(list_->viewport()->rect());
      if (e->type() == QEvent::MouseButtonRelease)
        return click(static_cast<QMouseEvent*>(e));
      if (e->type() == QEvent::MouseButtonPress &&
          static_cast<QMouseEvent*>(e)->button() == Qt::RightButton)
        return menu(static_cast<QMouseEvent*>(e));
    }
    return platform::pages::View<CtState>::eventFilter(o, e);
  }

 private:
  void follow() {
    if (!inHome_ || !parentWidget())
      return;
    const QSize host = parentWidget()->size();
    setGeometry(host.width() - ConversationTranspondPage::kPanelWidth, 0,
                ConversationTranspondPage::kPanelWidth, host.height());
  }
  void closeRecord() {
    const QString viewId = context().state().viewId;
    if (inHome_) {
      dispatch(HomePagePcActionCreator::reduceTranspondViewContent(viewId.toStdString()));
      return;
    }
    if (auto* nav = platform::navigator::Navigator::of(this))
      nav->pop();
  }
  bool click(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
      return false;
    const QModelIndex i = list_->indexAt(e->position().toPoint());
    if (!i.isValid())
      return false;
    const auto row = model_->at(i.row());
    const QRect cell = list_->visualRect(i);
    const QPoint inCell = e->position().toPoint() - cell.topLeft();
    const QRect body = delegate_->bodyRect(*row, cell.width());
    const auto send = [ctx = context()](Action a) { ctx.dispatch(a); };
    // A file here is the record's own: opened or fetched without storing it.
    if (row->type.value_or(0) == 5 && body.contains(inCell)) {
      FileMessageProcessor::openExtendFile(row, send);
      return true;
    }
    if (MessageBubbles::click(row, body, inCell, send, this, true))
      return true;
    return ListBubbles::click(*row, body, inCell, send);
  }
  bool menu(QMouseEvent* e) {
    const QModelIndex i = list_->indexAt(e->position().toPoint());
    if (!i.isValid())
      return false;
    MessageMenuService service{this, [ctx = context()](Action a) { ctx.dispatch(a); }};
    const QPoint at = list_->viewport()->mapTo(this, e->position().toPoint());
    platform::async::spawn(
        MessageMenuPopup::showRightClickMenu(service, model_->at(i.row()), at, std::nullopt, true));
    return true;
  }

  QPushButton* close_ = nullptr;
  QLabel* title_ = nullptr;
  QListView* list_ = nullptr;
  CtModel* model_ = nullptr;
  CtDelegate* delegate_ = nullptr;
  Watarmark* watermark_ = nullptr;
  bool inHome_ = false;
  QString shownViewId_;
};

template <class T>
T ctPayload(const Action& a) {
  if (!a.hasPayload())
    return T{};
  return a.as<T>();
}

void ctTables(platform::pages::Component<CtState>& c) {
  c.reducers
      .on(CtA::setTranspondContent,
          [](const CtState& s, const Action& a) {
            CtState n = s.clone();
            n.transpondContent = ctPayload<TranspondRows>(a);
            return n;
          })
      .on(CtA::setTranspondTitle,
          [](const CtState& s, const Action& a) {
            CtState n = s.clone();
            n.title = ctPayload<std::optional<QString>>(a).value_or(QString());
            return n;
          })
      .on(CtA::setTranspondViewId, [](const CtState& s, const Action& a) {
        CtState n = s.clone();
        n.viewId = ctPayload<std::optional<QString>>(a).value_or(QString());
        return n;
      });
  c.effects
      .on(CtA::setViewConfiguration,
          [](const Action& a, const CtCtx& ctx) {
            const TranspondRecord r =
                ctPayload<std::optional<TranspondRecord>>(a).value_or(TranspondRecord{});
            ctx.dispatch(ConversationTranspondActionCreator::setTranspondContent(r.content));
            ctx.dispatch(ConversationTranspondActionCreator::setTranspondTitle(r.title));
            ctx.dispatch(ConversationTranspondActionCreator::setTranspondViewId(r.viewId));
          })
      .on(CtA::changeMessage, [](const Action& a, const CtCtx& ctx) {
        const auto changed = a.as<std::shared_ptr<DialogueProvider>>();
        TranspondRows rows = ctx.state().transpondContent;
        for (auto& r : rows)
          if (changed && r && r->msgid == changed->msgid) {
            r = changed;
            break;
          }
        ctx.dispatch(ConversationTranspondActionCreator::setTranspondContent(rows));
      });
}

// The home's stack after adding a record (unchanged when its view id is there).
bool ctPush(TranspondHomeState& t, TranspondRecord r) {
  for (const auto& e : t.transpondContentList)
    if (e.viewId == r.viewId)
      return false;
  t.transpondContentList.push_back(std::move(r));
  t.needShowTranspondView = true;
  return true;
}

QCoro::Task<void> ctFetchAndPush(ListBubbles::Record record,
                                 platform::pages::Context<HomePagePcState> ctx) {
  auto rows = co_await ConversationTranspondPage::fetchRecord(
      *record.linkUrlTranspond, record.fileMD5Transpond.value_or(QString()));
  if (!rows || !ctx.isAlive())
    co_return;
  TranspondHomeState t = ctx.state().transpond;
  if (!ctPush(t, TranspondRecord{record.title, record.viewId, std::move(*rows)}))
    co_return;
  ctx.dispatch(makeAction(TranspondHomeAction::setTranspondContentList, t.transpondContentList));
  ctx.dispatch(makeAction(TranspondHomeAction::setNeedShowTranspondView, true));
}

}  // namespace

std::shared_ptr<platform::pages::Page<CtState>> ConversationTranspondPage::create() {
  auto page = std::make_shared<platform::pages::Page<CtState>>();
  page->initState = [](const QVariantMap& args) {
    CtState s;
    s.title = args.value(QStringLiteral("title")).toString();
    s.viewId = args.value(QStringLiteral("viewId")).toString();
    const QVariant content = args.value(QStringLiteral("content"));
    if (content.canConvert<TranspondRows>())
      s.transpondContent = content.value<TranspondRows>();
    return s;
  };
  ctTables(*page);
  page->view = platform::pages::viewOf<CtState, ConversationTranspondView>();
  return page;
}

std::shared_ptr<const platform::pages::Component<CtState>>
ConversationTranspondComponent::create() {
  auto c = std::make_shared<platform::pages::Component<CtState>>();
  ctTables(*c);
  c->view = [] {
    auto* v = new ConversationTranspondView();
    // Placed by the home once it is parented there.
    QMetaObject::invokeMethod(
        v, [v] { v->setHomePanel(); }, Qt::QueuedConnection);
    return v;
  };
  return c;
}

platform::pages::Connector<HomePagePcState, CtState> ConversationTranspondConnector() {
  return {[](const HomePagePcState& h) {
            CtState s = h.transpond.conversationTranspondState;
            s.shown = h.transpond.needShowTranspondView;
            if (h.transpond.transpondContentList.empty())
              return s;
            const TranspondRecord& top = h.transpond.transpondContentList.back();
            s.transpondContent = top.content;
            s.viewId = top.viewId;
            s.title = top.title;
            return s;
          },
          [](HomePagePcState& h, const CtState& s) { h.transpond.conversationTranspondState = s; }};
}

void ConversationTranspondComponent::installOnHome(platform::pages::Page<HomePagePcState>& home) {
  home.addSlot<CtState>("conversationTranspond", create(), ConversationTranspondConnector());
  using HState = HomePagePcState;
  home.reducers
      .on(ListBubbleAction::addTranspondViewContent,
          [](const HState& s, const Action& a) {
            const auto& record = a.as<ListBubbles::Record>();
            HState n = s;
            // A record kept in a file is pushed once it is fetched.
            if (record.linkUrlTranspond)
              return n;
            ctPush(n.transpond,
                   TranspondRecord{record.title, record.viewId,
                                   ConversationTranspondPage::rowsOf(record.messages)});
            return n;
          })
      .on(HomePagePcAction::reduceTranspondViewContent,
          [](const HState& s, const Action& a) {
            const std::string which = a.as<std::string>();
            HState n = s;
            auto& list = n.transpond.transpondContentList;
            if (which == "ALL")
              list.clear();
            else
              list.erase(std::remove_if(list.begin(), list.end(),
                                        [&](const TranspondRecord& r) {
                                          return r.viewId.toStdString() == which;
                                        }),
                         list.end());
            n.transpond.needShowTranspondView = !list.empty();
            return n;
          })
      .on(TranspondHomeAction::setTranspondContentList,
          [](const HState& s, const Action& a) {
            HState n = s;
            n.transpond.transpondContentList = a.as<std::vector<TranspondRecord>>();
            return n;
          })
      .on(TranspondHomeAction::setNeedShowTranspondView, [](const HState& s, const Action& a) {
        HState n = s;
        n.transpond.needShowTranspondView = a.as<bool>();
        return n;
      });
  home.effects.on(ListBubbleAction::addTranspondViewContent,
                  [](const Action& a, const platform::pages::Context<HState>& ctx) {
                    const auto& record = a.as<ListBubbles::Record>();
                    if (record.linkUrlTranspond)
                      platform::async::spawn(ctFetchAndPush(record, ctx));
                  });
}
