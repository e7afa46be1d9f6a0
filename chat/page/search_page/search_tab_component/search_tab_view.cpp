#include "page/search_page/search_tab_component/search_tab_view.h"

#include "chat/views/painted_icons.h"
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "page/search_page/search_tab_component/search_tab_component.h"
#include "res/theme_manager.h"
#include "utils/chat_text_helper.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "views/converstation_recoder_text.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"

#include <QHBoxLayout>
#include <QHash>
#include <QListView>
#include <QMouseEvent>
#include <QPainterPath>
#include <QSet>
#include <QStyledItemDelegate>

#include <unordered_set>

using platform::pages::makeAction;

namespace {

constexpr int kStvHeader = 30;
constexpr int kStvRow = 65;
constexpr int kStvMore = 50;
constexpr int kStvAvatar = 45;
const QColor kStvAccent(0x00, 0xCA, 0xBE);
const QColor kStvHighlight(0xB2, 0xB2, 0xB2);

QString stvQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

std::int64_t stvType(const Info& row) {
  return row.resultType.value_or(0);
}

bool stvIsMore(std::int64_t t) {
  return t == 101 || t == 102 || t == 104 || t == 106 || t == 108;
}

QPixmap stvCircle(const QPixmap& src) {
  QPixmap out(kStvAvatar, kStvAvatar);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addEllipse(0, 0, kStvAvatar, kStvAvatar);
  p.setClipPath(clip);
  p.drawPixmap(
      0, 0,
      src.scaled(kStvAvatar, kStvAvatar, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
  return out;
}

class SearchRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* m = static_cast<const SearchRowsModel*>(index.model());
    const Info& row = m->at(index.row());
    const int body = stvIsMore(stvType(row)) ? kStvMore : kStvRow;
    return QSize(option.rect.width(), body + (m->startsGroup(index.row()) ? kStvHeader : 0));
  }

  static void paintHeader(QPainter* p, const QRect& r, const QString& label, bool dark) {
    p->fillRect(r, dark ? QColor(0x2A, 0x2A, 0x2A) : QColor(0xF5, 0xF5, 0xF5));
    p->setPen(QColor(0x75, 0x75, 0x75));
    QFont f = p->font();
    f.setPixelSize(12);
    p->setFont(f);
    p->drawText(r.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft,
                p->fontMetrics().elidedText(label, Qt::ElideRight, r.width() - 32));
  }

  void paint(QPainter* p,
             const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const auto* m = static_cast<const SearchRowsModel*>(index.model());
    const Info& row = m->at(index.row());
    const bool dark = ZVColors::isDark(option.widget);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QRect r = option.rect;
    if (m->startsGroup(index.row())) {
      paintHeader(p, QRect(r.left(), r.top(), r.width(), kStvHeader), stvQ(row.groupLabel), dark);
      r.setTop(r.top() + kStvHeader);
    } else {
      p->fillRect(QRect(r.left() + 16, r.top(), r.width() - 16, 1),
                  dark ? QColor(0x33, 0x33, 0x33) : QColor(0xEE, 0xEE, 0xEE));
    }
    if (index.row() == m->highlight())
      p->fillRect(r, kStvHighlight);
    const std::int64_t t = stvType(row);
    const QColor title = ZVColors::getConvListTitleColor(option.widget);
    const QColor grey(0x9E, 0x9E, 0x9E);
    QFont f = option.font;
    if (stvIsMore(t)) {
      f.setPixelSize(14);
      p->setFont(f);
      p->setPen(kStvAccent);
      p->drawText(r, Qt::AlignCenter, QStringLiteral("查看更多") + stvQ(row.groupLabel));
      p->restore();
      return;
    }
    const bool user = t == 1 || t == 11;
    const bool group = t == 2 || t == 4 || t == 6;
    const bool record = t == 8 && row.recoderEntity;
    if (!user && !group && !record) {
      p->restore();
      return;
    }
    const QRect avatar(r.left() + 16, r.top() + (r.height() - kStvAvatar) / 2, kStvAvatar,
                       kStvAvatar);
    const QString src = record ? stvQ(row.recoderEntity->headsrc) : stvQ(row.icon);
    p->drawPixmap(avatar, avatarFor(src, group, option.widget));
    const int left = avatar.right() + 13;
    const QRect text(left, r.top() + 10, r.right() - left - 16, r.height() - 20);
    QString heading, second;
    if (user) {
      heading = t == 11 ? stvQ(row.name) : stvQ(row.name);
      second = stvQ(row.content);
    } else if (group) {
      heading = stvQ(row.label);
      if (row.hit) {
        second = QStringLiteral("包含");
        for (const auto& h : *row.hit)
          second += QLatin1Char('(') + QString::fromStdString(h) + QLatin1Char(')');
      }
    } else {
      const auto& e = *row.recoderEntity;
      heading = e.chatType.value_or(0) == 1 ? stvQ(e.name) + QLatin1Char('>') + stvQ(e.lable)
                                            : stvQ(e.lable);
    }
    f.setPixelSize(15);
    p->setFont(f);
    p->setPen(title);
    const QFontMetrics fm = p->fontMetrics();
    p->drawText(QRect(text.left(), text.top(), text.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(heading, Qt::ElideRight, text.width()));
    f.setPixelSize(12);
    p->setFont(f);
    p->setPen(grey);
    const QRect below(text.left(), text.top() + 22, text.width(), text.height() - 22);
    if (record) {
      // The hit's line as the message showed (no markup, a file by its name):
      // the keyword kept in view, the text around it shortened.
      const ConverstationRecoderText hit(SearchRowsModel::hitLine(row), m->text(), p->font(),
                                         below.width());
      hit.paint(p, QRect(below.left(), below.top(), below.width(), 16), grey);
    } else {
      // At most two lines, the second ending in an ellipsis.
      const QFontMetrics sm = p->fontMetrics();
      QString first = second, rest;
      int cut = second.size();
      while (cut > 0 && sm.horizontalAdvance(second.left(cut)) > below.width())
        --cut;
      first = second.left(cut);
      rest = second.mid(cut);
      p->drawText(QRect(below.left(), below.top(), below.width(), 16), Qt::AlignLeft, first);
      if (!rest.isEmpty())
        p->drawText(QRect(below.left(), below.top() + 16, below.width(), 16), Qt::AlignLeft,
                    sm.elidedText(rest, Qt::ElideRight, below.width()));
    }
    p->restore();
  }

 private:
  QPixmap avatarFor(const QString& src, bool group, const QWidget* view) const {
    const QString key = src + (group ? QStringLiteral("|1") : QStringLiteral("|0"));
    if (auto it = avatars_.find(key); it != avatars_.end())
      return *it;
    const QString url = src.isEmpty() ? QString() : JidParseUtil::fillUrlWithNavconfig(src);
    if (url.startsWith(QLatin1String("http"))) {
      auto& cache = ImageCacheManager::defaultManager();
      if (auto file = cache.cachedFile(url)) {
        QPixmap pm;
        if (pm.load(*file))
          return *avatars_.insert(key, stvCircle(pm));
      } else if (!loading_.contains(url)) {
        loading_.insert(url);
        QPointer<const SearchRowDelegate> self(this);
        QPointer<QWidget> target(const_cast<QWidget*>(view));
        platform::async::spawn([self, target, url, key, &cache]() -> QCoro::Task<void> {
          const QString file = co_await cache.getFile(url, {});
          if (!self)
            co_return;
          auto* me = const_cast<SearchRowDelegate*>(self.data());
          QPixmap pm;
          if (!file.isEmpty() && pm.load(file))
            me->avatars_.insert(key, stvCircle(pm));
          if (target)
            target->update();
        });
      }
    }
    return group ? groupPlaceholder() : singlePlaceholder();
  }
  const QPixmap& singlePlaceholder() const {
    if (single_.isNull())
      single_ = painted_icons::avatarPlaceholder(kStvAvatar, false, true);
    return single_;
  }
  const QPixmap& groupPlaceholder() const {
    if (group_.isNull())
      group_ = painted_icons::avatarPlaceholder(kStvAvatar, true, true);
    return group_;
  }

  mutable QHash<QString, QPixmap> avatars_;
  mutable QSet<QString> loading_;
  mutable QPixmap single_, group_;
};

// The list with the header of its top group pinned while it scrolls.
class SearchRowsList : public QListView {
 public:
  using QListView::QListView;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QListView::paintEvent(e);
    auto* m = static_cast<SearchRowsModel*>(model());
    if (!m || m->rowCount() == 0)
      return;
    const QModelIndex top = indexAt(QPoint(1, 1));
    if (!top.isValid())
      return;
    const int row = top.row();
    if (m->startsGroup(row) && visualRect(top).top() >= 0)
      return;
    int y = 0;
    // The next group's header pushes the pinned one up.
    for (int i = row + 1; i < m->rowCount(); ++i) {
      const QRect vr = visualRect(m->index(i));
      if (vr.top() > kStvHeader)
        break;
      if (m->startsGroup(i)) {
        y = vr.top() - kStvHeader;
        break;
      }
    }
    QPainter p(viewport());
    SearchRowDelegate::paintHeader(&p, QRect(0, y, viewport()->width(), kStvHeader),
                                   stvQ(m->at(row).groupLabel), ZVColors::isDark(this));
  }
};

class SearchTabView : public platform::pages::View<SearchTabState> {
 public:
  void build() override {
    const SearchTabState s = context().state();
    setObjectName(QStringLiteral("searchTab%1").arg(int(s.type)));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    if (s.type == SearchTabType::recoder) {
      auto* bar = new QWidget(this);
      bar->setObjectName(QStringLiteral("recoderFilterBar"));
      bar->setFixedHeight(30);
      auto* h = new QHBoxLayout(bar);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(0);
      const std::pair<const char*, RecoderType> labels[] = {
          {"全部", RecoderType::all}, {"链接", RecoderType::link}, {"文件", RecoderType::file}};
      for (const auto& [text, type] : labels) {
        if (!filters_.empty()) {
          auto* sep = new QWidget(bar);
          sep->setFixedSize(1, 14);
          sep->setStyleSheet(QStringLiteral("background:#E0E0E0"));
          h->addWidget(sep);
        }
        auto* l = new QLabel(QString::fromUtf8(text), bar);
        l->setObjectName(QStringLiteral("recoderFilter%1").arg(int(type)));
        l->setAlignment(Qt::AlignCenter);
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
        h->addWidget(l, 1);
        filters_.push_back(l);
      }
      col->addWidget(bar);
      auto* line = new QWidget(this);
      line->setFixedHeight(1);
      line->setStyleSheet(QStringLiteral("background:#E5E5E5"));
      col->addWidget(line);
    }
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("searchError"));
    note_->setContentsMargins(16, 8, 16, 8);
    note_->setWordWrap(true);
    note_->setStyleSheet(QStringLiteral("background:#FDECEC;color:#D93025;font-size:13px"));
    note_->setText(QStringLiteral("搜索服务暂时无法使用，已列出本地结果，请稍后重试"));
    note_->hide();
    col->addWidget(note_);
    list_ = new SearchRowsList(this);
    list_->setObjectName(QStringLiteral("searchRows"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setUniformItemSizes(false);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows fit the list's width; a sideways bar would only eat a row's height.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setMouseTracking(true);
    model_ = new SearchRowsModel(list_);
    list_->setModel(model_);
    list_->setItemDelegate(new SearchRowDelegate(list_));
    QObject::connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) {
      dispatch(makeAction(SearchTabAction::tapRow, i.row()));
    });
    col->addWidget(list_, 1);
  }

