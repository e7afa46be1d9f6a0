#include "models/launch_ad_data.h"

#include "models/json_read.h"

using namespace json_read;

LaunchAdData LaunchAdData::fromJson(const J& map) {
  if (!map.is_object())
    wrongType("LaunchAdData", "an object");
  LaunchAdData d;
  d.identifer = text(map, "identifer");
  d.duration = integer(map, "duration");
  if (const J* s = object(map, "showCountInterval")) {
    ShowCountInterval sci;
    sci.interval = text(*s, "interval");
    sci.maxShowCount = integer(*s, "maxShowCount");
    d.showCountInterval = sci;
  }
  d.imageUrl = text(map, "imageUrl");
  d.showDefaultImage = flag(map, "showDefaultImage");
  if (const J* s = object(map, "status")) {
    Status st;
    st.lastShownTimestamp = integer(*s, "lastShownTimestamp");
    st.shownCount = integer(*s, "shownCount");
    d.status = st;
  }
  return d;
}

LaunchAdData LaunchAdData::fromJsonText(const QString& text) {
  return fromJson(J::parse(text.toStdString()));
}

J LaunchAdData::toJson() const {
  J j = J::object();
  j["identifer"] = orNull(identifer);
  j["duration"] = orNull(duration);
  if (showCountInterval) {
    j["showCountInterval"] = {{"interval", orNull(showCountInterval->interval)},
                              {"maxShowCount", orNull(showCountInterval->maxShowCount)}};
  } else {
    j["showCountInterval"] = nullptr;
  }
  j["imageUrl"] = orNull(imageUrl);
  j["showDefaultImage"] = orNull(showDefaultImage);
  if (status) {
    j["status"] = {{"lastShownTimestamp", orNull(status->lastShownTimestamp)},
                   {"shownCount", orNull(status->shownCount)}};
  } else {
    j["status"] = nullptr;
  }
  return j;
}

QString LaunchAdData::toJsonText() const {
  return QString::fromStdString(toJson().dump());
}
