#include "models/result/json/search_response_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/search_response_entity.h"

using namespace json_fields;

namespace {

constexpr Field kSearchResponseEntityFields[] = {
    field<SearchResponseEntity, &SearchResponseEntity::defaultportrait>("defaultportrait",
                                                                        Kind::Text),
    field<SearchResponseEntity, &SearchResponseEntity::groupId>("groupId", Kind::Text),
    field<SearchResponseEntity, &SearchResponseEntity::groupLabel>("groupLabel", Kind::Text),
    field<SearchResponseEntity, &SearchResponseEntity::groupPriority>("groupPriority",
                                                                      Kind::LenientInt,
                                                                      kDecimal),
    field<SearchResponseEntity, &SearchResponseEntity::hasMore>("hasMore", Kind::Flag),
    field<SearchResponseEntity, &SearchResponseEntity::info>("info", Kind::ObjectList),
    field<SearchResponseEntity, &SearchResponseEntity::resultType>("resultType",
                                                                   Kind::LenientInt,
                                                                   kDecimal),
    field<SearchResponseEntity, &SearchResponseEntity::todoType>("todoType",
                                                                 Kind::LenientInt,
                                                                 kDecimal),
};
constexpr FieldTable kSearchResponseEntityTable{"SearchResponseEntity",
                                                kSearchResponseEntityFields};

}  // namespace

SearchResponseEntity& searchResponseEntityFromJson(SearchResponseEntity& data, const Json& json) {
  readFields(&data, kSearchResponseEntityTable, json);
  return data;
}
// The elements hold nothing and have no to-JSON function of their own, so
// each is written as an empty map rather than failing the whole section.
Json searchResponseEntityToJson(const SearchResponseEntity& entity) {
  SearchResponseEntity rest = entity;
  rest.info.reset();
  Json out = writeFields(&rest, kSearchResponseEntityTable);
  if (entity.info) {
    out["info"] = Json(entity.info->size(), Json::object());
  }
  return out;
}
