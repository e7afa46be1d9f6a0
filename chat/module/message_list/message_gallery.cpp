#include "module/message_list/message_gallery.h"

#include "manager/im_database_manager.h"
#include "module/message_list/list_bubbles.h"
#include "provider/dialogue_provider.h"
#include "utils/chat_text_helper.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "window/window_states.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

MessageGallery::Entries MessageGallery::entries(const std::vector<QVariantMap>& rows,
                                                const QString& picture,
                                                const QString& localPath) {
  Entries out;
  bool matched = false;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    DialogueProvider row;
    row.type = it->value(QStringLiteral("type")).toLongLong();
    row.backupInfo = it->value(QStringLiteral("backup_info")).toString().toStdString();
    row.direction = 0;  // the value's own file is not tried
    for (const TextPart& part :
         ChatTextHelper::analysis(it->value(QStringLiteral("content")).toString())) {
      if (part.type() != QLatin1String("image"))
        continue;
      const QString entry = ListBubbles::pictureSource(part, row);
      if (entry.isEmpty())
        continue;
      if (entry == localPath || entry == picture) {
        matched = true;
        out.currentIndex = int(out.photos.size());
        bool ok = false;
        const double w = part.value(QStringLiteral("width")).toDouble(&ok);
        out.width = ok ? w : 150;
        const double h = part.value(QStringLiteral("height")).toDouble(&ok);
        out.height = ok ? h : 150;
        Log::f(QStringLiteral("图片查看器 size %1x%2").arg(out.width).arg(out.height));
      }
      out.photos << entry;
    }
  }
  if (!matched) {
    out.photos.prepend(picture);
    out.currentIndex = 0;
  }
  return out;
}

QCoro::Task<void> MessageGallery::open(QString conversationId,
                                       QString picture,
                                       QString localPath,
                                       double width,
                                       double height) {
  Log::d(QStringLiteral("图片查看器 convId:") + conversationId +
         QStringLiteral(",  clickImgPath:") + picture + QStringLiteral(", clickLocalPath:") +
         localPath);
  if (conversationId.isEmpty() || picture.isEmpty())
    co_return;
  const platform::sql::Rows stored =
      co_await IMDbManager::instance().searchImageMsgList(conversationId.toStdString());
  std::vector<QVariantMap> rows;
  for (const auto& r : stored) {
    auto text = [&r](const char* key) {
      const auto it = r.find(key);
      return it != r.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                              : QString();
    };
    const auto type = r.find("type");
    QVariantMap m;
    m.insert(
        QStringLiteral("type"),
        QVariant::fromValue(type != r.end() && type->is_number_integer() ? type->get<std::int64_t>()
                                                                         : std::int64_t(0)));
    m.insert(QStringLiteral("content"), text("content"));
    m.insert(QStringLiteral("backup_info"), text("backup_info"));
    rows.push_back(std::move(m));
  }
  Entries e = entries(rows, picture, localPath);
  if (e.width <= 0)
    e.width = width;
  if (e.height <= 0)
    e.height = height;
  // The viewer's frame: the picture's size within 400..1000 by 300..800,
  // centred on the primary screen.
  const QRect screen = QGuiApplication::primaryScreen()
                           ? QGuiApplication::primaryScreen()->availableGeometry()
                           : QRect(0, 0, 1280, 800);
  const double w = std::clamp(e.width, 400.0, 1000.0);
  const double h = std::clamp(e.height, 300.0, 800.0);
  co_await MultipleWindowUtils::closeWindowByHandle(QStringLiteral("PhotoViewWindow"));
  MultipleWindowUtils::addWindowHandle(QStringLiteral("PhotoViewWindow"));
  MultipleWindowUtils::createWindow(PhotoViewWindowState::toInitData(
      {{"photoList", e.photos},
       {"currentIndex", e.currentIndex},
       {"currentImageWidth", e.width},
       {"currentImageHeight", e.height},
       {"conversationId", conversationId},
       {"newWindowOriginX", screen.x() + (screen.width() - w) / 2},
       {"newWindowOriginY", screen.y() + (screen.height() - h) / 2},
       {"newWindowWidth", w},
       {"newWindowHeight", h}}));
}