  void render(const SearchTabState& s) override {
    const std::vector<Info>& rows = SearchTabComponent::shownRows(s);
    model_->setRows(rows, s.text);
    // A row that gained or lost its header changed its height.
    if (model_->stats().changes > 0)
      list_->doItemsLayout();
    const int n = int(rows.size());
    const int hl = n == 0 ? -1 : std::min(std::max(s.currentSelectIndex, 0), n - 1);
    model_->setHighlight(hl);
    if (hl >= 0)
      list_->scrollTo(model_->index(hl), QAbstractItemView::EnsureVisible);
    note_->setVisible(s.serverFailed && s.type != SearchTabType::recoder && s.text == s.input() &&
                      !s.input().isEmpty());
    for (std::size_t i = 0; i < filters_.size(); ++i) {
      const bool on = int(i) == int(s.recoderType);
      filters_[i]->setStyleSheet(on ? QStringLiteral("color:#00CABE;font-size:13px")
                                    : QStringLiteral("color:#616161;font-size:13px"));
    }
    recoderType_ = s.recoderType;
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      for (std::size_t i = 0; i < filters_.size(); ++i)
        if (filters_[i] == o && RecoderType(i) != recoderType_)
          dispatch(makeAction(SearchTabAction::tapRecoderFilter, RecoderType(i)));
    }
    return QWidget::eventFilter(o, e);
  }

 private:
  SearchRowsList* list_ = nullptr;
  SearchRowsModel* model_ = nullptr;
  QLabel* note_ = nullptr;
  std::vector<QLabel*> filters_;
  RecoderType recoderType_ = RecoderType::all;
};

