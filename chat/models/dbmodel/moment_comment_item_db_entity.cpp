#include "models/dbmodel/moment_comment_item_db_entity.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_comment_entity.h"

using json_fields::encode;

namespace {

template <class T>
std::string commentListText(const std::optional<std::vector<T>>& list) {
  if (!list) {
    return "null";
  }
  Json out = Json::array();
  for (const auto& e : *list) {
    out.push_back(e.toJson());
  }
  return encode(out);
}

// The stored list, or an empty list when the text is missing or holds none.
Json storedList(const std::optional<std::string>& text) {
  if (!text) {
    return Json::array();
  }
  Json decoded = Json::parse(*text, nullptr, false);
  return decoded.is_array() ? decoded : Json::array();
}

}  // namespace

MomentCommentItemDBEntity momentCommentItemDBEntityFromMomentNewComment(
    const MomentCommentEntity& c) {
  MomentCommentItemDBEntity e;
  static_cast<MomentCommentFields&>(e) = c;
  e.type.reset();  // the row keeps no type of the comment
  e.hotCommentUUID = c.hotCommentUUID ? encode(Json(*c.hotCommentUUID)) : std::string("null");
  e.newChildString = commentListText(c.newChild);
  e.deleteChild = commentListText(c.deleteChild);
  return e;
}

MomentCommentEntity momentListItemDBEntityToMomentNewComment(const MomentCommentItemDBEntity& e) {
  MomentCommentEntity c;
  static_cast<MomentCommentFields&>(c) = e;
  std::vector<std::string> uuids;
  for (const auto& u : storedList(e.hotCommentUUID)) {
    uuids.push_back(json_fields::textForm(u));
  }
  c.hotCommentUUID = std::move(uuids);
  c.newChild = fromJsonAsT<std::vector<MomentCommentEntity>>(storedList(e.newChildString));
  c.deleteChild = fromJsonAsT<std::vector<DeleteCommentEntity>>(storedList(e.deleteChild));
  return c;
}
