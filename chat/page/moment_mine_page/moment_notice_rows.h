// What the mine page, my notices and the moments search share: the painted
// list of notice-like rows (picture, name and department, text, time, the
// post's thumbnail) and the two loaders that fill a page's senders' cards and
// the rows' posts.
#pragma once

#include "models/card_model.h"
#include "models/result/moment_base_item.h"
#include "models/result/moment_circle_entity.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using MomentUserObj = std::map<QString, CardInfo>;
using MomentDetailsMap = std::map<QString, MomentCircleNewPost>;
using MomentUserObjPtr = std::shared_ptr<MomentUserObj>;
using MomentDetailsPtr = std::shared_ptr<MomentDetailsMap>;

struct MomentNoticeRow {
  QString avatar;
  QString name;
  bool anonymous = false;  // the name in grey
  QString dept;
  QString text;
  std::int64_t time = 0;
  enum Thumb { none, picture, video, link } thumb = none;
  QString thumbUrl;  // the picture or the video's thumbnail; empty: the placeholder
  QString linkTitle;
  QString postUuid;
  bool postKnown = false;
};

namespace moment_notice {

// A row of a notice, mention or search entry (`linkTitle`: a link post shows its title).
MomentNoticeRow rowOf(const MomentBaseItem& item,
                      const MomentUserObj& users,
                      const MomentDetailsMap& posts,
                      bool linkTitle);
// A row of the user's own reply, shown under `me`.
MomentNoticeRow replyRowOf(const std::optional<std::string>& postUuid,
                           const std::optional<std::string>& content,
                           std::optional<std::int64_t> createTime,
                           const CardInfo& me,
                           const MomentDetailsMap& posts);

// Cards of the senders (userFrom@userFromHost), one after the other, into
// `users` under userFrom; `done` once after the last.
QCoro::Task<void> updateUserCard(std::vector<std::pair<QString, QString>> senders,
                                 MomentUserObjPtr users,
                                 std::function<void()> done);
// The posts of `uuids`, local first, else from the service, all at once; `each`
// after every lookup, found or not.
void updateMomentDetail(std::vector<QString> uuids,
                        MomentDetailsPtr posts,
                        std::function<void()> each);

template <class Item>
std::vector<std::pair<QString, QString>> sendersOf(const std::vector<Item>& items) {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& i : items)
    out.push_back({QString::fromStdString(i.userFrom.value_or(std::string())),
                   QString::fromStdString(i.userFromHost.value_or(std::string()))});
  return out;
}
template <class Item>
std::vector<QString> postsOf(const std::vector<Item>& items) {
  std::vector<QString> out;
  for (const auto& i : items)
    out.push_back(QString::fromStdString(i.postUUID.value_or(std::string())));
  return out;
}

}  // namespace moment_notice

// The list: one row per entry, an optional footer ("没有更多数据" / "加载中..."),
// the empty text when there are no rows.
class MomentNoticeList : public QListView {
 public:
  explicit MomentNoticeList(QWidget* parent = nullptr);
  void setRows(std::vector<MomentNoticeRow> rows, std::optional<QString> footer);
  const std::vector<MomentNoticeRow>& rows() const;
  std::optional<QString> footer() const;
  // A tap on row i.
  std::function<void(int)> tapped;
  // The list scrolled to within `nearEndPx` of its end.
  std::function<void()> nearEnd;
  int nearEndPx = 200;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  class Model;
  Model* model_;
};
