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
    field<C, &C::conversationType>("conversationType", Kind::LenientInt, kLoose),
    field<C, &C::progress>("progress", Kind::LenientReal, kLoose),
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
  // Only a real number is a progress: an integer there is not one of ours.
  const auto progress = map.find("progress");
  m.progress = progress != map.end() && progress->is_number_float() ? progress->get<double>() : 0.0;
  m.derive();
  return m;
}

void CollectionMessage::derive() {
  fileModel.reset();
  videoModel.reset();
  imageModels.reset();
  const QString text = QString::fromStdString(content.value_or(std::string()));
  contentItems = ChatTextHelper::analysis(text);
  const std::string ext = extendInfo.value_or(std::string());
  const std::int64_t kind = type.value_or(1);
  if ((kind == 32 || kind == 5) && !ext.empty()) {
    // A description that is not an object, or of the wrong shape, gives none.
    const Json j = Json::parse(ext, nullptr, false);
    if (!j.is_object())
      return;
    try {
      if (kind == 32) {
        MessageVideoModel video;
        video.fromJson(j);
        video.msgId = msgid;
        videoModel = std::move(video);
      } else {
        MessageFileModel file;
        file.fromJson(j);
        if (file.downloadUrl.value_or(std::string()).rfind("https", 0) == 0) {
          file.msgId = msgid;
          fileModel = std::move(file);
        }
      }
    } catch (const std::exception&) {
    }
    return;
  }
  if (!text.contains(QStringLiteral("[obj type=\"image\"")) || contentItems.empty())
    return;
  std::vector<MessageImageModel> images;
  for (const TextPart& part : contentItems) {
    if (part.type() != QLatin1String("image") || !part.value().startsWith(QLatin1String("https")))
      continue;
    MessageImageModel image;
    image.type = part.type().toStdString();
    image.value = part.value().toStdString();
    if (part.has(QStringLiteral("width")))
      image.width = part.value(QStringLiteral("width")).toStdString();
    if (part.has(QStringLiteral("height")))
      image.height = part.value(QStringLiteral("height")).toStdString();
    if (part.has(QStringLiteral("msgId")))
      image.msgId = part.value(QStringLiteral("msgId")).toStdString();
    if (part.has(QStringLiteral("lastUpdateTime")))
      image.lastUpdateTime = part.value(QStringLiteral("lastUpdateTime")).toStdString();
    images.push_back(std::move(image));
  }
  imageModels = std::move(images);
}

Json CollectionMessage::toJson() const {
  return writeFields(this, collection_message_table::kTable);
}
