// The forward picker's screen: the recent conversations or the search hits on
// the left, the chosen targets, the summary, the leave message and the send
// button in the 240-wide panel on the right. Rows are painted by one delegate.
#include "page/forward_select_page/forward_select_page.h"

#include "generated/l10n.h"
#include "res/theme_manager.h"
#include "utils/jid_parse_util.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <set>

namespace {

using FsvState = ForwardSelectState;
using FsvPage = ForwardSelectPage;

// One painted row of a list of the picker.
struct FsvRow {
  enum Kind { Conv, Header, Hit, Empty } kind = Conv;
  QString title, sub, avatar;
  bool group = false;
  bool isTop = false;
  bool check = false;  // the row carries a check box
  bool checked = false;
  bool chosenRow = false;  // a row of the chosen-targets list
  std::optional<Conversation> conv;
};

class FsvModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setRows(std::vector<FsvRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const FsvRow& rowAt(int i) const { return rows_.at(std::size_t(i)); }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(rows_.size());
  }
  QVariant data(const QModelIndex& i, int role) const override {
    if (!i.isValid() || i.row() >= int(rows_.size()))
      return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
      return rows_[std::size_t(i.row())].title;
    return {};
  }

 private:
  std::vector<FsvRow> rows_;
};

class FsvDelegate : public QStyledItemDelegate {
 public:
  FsvDelegate(FsvModel* model, QWidget* view)
      : QStyledItemDelegate(view), model_(model), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    const FsvRow& r = model_->rowAt(i.row());
    if (r.kind == FsvRow::Header)
      return QSize(o.rect.width(), 28);
    if (r.kind == FsvRow::Hit && !r.sub.isEmpty())
      return QSize(o.rect.width(), FsvPage::itemHeight + 14);
    return QSize(o.rect.width(), FsvPage::itemHeight);
  }

  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    const FsvRow& r = model_->rowAt(i.row());
    const bool dark = ZVColors::isDark(view_);
    const QColor text = dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x33, 0x33, 0x33);
    const QColor grey(0x99, 0x99, 0x99);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect box = o.rect;
    if (r.kind == FsvRow::Header) {
      p->fillRect(box, dark ? QColor(0x2B, 0x2E, 0x31) : QColor(0xF5, 0xF5, 0xF5));
      QFont f = p->font();
      f.setPixelSize(FsvPage::descFontSize + 2);
      p->setFont(f);
      p->setPen(grey);
      p->drawText(box.adjusted(12, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, r.title);
      p->restore();
      return;
    }
    if (r.kind == FsvRow::Empty) {
      p->restore();
      return;
    }
    if (o.state & QStyle::State_MouseOver)
      p->fillRect(box, dark ? QColor(0x3E, 0x42, 0x47) : QColor(0xF0, 0xF0, 0xF0));
    int x = box.left() + 12;
    const int midY = box.top() + box.height() / 2;
    if (r.check) {
      const QRectF cb(x, midY - 8, 16, 16);
      const QColor accent = ZVColors::getPrimaryColor(dark);
      p->setPen(QPen(r.checked ? accent : grey, 1.2));
      p->setBrush(r.checked ? accent : Qt::transparent);
      p->drawRoundedRect(cb, 3, 3);
      if (r.checked) {
        p->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(cb.left() + 3.5, cb.center().y());
        tick.lineTo(cb.left() + 7, cb.bottom() - 4);
        tick.lineTo(cb.right() - 3.5, cb.top() + 4);
        p->setBrush(Qt::NoBrush);
        p->drawPath(tick);
      }
      x += 26;
    }
    const int side = FsvPage::iconSize;
    const QRect face(x, midY - side / 2, side, side);
    paintAvatar(p, face, r);
    if (r.isTop && !r.chosenRow) {
      // The stick-to-top badge over the avatar's corner.
      const QRectF badge(face.right() - 9, face.top() - 4, 14, 14);
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0xF5, 0x9A, 0x23));
      p->drawEllipse(badge);
      p->setPen(QPen(Qt::white, 1.6));
      p->drawLine(QPointF(badge.center().x(), badge.top() + 3.5),
                  QPointF(badge.center().x(), badge.bottom() - 3));
      p->drawLine(QPointF(badge.left() + 3.5, badge.top() + 3.5),
                  QPointF(badge.right() - 3.5, badge.top() + 3.5));
    }
    x = face.right() + 10;
    const int right = box.right() - (r.chosenRow ? 30 : 10);
    QFont tf = p->font();
    tf.setPixelSize(FsvPage::itemFontSize);
    QFont sf = p->font();
    sf.setPixelSize(FsvPage::descFontSize + 1);
    p->setFont(tf);
    p->setPen(text);
    const QFontMetrics tm(tf);
    if (r.sub.isEmpty()) {
      p->drawText(QRect(x, box.top(), right - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                  tm.elidedText(r.title, Qt::ElideRight, right - x));
    } else {
      const QRect titleBox(x, box.top() + 6, right - x, tm.height());
      p->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                  tm.elidedText(r.title, Qt::ElideRight, right - x));
      p->setFont(sf);
      p->setPen(grey);
      const QRect subBox(x, titleBox.bottom() + 2, right - x, box.bottom() - titleBox.bottom() - 4);
      p->drawText(subBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, r.sub);
    }
    if (r.chosenRow) {
      // The grey cancel mark that removes the target.
      const QPointF c(box.right() - 16, midY);
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0xC8, 0xC8, 0xC8));
      p->drawEllipse(c, 7, 7);
      p->setPen(QPen(Qt::white, 1.5));
      p->drawLine(c + QPointF(-3, -3), c + QPointF(3, 3));
      p->drawLine(c + QPointF(-3, 3), c + QPointF(3, -3));
    }
    if (!r.chosenRow && r.kind == FsvRow::Conv) {
      p->setPen(QPen(dark ? QColor(0x44, 0x48, 0x4C) : QColor(0xEE, 0xEE, 0xEE), 0.5));
      p->drawLine(box.left() + 64, box.bottom(), box.right(), box.bottom());
    }
    p->restore();
  }

 private:
  void paintAvatar(QPainter* p, const QRect& face, const FsvRow& r) const {
    const QPixmap px = avatar(JidParseUtil::fillUrlWithNavconfig(r.avatar));
    if (!px.isNull()) {
      p->drawPixmap(face, px);
      return;
    }
    static const QPixmap single(QStringLiteral(":/assets/images/singleHeaderDefault.png"));
    static const QPixmap group(QStringLiteral(":/assets/images/group_default.png"));
    const QPixmap& fallback = r.group ? group : single;
    if (!fallback.isNull()) {
      QPainterPath clip;
      clip.addEllipse(QRectF(face));
      p->save();
      p->setClipPath(clip);
      p->drawPixmap(face, fallback);
      p->restore();
      return;
    }
    p->setPen(Qt::NoPen);
    p->setBrush(r.group ? QColor(0x7A, 0xA7, 0xE0) : QColor(0xB0, 0xBE, 0xC5));
    p->drawEllipse(face);
  }

  QPixmap avatar(const QString& url) const {
    if (url.isEmpty() ||
        !(url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"))))
      return {};
    QPixmap px;
    const QString key = QStringLiteral("fsv-avatar:") + url;
    if (QPixmapCache::find(key, &px))
      return px;
    ImageCacheManager& cache = ImageCacheManager::defaultManager();
    if (auto file = cache.cachedFile(url)) {
      QImage image(*file);
      if (!image.isNull()) {
        const int side = FsvPage::iconSize * 2;
        px = QPixmap::fromImage(
            load_image::compose(image, QSize(side, side), BoxFit::cover, side / 2.0));
        QPixmapCache::insert(key, px);
        return px;
      }
    }
    if (asked_.insert(url).second) {
      QPointer<QWidget> view = view_;
      platform::async::spawn([url, view]() -> QCoro::Task<void> {
        const QString file = co_await ImageCacheManager::defaultManager().getFile(url, {});
        if (!file.isEmpty() && view)
          view->update();
      });
    }
    return {};
  }

  FsvModel* model_;
  QWidget* view_;
  mutable std::set<QString> asked_;
};

QListView* fsvList(QWidget* parent, const QString& name, FsvModel** model) {
  auto* list = new QListView(parent);
  list->setObjectName(name);
  list->setFrameShape(QFrame::NoFrame);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setMouseTracking(true);
  *model = new FsvModel(list);
  list->setModel(*model);
  list->setItemDelegate(new FsvDelegate(*model, list));
  return list;
}

FsvRow fsvConvRow(const Conversation& c, const FsvState& s, bool chosenRow) {
  FsvRow r;
  r.kind = FsvRow::Conv;
  r.title = c.title.isEmpty() ? c.id : c.title;
  r.avatar = c.headsrc;
  r.group = c.chatType.value_or(0) == 1;
  r.isTop = c.isTop;
  r.chosenRow = chosenRow;
  r.check = !chosenRow && !s.isSingle;
  r.checked = r.check && FsvPage::isSelectedConv(s, c.id);
  r.conv = c;
  return r;
}

std::vector<FsvRow> fsvLeftRows(const FsvState& s) {
  std::vector<FsvRow> rows;
  if (s.searchResults.empty()) {
    for (const Conversation& c : s.conversationListInSearch)
      rows.push_back(fsvConvRow(c, s, false));
    return rows;
  }
  const auto q = [](const std::optional<std::string>& v) {
    return QString::fromStdString(v.value_or(std::string()));
  };
  std::optional<std::string> label;
  for (const Info& info : s.searchResults) {
    if (!label || info.groupLabel != label) {
      label = info.groupLabel.value_or(std::string());
      FsvRow h;
      h.kind = FsvRow::Header;
      h.title = q(info.groupLabel);
      rows.push_back(h);
    }
    FsvRow r;
    const std::int64_t kind = info.resultType.value_or(0);
    if (kind == 1) {
      r.kind = FsvRow::Hit;
      r.title = q(info.name);
      r.sub = q(info.content);
      r.avatar = q(info.icon);
    } else if (kind == 2 || kind == 4 || kind == 6) {
      r.kind = FsvRow::Hit;
      r.group = true;
      r.title = q(info.label);
      r.avatar = q(info.icon);
      if (info.hit && !info.hit->empty()) {
        QStringList hits;
        for (const auto& h : *info.hit)
          hits << QString::fromStdString(h);
        r.sub = QStringLiteral("成员: ") + hits.join(QStringLiteral(", "));
      }
    } else {
      r.kind = FsvRow::Empty;
    }
    r.conv = FsvPage::conversationOfResult(info);
    r.check = r.kind == FsvRow::Hit && !s.isSingle;
    r.checked = r.check && r.conv && FsvPage::isSelectedConv(s, r.conv->id);
    rows.push_back(std::move(r));
  }
  return rows;
}

class ForwardSelectView : public platform::pages::View<FsvState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("forwardSelectPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    const bool dark = ZVColors::isDark(this);
    setStyleSheet(
        QStringLiteral(
            "#forwardSelectPage{background:%1;border-radius:10px;border:1px solid #DDDDDD}")
            .arg(dark ? QStringLiteral("#35393D") : QStringLiteral("#FFFFFF")));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(44);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 12, 0);
    title_ = new QLabel(S::current().foward_to(), bar);
    title_->setObjectName(QStringLiteral("forwardSelectTitle"));
    title_->setStyleSheet(QStringLiteral("font-size:15px;font-weight:600"));
    barRow->addWidget(title_);
    barRow->addStretch(1);
    ok_ = new QPushButton(S::current().common_ok(), bar);
    ok_->setObjectName(QStringLiteral("forwardSelectOk"));
    ok_->setFlat(true);
    barRow->addWidget(ok_);
    col->addWidget(bar);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setStyleSheet(QStringLiteral("color:#E5E5E5"));
    col->addWidget(rule);

    auto* body = new QWidget(this);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* left = new QWidget(body);
    auto* leftCol = new QVBoxLayout(left);
    leftCol->setContentsMargins(10, 10, 0, 0);
    leftCol->setSpacing(6);
    search_ = new QLineEdit(left);
    search_->setObjectName(QStringLiteral("forwardSelectSearch"));
    search_->setPlaceholderText(S::current().search());
    search_->setClearButtonEnabled(true);
    search_->setStyleSheet(QStringLiteral("font-size:%1px;padding:4px 6px;border:1px solid "
                                          "#E0E0E0;border-radius:4px")
                               .arg(FsvPage::searchBarFontSize));
    leftCol->addWidget(search_);
    list_ = fsvList(left, QStringLiteral("forwardSelectList"), &listModel_);
    leftCol->addWidget(list_, 1);
    row->addWidget(left, 1);

    auto* panel = new QWidget(body);
    panel->setObjectName(QStringLiteral("forwardSelectPanel"));
    panel->setFixedWidth(FsvPage::kPanelWidth);
    panel->setStyleSheet(QStringLiteral("#forwardSelectPanel{border-left:1px solid #E5E5E5}"));
    auto* pc = new QVBoxLayout(panel);
    pc->setContentsMargins(12, 10, 12, 12);
    pc->setSpacing(6);
    header_ = new QLabel(panel);
    header_->setObjectName(QStringLiteral("forwardSelectHeader"));
    pc->addWidget(header_);
    chosen_ = fsvList(panel, QStringLiteral("forwardSelectChosen"), &chosenModel_);
    pc->addWidget(chosen_, 1);
    mid_ = new QLabel(panel);
    mid_->setObjectName(QStringLiteral("forwardSelectMid"));
    mid_->setStyleSheet(QStringLiteral("color:#888888;font-size:12px"));
    pc->addWidget(mid_);
    leave_ = new QLineEdit(panel);
    leave_->setObjectName(QStringLiteral("forwardSelectLeave"));
    leave_->setPlaceholderText(QStringLiteral("请输入留言"));
    leave_->setStyleSheet(
        QStringLiteral("padding:4px 6px;border:1px solid #E0E0E0;border-radius:4px"));
    pc->addWidget(leave_);
    auto* buttons = new QHBoxLayout();
    cancel_ = new QPushButton(S::current().common_cancel(), panel);
    cancel_->setObjectName(QStringLiteral("forwardSelectCancel"));
    send_ = new QPushButton(panel);
    send_->setObjectName(QStringLiteral("forwardSelectSend"));
    send_->setDefault(true);
    send_->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;"
                                        "border-radius:4px;padding:5px 10px}")
                             .arg(ZVColors::getPrimaryColor(dark).name()));
    buttons->addWidget(cancel_);
    buttons->addWidget(send_);
    pc->addLayout(buttons);
    row->addWidget(panel);
    col->addWidget(body, 1);

    QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
      *context().state().searchText = t;
      dispatch(ForwardSelectActionCreator::searchAction(t));
    });
    QObject::connect(search_, &QLineEdit::returnPressed, this, [this] {
      dispatch(ForwardSelectActionCreator::searchAction(search_->text()));
    });
    QObject::connect(leave_, &QLineEdit::textChanged, this,
                     [this](const QString& t) { *context().state().leaveMessage = t; });
    QObject::connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) {
      const FsvRow& r = listModel_->rowAt(i.row());
      if (!r.conv)
        return;
      if (context().state().isSingle) {
        close(QVariant::fromValue(*r.conv));
        return;
      }
      FsvPage::itemClick(context(), *r.conv);
    });
    QObject::connect(chosen_, &QListView::clicked, this, [this](const QModelIndex& i) {
      const FsvRow& r = chosenModel_->rowAt(i.row());
      if (r.conv)
        FsvPage::itemClick(context(), *r.conv);
    });
    QObject::connect(ok_, &QPushButton::clicked, this, [this] {
      if (context().state().selectedList->empty())
        return;
      forwardAndClose();
    });
    QObject::connect(send_, &QPushButton::clicked, this, [this] { forwardAndClose(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { close(QVariant()); });
  }

  void render(const FsvState& s) override {
    ok_->setVisible(!s.isSingle);
    listModel_->setRows(fsvLeftRows(s));
    std::vector<FsvRow> chosen;
    for (const Conversation& c : *s.selectedList)
      chosen.push_back(fsvConvRow(c, s, true));
    chosenModel_->setRows(std::move(chosen));
    const QString label = FsvPage::sendLabel(s.selectedList->size());
    header_->setText(label);
    send_->setText(label);
    const QString mid = FsvPage::midPreview(s);
    mid_->setVisible(!mid.isEmpty());
    mid_->setText(mid_->fontMetrics().elidedText(mid, Qt::ElideRight, FsvPage::kPanelWidth - 24));
    mid_->setToolTip(mid);
  }

 private:
  void forwardAndClose() {
    // The forward runs on after the picker has gone: the effect copies the state first.
    dispatch(ForwardSelectActionCreator::onForward());
    close(QVariant());
  }
  void close(const QVariant& result) {
    if (auto* nav = platform::navigator::Navigator::of(this))
      nav->pop(result);
  }

  QLabel* title_ = nullptr;
  QPushButton* ok_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListView* list_ = nullptr;
  FsvModel* listModel_ = nullptr;
  QLabel* header_ = nullptr;
  QListView* chosen_ = nullptr;
  FsvModel* chosenModel_ = nullptr;
  QLabel* mid_ = nullptr;
  QLineEdit* leave_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* send_ = nullptr;
};

}  // namespace

platform::pages::View<ForwardSelectState>* makeForwardSelectView() {
  return new ForwardSelectView();
}
