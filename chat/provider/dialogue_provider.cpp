#include "provider/dialogue_provider.h"

#include "models/result/json/base/json_fields.h"

#include <nlohmann/json.hpp>

std::shared_ptr<DialogueProvider> DialogueProvider::clone() const {
  auto row = std::make_shared<DialogueProvider>();
  row->xmppid = xmppid;
  row->msgid = msgid;
  row->mFrom = mFrom;
  row->name = name;
  row->content = content;
  row->lastUpdateTime = lastUpdateTime;
  row->type = type;
  row->direction = direction;
  row->conversationType = conversationType;
  row->headsrc = headsrc;
  row->extendInfo = extendInfo;
  row->backupInfo = backupInfo;
  row->status = status;
  row->readFlag = readFlag;
  row->imageUrl = imageUrl;
  row->mixContent = mixContent;
  row->platform = platform;
  row->progress = progress;
  row->downloadProgress = downloadProgress;
  row->fromRecordSearch = fromRecordSearch;
  return row;
}

bool DialogueProvider::attachExtendBody() {
  if (!type || !extendInfo || extendInfo->empty())
    return false;
  if (*type == 32) {
    videoModel.emplace();
    videoModel->fromJson(json_fields::decode(*extendInfo, "extend_info"));
    videoModel->msgId = msgid;
    return true;
  }
  if (*type == 5) {
    MessageFileModel file;
    file.fromJson(json_fields::decode(*extendInfo, "extend_info"));
    if (file.downloadUrl && file.downloadUrl->starts_with("https")) {
      file.msgId = msgid;
      fileModel = std::move(file);
    }
    return true;
  }
  return false;
}

Json DialogueProvider::partsToJson(const TextParts& parts) {
  Json list = Json::array();
  for (const TextPart& part : parts) {
    Json map = Json::object();
    for (const auto& [key, value] : part.entries())
      map[key.toStdString()] = value.toStdString();
    list.push_back(std::move(map));
  }
  return list;
}

Json DialogueProvider::toJson() const {
  const auto text = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(); };
  const auto number = [](const std::optional<std::int64_t>& n) { return n ? Json(*n) : Json(); };
  Json out = Json::object();
  out["xmppid"] = text(xmppid);
  out["msgid"] = text(msgid);
  out["mFrom"] = text(mFrom);
  out["name"] = text(name);
  out["content"] = text(content);
  out["lastUpdateTime"] = number(lastUpdateTime);
  out["type"] = number(type);
  out["direction"] = number(direction);
  out["conversationType"] = conversationType;
  out["headsrc"] = text(headsrc);
  out["extendInfo"] = text(extendInfo);
  out["backupInfo"] = text(backupInfo);
  out["status"] = number(status);
  out["readFlag"] = number(readFlag);
  out["imageUrl"] = text(imageUrl);
  out["mixContent"] = mixContent ? Json(json_fields::encode(partsToJson(*mixContent))) : Json();
  out["platform"] = number(platform);
  out["progress"] = progress;
  out["downloadProgress"] = downloadProgress;
  out["fromRecordSearch"] = fromRecordSearch;
  return out;
}

std::optional<std::vector<MessageImageModel>> DialogueProvider::httpsImageModels(
    const std::string& content,
    const TextParts& parts) {
  if (content.find("[obj type=\"image\"") == std::string::npos || parts.empty())
    return std::nullopt;
  std::vector<MessageImageModel> out;
  for (const TextPart& part : parts) {
    if (part.type() != QStringLiteral("image"))
      continue;
    if (!part.value().startsWith(QStringLiteral("https")))
      continue;
    Json map = Json::object();
    for (const auto& [key, value] : part.entries())
      map[key.toStdString()] = value.toStdString();
    MessageImageModel model;
    model.fromJson(map);
    out.push_back(std::move(model));
  }
  return out;
}
