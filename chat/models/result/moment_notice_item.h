// A notice of the moments feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/result/json/base/json_convert_content.h"
#include "models/result/moment_base_item.h"

// One notice, from the IM connection and from the local notice table.
class MomentNoticeItem : public MomentBaseItem, public JsonConvert<MomentNoticeItem> {};

MomentNoticeItem& momentNoticeItemFromJson(MomentNoticeItem& data, const Json& json);
Json momentNoticeItemToJson(const MomentNoticeItem& entity);
