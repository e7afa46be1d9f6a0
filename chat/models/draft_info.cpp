#include "models/draft_info.h"

#include "cache/cache_data.h"
#include "generated/l10n.h"
#include "utils/rich_editor_markers.h"

#include <nlohmann/json.hpp>

QString DraftInfo::documentText() const {
  QString out;
  if (delta.has() && delta.get().is_array()) {
    for (const Json& op : delta.get()) {
      if (!op.is_object())
        continue;
      const auto insert = op.find("insert");
      if (insert == op.end())
        continue;
      if (insert->is_string()) {
        out += RichEditorMarkers::escape(QString::fromStdString(insert->get<std::string>()));
        continue;
      }
      if (!insert->is_object())
        continue;
      const auto image = insert->find("image");
      if (image == insert->end() || !image->is_string())
        continue;
      const QString source = QString::fromStdString(image->get<std::string>());
      const auto token = CacheData::resizeImageOriginPath.find(source);
      if (token != CacheData::resizeImageOriginPath.end() && !token->second.isEmpty()) {
        out += token->second;
      } else {
        // A picture whose token the editor no longer knows (another window
        // engine made it): still a picture.
        out += QChar(RichEditorMarkers::imageStartFlag) +
               (source.isEmpty() ? QString(QChar(0xFFFC)) : source) +
               QChar(RichEditorMarkers::imageEndFlag);
      }
    }
  }
  if (!out.endsWith(QLatin1Char('\n')))
    out += QLatin1Char('\n');
  return out;
}

QString DraftInfo::draftDesc() const {
  return refContent + replaceSpecialChars(documentText());
}

QString DraftInfo::replaceSpecialChars(const QString& tokenText) {
  using K = RichEditorMarkers::Segment::Kind;
  const S s = S::current();
  QString out;
  for (const auto& segment : RichEditorMarkers::split(tokenText)) {
    switch (segment.kind) {
      case K::Text:
        out += segment.text;
        break;
      case K::Emoticon:
        out += s.common_text_sticker();
        break;
      case K::Image:
        out += s.common_text_photo();
        break;
    }
  }
  return out;
}
