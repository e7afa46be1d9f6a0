#include "models/collection_message.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {
// Named apart so that files compiled in one batch do not clash.
namespace collection_message_table {
using C = CollectionMessage;
constexpr std::uint8_t kLoose = kTolerant | kDecimal;
constexpr Field kFields[] = {
    field<C, &C::id>("id", Kind::LenientInt, kLoose),
    field<C, &C::type>("type", Kind::LenientInt, kLoose),
    field<C, &C::msgid>("msgid", Kind::Text, kLoose),
    field<C, &C::xmppid>("xmppid", Kind::Text, kLoose),
    field<C, &C::mFrom>("mFrom", Kind::Text, kLoose),
    field<C, &C::name>("name", Kind::Text, kLoose),
    field<C, &C::headsrc>("headsrc", Kind::Text, kLoose),
    field<C, &C::lastUpdateTime>("lastUpdateTime", Kind::LenientInt, kLoose),
    field<C, &C::content>("content", Kind::Text, kLoose),
    field<C, &C::extendInfo>("extendInfo", Kind::Text, kLoose),
    field<C, &C::collectionDate>("collectionDate", Kind::LenientInt, kLoose),
    field<C, &C::platform>("platform", Kind::LenientInt, kLoose),
    field<C, &C::progress>("progress", Kind::LenientReal, kLoose),
    field<C, &C::conversationType>("conversationType", Kind::LenientInt, kLoose),
};
constexpr FieldTable kTable{"CollectionMessage", kFields};
}  // namespace collection_message_table
}  // namespace

CollectionMessage CollectionMessage::fromJson(const Json& map) {
  CollectionMessage m;
  readFields(&m, collection_message_table::kTable, map);
  // A key that was there but unusable left its field absent: the defaults hold.
  if (!m.id)
    m.id = 0;
  if (!m.type)
    m.type = 1;
  if (!m.collectionDate)
    m.collectionDate = 0;
  if (!m.platform)
    m.platform = 0;
  if (!m.conversationType)
    m.conversationType = 0;
  return m;
}

Json CollectionMessage::toJson() const {
  return writeFields(this, collection_message_table::kTable);
}
