#include "manager/increment_users_reply.h"

#include "models/result/json/base/json_convert_content.h"
#include "tools/one_shot.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kInlineDecodeLimit = 10240;

// Follows the parser through the open containers to the entries of
// data.update and data.delete, converts each when it closes and drops it from
// the tree. A repeated key replaces what came before, as it does in a tree.
class EntryFilter {
 public:
  explicit EntryFilter(IncrementUsersReply& out) : out_(out) {}

  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        open_.push_back(event == Json::parse_event_t::object_start ? 'o' : 'a');
        keys_.emplace_back();
        return true;
      case Json::parse_event_t::key:
        keys_.back() = parsed.get<std::string>();
        if (open_.size() == 1 && keys_[0] == "data") {
          out_.update.clear();
          out_.remove.clear();
        } else if (std::vector<IncrementUser>* list = listAt(2)) {
          list->clear();
        }
        return true;
      case Json::parse_event_t::object_end: {
        open_.pop_back();
        keys_.pop_back();
        std::vector<IncrementUser>* list = listAt(3);
        if (!list)
          return true;
        try {
          list->push_back(fromJsonAsT<IncrementUser>(parsed));
        } catch (...) {
          if (!out_.entryError)
            out_.entryError = std::current_exception();
        }
        return false;
      }
      case Json::parse_event_t::array_end:
        open_.pop_back();
        keys_.pop_back();
        return true;
      case Json::parse_event_t::value:
        return true;
    }
    return true;
  }

 private:
  // The list whose entries sit `depth` containers deep: the top object, its
  // "data" object, then its "update" or "delete" array.
  std::vector<IncrementUser>* listAt(std::size_t depth) {
    if (open_.size() != depth || open_[0] != 'o' || open_[1] != 'o' || keys_[0] != "data")
      return nullptr;
    if (depth == 3 && open_[2] != 'a')
      return nullptr;
    if (keys_[1] == "update")
      return &out_.update;
    if (keys_[1] == "delete")
      return &out_.remove;
    return nullptr;
  }

  IncrementUsersReply& out_;
  std::vector<char> open_;
  std::vector<std::string> keys_;
};

}  // namespace

IncrementUsersReply decodeIncrementUsersReply(const QByteArray& body) {
  IncrementUsersReply out;
  try {
    EntryFilter filter(out);
    Json j = Json::parse(body.constData(), body.constData() + body.size(), std::ref(filter));
    if (!j.is_object())
      out.parseError = QStringLiteral("not a JSON object");
    else
      out.rest = std::move(j);
  } catch (const std::exception& e) {
    out.parseError = QString::fromUtf8(e.what());
  }
  if (!out.parseError.isEmpty()) {
    out.rest = Json::object();
    out.update.clear();
    out.remove.clear();
    out.entryError = nullptr;
  }
  return out;
}

QCoro::Task<IncrementUsersReply> readIncrementUsersReply(QByteArray body) {
  if (body.size() <= kInlineDecodeLimit)
    co_return decodeIncrementUsersReply(body);
  // The worker alone holds the body and hands the decoded reply back to this
  // thread's loop.
  OneShot<std::shared_ptr<IncrementUsersReply>> decoded;
  QPointer<QObject> homeGuard(QCoreApplication::instance());
  QThreadPool::globalInstance()->start([body = std::move(body), decoded, homeGuard]() mutable {
    auto result = std::make_shared<IncrementUsersReply>(decodeIncrementUsersReply(body));
    body = QByteArray();
    if (homeGuard)
      QMetaObject::invokeMethod(
          homeGuard.data(), [decoded, result] { decoded.set(result); }, Qt::QueuedConnection);
  });
  std::shared_ptr<IncrementUsersReply> result = co_await decoded;
  co_return std::move(*result);
}

std::optional<IncrementUserEntity> incrementUsersOf(IncrementUsersReply& reply) {
  ResponseModel<Json> envelope = ResponseModel<Json>::fromJson(reply.rest);
  reply.rest = Json();
  if (!envelope.ret || !envelope.data || !envelope.data->is_object())
    return std::nullopt;
  IncrementUserEntity entity = fromJsonAsT<IncrementUserEntity>(*envelope.data);
  if (reply.entryError)
    std::rethrow_exception(reply.entryError);
  if (entity.update)
    entity.update = std::move(reply.update);
  if (entity.delete_)
    entity.delete_ = std::move(reply.remove);
  return entity;
}
