#include "widgets/richtextfield/custom_text_selection_controls.h"

#include "utils/chat_text_helper.h"
#include "utils/klipset.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/rich_editor_markers.h"
#include "widgets/load_image.h"

#include <QFile>
#include <QVariantMap>

namespace {

ImageCacheManager*& ctscCache() {
  static ImageCacheManager* cache = nullptr;
  return cache;
}

QVariantMap ctscEntry(const char* type, const QString& value) {
  return QVariantMap{{QStringLiteral("type"), QString::fromLatin1(type)},
                     {QStringLiteral("value"), value}};
}

// The picture's file: an address through the image cache, else a file of
// the client's own folders (a path from a message is never read as such).
QCoro::Task<QString> ctscPictureFile(QString value) {
  if (value.startsWith(QLatin1String("http"))) {
    ImageCacheManager& cache = ctscCache() ? *ctscCache() : ImageCacheManager::defaultManager();
    ImageCacheManager::Progress none;
    QCoro::Task<QString> fetch = cache.getFile(value, none);
    co_return co_await std::move(fetch);
  }
  co_return LocalFilePolicy::usableLocalFile(value, 0, std::string()).value_or(QString());
}

}  // namespace

void CustomTextSelectionControls::setImageCacheForTest(ImageCacheManager* cache) {
  ctscCache() = cache;
}

QCoro::Task<std::optional<QVariantList>> CustomTextSelectionControls::clipboardEntries(
    QString text) {
  QVariantList entries;
  for (const TextPart& part : ChatTextHelper::analysis(text)) {
    const QString type = part.type();
    const QString value = part.value();
    if (type.isEmpty() || value.isEmpty())
      continue;
    if (type == QLatin1String("image")) {
      QCoro::Task<QString> fetch = ctscPictureFile(value);
      const QString path = co_await std::move(fetch);
      QFile f(path);
      if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        Log::w(QStringLiteral("copy: picture not available: ") + value);
        co_return std::nullopt;
      }
      entries.push_back(ctscEntry("image", QString::fromLatin1(f.readAll().toBase64())));
    } else if (type == QLatin1String("emoticon")) {
      const QString package = part.value(QStringLiteral("width"));
      const QString name = value.size() >= 2 ? value.mid(1, value.size() - 2) : QString();
      if (package.isEmpty() || name.isEmpty())
        continue;
      entries.push_back(ctscEntry("text", QChar(RichEditorMarkers::emotionStartFlag) + package +
                                              QChar(RichEditorMarkers::emotionSeparator) + name +
                                              QChar(RichEditorMarkers::emotionEndFlag)));
    } else {
      entries.push_back(ctscEntry("text", value));
    }
  }
  co_return entries;
}

QCoro::Task<bool> CustomTextSelectionControls::copyAndCutToClipboard(QString text) {
  QCoro::Task<std::optional<QVariantList>> build = clipboardEntries(std::move(text));
  std::optional<QVariantList> entries = co_await std::move(build);
  if (!entries)
    co_return false;
  QCoro::Task<void> write = Klipset::setData(std::move(*entries));
  co_await std::move(write);
  co_return true;
}