std::string stvSignature(const Info& row, bool header) {
  std::string sig = row.toJson().dump();
  if (row.recoderEntity) {
    sig += row.recoderEntity->msgid.value_or("") + '\x1f' +
           row.recoderEntity->content.value_or("") + '\x1f' + row.recoderEntity->lable.value_or("");
  }
  sig += header ? "|h" : "|-";
  return sig;
}

}  // namespace

QString SearchRowsModel::hitLine(const Info& row) {
  if (!row.recoderEntity)
    return QString();
  const ConverstationRecoderEntity& e = *row.recoderEntity;
  return ChatTextHelper::recordHitText(stvQ(e.content), stvQ(e.extendInfo), e.type.value_or(1));
}

QString SearchRowsModel::keyOf(const Info& row) {
  const std::int64_t t = row.resultType.value_or(0);
  QString id;
  if (t == 8 && row.recoderEntity)
    id = stvQ(row.recoderEntity->msgid);
  else if (t == 1 || t == 11)
    id = stvQ(row.zorviname) + QLatin1Char('|') + stvQ(row.uri);
  else if (t == 2 || t == 4 || t == 6)
    id = stvQ(row.uri);
  else
    id = stvQ(row.groupLabel);
  return QString::number(t) + QLatin1Char(':') + id;
}

int SearchRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SearchRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(rows_.size()))
    return {};
  const Info& row = rows_[std::size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return stvQ(row.name.has_value() ? row.name : row.label);
    case HeaderRole:
      return startsGroup(index.row()) ? stvQ(row.groupLabel) : QVariant();
    case HighlightRole:
      return index.row() == highlight_;
    case KeyRole:
      return keys_[std::size_t(index.row())];
    default:
      return {};
  }
}

bool SearchRowsModel::startsGroup(int i) const {
  if (i <= 0)
    return i == 0;
  return rows_[std::size_t(i)].groupLabel.value_or("") !=
         rows_[std::size_t(i - 1)].groupLabel.value_or("");
}

void SearchRowsModel::setRows(const std::vector<Info>& rows, const QString& text) {
  stats_ = {};
  // Keys, made unique by their occurrence.
  std::vector<QString> keys;
  keys.reserve(rows.size());
  QHash<QString, int> seen;
  for (const Info& r : rows) {
    const QString k = keyOf(r);
    const int n = seen[k]++;
    keys.push_back(n ? k + QLatin1Char('#') + QString::number(n) : k);
  }
  std::vector<std::string> sigs;
  sigs.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool header =
        i == 0 || rows[i].groupLabel.value_or("") != rows[i - 1].groupLabel.value_or("");
    sigs.push_back(stvSignature(rows[i], header));
  }
  const bool textChanged = text != text_;
  text_ = text;
  const QSet<QString> wanted(keys.begin(), keys.end());
  for (int i = int(rows_.size()) - 1; i >= 0; --i) {
    if (wanted.contains(keys_[std::size_t(i)]))
      continue;
    beginRemoveRows({}, i, i);
    rows_.erase(rows_.begin() + i);
    keys_.erase(keys_.begin() + i);
    signatures_.erase(signatures_.begin() + i);
    endRemoveRows();
    ++stats_.removes;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i < keys_.size() && keys_[i] == keys[i]) {
      if (signatures_[i] != sigs[i] || textChanged) {
        rows_[i] = rows[i];
        signatures_[i] = sigs[i];
        emit dataChanged(index(int(i)), index(int(i)));
        ++stats_.changes;
      }
      continue;
    }
    auto at = std::find(keys_.begin() + std::ptrdiff_t(i), keys_.end(), keys[i]);
    if (at != keys_.end()) {
      const int from = int(at - keys_.begin());
      beginMoveRows({}, from, from, {}, int(i));
      auto move = [&](auto& v) {
        auto item = std::move(v[std::size_t(from)]);
        v.erase(v.begin() + from);
        v.insert(v.begin() + std::ptrdiff_t(i), std::move(item));
      };
      move(rows_);
      move(keys_);
      move(signatures_);
      endMoveRows();
      ++stats_.moves;
      if (signatures_[i] != sigs[i] || textChanged) {
        rows_[i] = rows[i];
        signatures_[i] = sigs[i];
        emit dataChanged(index(int(i)), index(int(i)));
        ++stats_.changes;
      }
      continue;
    }
    beginInsertRows({}, int(i), int(i));
    rows_.insert(rows_.begin() + std::ptrdiff_t(i), rows[i]);
    keys_.insert(keys_.begin() + std::ptrdiff_t(i), keys[i]);
    signatures_.insert(signatures_.begin() + std::ptrdiff_t(i), sigs[i]);
    endInsertRows();
    ++stats_.inserts;
  }
}

void SearchRowsModel::setHighlight(int row) {
  if (row == highlight_)
    return;
  const int old = highlight_;
  highlight_ = row;
  for (int r : {old, row})
    if (r >= 0 && r < int(rows_.size()))
      emit dataChanged(index(r), index(r));
}

platform::pages::View<SearchTabState>* newSearchTabView() {
  return new SearchTabView();
}
