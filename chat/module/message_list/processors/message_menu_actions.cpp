#include "module/message_list/processors/message_menu_actions.h"

#include "manager/im_http_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/collection_message.h"
#include "models/result/moment_circle_entity.h"
#include "models/todo_status.h"
#include "module/message_list/message_action_effects.h"
#include "module/message_list/processors/file_processor.h"
#include "page/photo_view_gallery_page/photo_view_gallery_page.h"
#include "tools/file_util.h"
#include "tools/one_shot.h"
#include "tools/scheme_utils.h"
#include "utils/chat_text_helper.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "utils/toast_utils.h"
#include "utils/url_utils.h"
#include "utils/zxing_scanner/scan_image.h"
#include "widgets/load_image.h"
#include "widgets/richtextfield/custom_text_selection_controls.h"

#include "manager/im_file_net_manager.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"
#include "platform/filedialogs/file_dialogs.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

using platform::pages::makeAction;

namespace {

QString mmaQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

void mmaDispatch(const MessageMenuService& service, platform::pages::Action a) {
  if (service.dispatch)
    service.dispatch(std::move(a));
}

}  // namespace

void MessageMenuActions::revokeMsg(const MessageMenuService& service, const Row& row) {
  mmaDispatch(service, makeAction(MessageListComponentAction::revokeMessage, row));
}

void MessageMenuActions::deleteMsg(const MessageMenuService& service, const Row& row) {
  mmaDispatch(service,
              makeAction(MessageListComponentAction::deleteSelectedMsgs, DialogueRows{row}));
}

void MessageMenuActions::forwardMsg(const MessageMenuService& service, const Row& row) {
  mmaDispatch(service, makeAction(MessageListComponentAction::forwardMsgs, DialogueRows{row}));
}

void MessageMenuActions::quoteMsg(const Row& row) {
  EventBus::instance().commit(QStringLiteral("quote_message"), row);
}

void MessageMenuActions::changeSelectMode(const MessageMenuService& service, const Row& row) {
  mmaDispatch(service, makeAction(MessageListComponentAction::updateSelectMode,
                                  std::pair<bool, DialoguePtr>{true, row}));
}

void MessageMenuActions::handleAddSticker(const MessageMenuService& service,
                                          const Row& row,
                                          const std::optional<QString>& imageUrl) {
  QString picture = imageUrl.value_or(QString());
  if (picture.isEmpty()) {
    const TextParts parts = ChatTextHelper::analysis(mmaQ(row->content));
    if (parts.size() != 1 || parts.front().type() != QLatin1String("image"))
      return;
    picture = JidParseUtil::fillUrlWithNavconfig(parts.front().value());
    if (picture.isEmpty())
      return;
  }
  mmaDispatch(service,
              makeAction(MessageListComponentAction::addSticker, QVariantMap{{"imgUrl", picture}}));
}

void MessageMenuActions::handleSetTodo(const Row& row) {
  EventBus::instance().commit(QStringLiteral("set_todo_show_webview"), row);
}

QCoro::Task<void> MessageMenuActions::handleCompleteTodo(Row row) {
  if (!row->todoStatus || !row->todoStatus->msgid || row->todoStatus->msgid->empty())
    co_return;
  const QStringList ids{QString::fromStdString(*row->todoStatus->msgid)};
  QCoro::Task<bool> call = ImHttpManager::completeTodo(ids);
  if (co_await std::move(call))
    ToastUtils::show(QStringLiteral("已完成待办"));
}

QCoro::Task<QString> MessageMenuActions::_updateFileHttpUrl(QString url) {
  OneShot<std::optional<QString>> fetched;
  const QString name = QUrl(url).path().section(QLatin1Char('/'), -1);
  FileNetManager::downloadFile(
      url, [fetched](int, const QString&) { fetched.set(std::nullopt); },
      [fetched](const QString& path) { fetched.set(path); }, nullptr, nullptr,
      name.isEmpty() ? std::nullopt : std::optional<QString>(name), FileUtil::getTempFilePath());
  const std::optional<QString> path = co_await fetched;
  if (!path || path->isEmpty()) {
    ToastUtils::show(QStringLiteral("下载失败"));
    co_return QString();
  }
  const QString suffix = QFileInfo(*path).suffix();
  OneShot<std::optional<QString>> uploaded;
  try {
    ImHttpManager::uploadFile(
        *path, suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix,
        [uploaded](const QString& address) { uploaded.set(address); },
        [uploaded](int, const QString&) { uploaded.set(std::nullopt); });
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("收藏文件上传失败: ") + QString::fromUtf8(e.what()));
    uploaded.set(std::nullopt);
  }
  const std::optional<QString> address = co_await uploaded;
  if (!address || address->isEmpty()) {
    // The downloaded copy stays in the temporary folder.
    ToastUtils::show(QStringLiteral("收藏文件上传失败，请重新尝试"));
    co_return QString();
  }
  QFile::remove(*path);
  co_return *address;
}

namespace {

// The record's content with a picture's address replaced by its fresh copy:
// every occurrence of the absolute address, and the value as the markup
// writes it when that is a path on the file server.
std::string mmaRehosted(const std::string& content,
                        const QString& value,
                        const QString& absolute,
                        const QString& fresh) {
  QString text = QString::fromStdString(content);
  text.replace(absolute, fresh);
  if (value != absolute)
    text.replace(QStringLiteral("value=\"") + value + QLatin1Char('"'),
                 QStringLiteral("value=\"") + fresh + QLatin1Char('"'));
  return text.toStdString();
}

Json mmaParsed(const std::optional<std::string>& text) {
  Json j = Json::parse(text.value_or(std::string()), nullptr, false);
  return j.is_object() ? j : Json::object();
}

}  // namespace

QCoro::Task<void> MessageMenuActions::handleCollectionMessage(Row row) {
  CollectionMessage record = CollectionMessage::fromJson(row->toJson());
  record.collectionDate = platform::async::Clock::current().wallMs();
  if (row->conversationType == 1) {
    try {
      QCoro::Task<CardInfo> fetch =
          ImUsercardManager::instance().getGroupInfoByGroupId(mmaQ(row->xmppid), false);
      const CardInfo group = co_await std::move(fetch);
      record.name = group.name;
      record.headsrc = group.headsrc;
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("收藏 群信息获取失败: ") + QString::fromUtf8(e.what()));
    }
  }
  const std::int64_t type = row->type.value_or(1);
  if (type == 1 || type == 3) {
    // One picture after the other, each replaced once its copy is stored.
    const TextParts parts = ChatTextHelper::analysis(mmaQ(row->content));
    for (const TextPart& part : parts) {
      if (part.type() != QLatin1String("image"))
        continue;
      const QString absolute = JidParseUtil::fillUrlWithNavconfig(part.value());
      if (absolute.isEmpty())
        continue;
      QCoro::Task<QString> rehost = _updateFileHttpUrl(absolute);
      const QString fresh = co_await std::move(rehost);
      if (!fresh.isEmpty())
        record.content =
            mmaRehosted(record.content.value_or(std::string()), part.value(), absolute, fresh);
    }
  } else if (type == 5) {
    MessageFileModel file;
    file.fromJson(mmaParsed(record.extendInfo));
    const QString url = mmaQ(file.downloadUrl);
    if (!url.isEmpty()) {
      QCoro::Task<QString> rehost = _updateFileHttpUrl(url);
      const QString fresh = co_await std::move(rehost);
      if (!fresh.isEmpty()) {
        file.downloadUrl = fresh.toStdString();
        file.localFilePath = FileUtil::downloadFilePathWithName(mmaQ(file.fileName)).toStdString();
        record.extendInfo = file.toJson().dump();
      }
    }
  } else if (type == 32) {
    VideoContentEntity video;
    video.fromJson(mmaParsed(record.extendInfo));
    if (!video.ThumbUrl.value_or(std::string()).empty()) {
      QCoro::Task<QString> rehost = _updateFileHttpUrl(mmaQ(video.ThumbUrl));
      const QString fresh = co_await std::move(rehost);
      if (!fresh.isEmpty())
        video.ThumbUrl = fresh.toStdString();
    }
    if (!video.FileUrl.value_or(std::string()).empty()) {
      QCoro::Task<QString> rehost = _updateFileHttpUrl(mmaQ(video.FileUrl));
      const QString fresh = co_await std::move(rehost);
      if (!fresh.isEmpty()) {
        video.FileUrl = fresh.toStdString();
        video.LocalVideoOutPath =
            FileUtil::downloadFilePathWithName(mmaQ(video.FileName)).toStdString();
      }
    }
    record.extendInfo = video.toJson().dump();
  }
  QCoro::Task<bool> send = ImHttpManager::addCollectionMessage(record.toJson());
  if (co_await std::move(send)) {
    auto transaction = platform::errorreport::ErrorReport::startTransaction(
        QStringLiteral("MessageCollection-Add"), QStringLiteral("click"));
    QCoro::Task<void> finish = transaction->finish();
    co_await std::move(finish);
    ToastUtils::show(QStringLiteral("收藏成功"));
  } else {
    ToastUtils::show(QStringLiteral("收藏失败，请重试"));
  }
}

void MessageMenuActions::handleOpenInFolder(const Row& row) {
  const MessageFileModel model = FileMessageProcessor::fileModelOf(*row);
  // The local-path rule of file bubbles: a stored copy of the client's, or the
  // user's own sent file named by its backup block, else the download folder.
  const QString path = FileMessageProcessor::localPathOf(*row, model);
  const QString fileMd5 = mmaQ(model.fileMd5);
  if (QFileInfo(path).isFile() && !fileMd5.isEmpty() &&
      fileMd5.compare(FileUtil::fileToMd5(path), Qt::CaseInsensitive) == 0) {
    OwnSentFile own{row->direction.value_or(0), row->backupInfo.value_or(std::string()), fileMd5};
    SchemeUtils::sendScheme(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), true, false,
                            SchemeOrigin::userAction, own);
    return;
  }
  ToastUtils::show(QStringLiteral("文件还未下载，请点击消息下载文件"));
}

namespace {

void mmaReveal(const QString& path) {
  SchemeUtils::sendScheme(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), true);
}

// Writes `source`'s bytes to `target`, replacing what is there (the save
// dialog asked about that).
bool mmaCopyFile(const QString& source, const QString& target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly))
    return false;
  const QByteArray bytes = in.readAll();
  QFile out(target);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  return out.write(bytes) == bytes.size() && out.flush();
}

}  // namespace

QCoro::Task<void> MessageMenuActions::handleSaveAs(MessageMenuService service,
                                                   Row row,
                                                   std::optional<QString> imageUrl) {
  QPointer<QWidget> context = service.context;
  const std::int64_t direction = row->direction.value_or(0);
  const std::string backup = row->backupInfo.value_or(std::string());
  QString source;
  const QString image = imageUrl.value_or(QString());
  if (image.startsWith(QLatin1String("http"))) {
    QCoro::Task<QString> fetch = ImageCacheManager::defaultManager().getFile(image, nullptr);
    source = co_await std::move(fetch);
    if (source.isEmpty())
      Log::w(QStringLiteral("另存为 图片获取失败: ") + image);
  } else if (!image.isEmpty()) {
    // Pictures follow the local-path rule of the markup.
    source = LocalFilePolicy::usableLocalFile(image, direction, backup).value_or(QString());
  }
  const MessageFileModel model = FileMessageProcessor::fileModelOf(*row);
  const QString local = mmaQ(model.localFilePath);
  if (!local.isEmpty()) {
    if (auto usable = LocalFilePolicy::usableLocalFile(local, direction, backup))
      source = *usable;
  }
  const QString httpUrl = mmaQ(model.downloadUrl);
  if (!source.isEmpty()) {
    const QFileInfo from(source);
    const QString chosen = platform::filedialogs::saveFileName(
        context, QStringLiteral("请选择文件保存路径"), from.fileName());
    if (chosen.isEmpty())
      co_return;
    Log::d(QStringLiteral("另存为 选择路径: ") + chosen + QStringLiteral(" 源文件: ") + source +
           QStringLiteral(" 文件名: ") + from.completeBaseName() + QStringLiteral(" 目录: ") +
           QFileInfo(chosen).absolutePath());
    // The chosen path is used as chosen; a folder gets the source's name and
    // a name without extension the source's extension.
    QString target = chosen;
    if (QFileInfo(target).isDir())
      target = QDir(target).filePath(from.fileName());
    else if (QFileInfo(target).suffix().isEmpty() && !from.suffix().isEmpty())
      target += QLatin1Char('.') + from.suffix();
    if (!mmaCopyFile(source, target)) {
      Log::w(QStringLiteral("另存为 写入失败: ") + target);
      ToastUtils::show(QStringLiteral("保存失败"));
      co_return;
    }
    mmaReveal(target);
    co_return;
  }
  if (httpUrl.isEmpty())
    co_return;
  const QString folder =
      platform::filedialogs::existingFolder(context, QStringLiteral("请选择文件保存路径"));
  if (folder.isEmpty())
    co_return;
  FileNetManager::downloadFile(
      httpUrl,
      [httpUrl](int, const QString& message) {
        Log::w(QStringLiteral("另存为 下载失败: ") + httpUrl + QStringLiteral(" ") + message);
        ToastUtils::show(QStringLiteral("下载失败"));
      },
      [](const QString& path) {
        Log::d(QStringLiteral("另存为 下载成功: ") + path);
        ToastUtils::show(QStringLiteral("下载成功"));
        mmaReveal(path);
      },
      nullptr, nullptr, mmaQ(model.fileName), folder);
}

QCoro::Task<void> MessageMenuActions::run(MessageCardMenu choice,
                                          MessageMenuService service,
                                          Row row,
                                          std::optional<QString> imageUrl,
                                          std::optional<QString> realContent) {
  using M = MessageCardMenu;
  switch (choice) {
    case M::COPY: {
      QCoro::Task<bool> copy = CustomTextSelectionControls::copyAndCutToClipboard(
          realContent.value_or(mmaQ(row->content)));
      co_await std::move(copy);
      break;
    }
    case M::FORWARD:
      forwardMsg(service, row);
      break;
    case M::DELETE:
      deleteMsg(service, row);
      break;
    case M::QUOTE:
      quoteMsg(row);
      break;
    case M::REVOKE:
      revokeMsg(service, row);
      break;
    case M::ADD_STICKER:
      handleAddSticker(service, row, imageUrl);
      break;
    case M::MULTIPLE:
      changeSelectMode(service, row);
      break;
    case M::OPENIN_FOLDER:
      handleOpenInFolder(row);
      break;
    case M::SET_TODO:
      handleSetTodo(row);
      break;
    case M::COMPLETE_TODO: {
      QCoro::Task<void> done = handleCompleteTodo(row);
      co_await std::move(done);
      break;
    }
    // The picture viewer and the viewer of combined records come with their
    // own features.
    case M::QR_CODE: {
      QCoro::Task<bool> recognised = handleRecognizeQRCode(imageUrl, true, true);
      co_await std::move(recognised);
      break;
    }
    case M::OPEN_IMAGE: {
      // The picture's size from its tag in the message, 0 when it has none.
      const QString url = imageUrl.value_or(QString());
      double w = 0, h = 0;
      for (const TextPart& part : ChatTextHelper::analysis(mmaQ(row->content)))
        if (part.type() == QLatin1String("image") &&
            (part.value(QStringLiteral("value")) == url || (w == 0 && h == 0))) {
          w = part.value(QStringLiteral("width")).toDouble();
          h = part.value(QStringLiteral("height")).toDouble();
        }
      QCoro::Task<void> open = openImg(service.context, mmaQ(row->xmppid), url, w, h);
      co_await std::move(open);
      break;
    }
    case M::OPEN_FILE:
      FileMessageProcessor::openExtendFile(row, service.dispatch);
      break;
    case M::SAVE_AS: {
      QCoro::Task<void> save = handleSaveAs(service, row, imageUrl);
      co_await std::move(save);
      break;
    }
    case M::COLLECTION: {
      QCoro::Task<void> collect = handleCollectionMessage(row);
      co_await std::move(collect);
      break;
    }
  }
}

QCoro::Task<bool> MessageMenuActions::handleRecognizeQRCode(std::optional<QString> imageUrl,
                                                            bool toast,
                                                            bool open) {
  const QString url = imageUrl.value_or(QString());
  if (url.isEmpty())
    co_return false;
  auto failed = [toast] {
    if (toast)
      ToastUtils::show(QStringLiteral("识别失败"));
  };
  std::exception_ptr error;
  try {
    QString path = url;
    if (url.startsWith(QLatin1String("http"))) {
      QCoro::Task<QString> fetch = ImageCacheManager::defaultManager().getFile(url, nullptr);
      path = co_await std::move(fetch);
    }
    if (path.endsWith(QLatin1String("octet-stream")) &&
        url.section(QLatin1Char('/'), -1).contains(QLatin1Char('.'))) {
      // A download saved under its content type: named by the address's ending.
      const QString ending = url.section(QLatin1Char('.'), -1);
      const QString renamed = path.left(path.size() - int(qstrlen("octet-stream"))) + ending;
      if (QFile::exists(renamed) || QFile::rename(path, renamed))
        path = renamed;
    }
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
      Log::w(QStringLiteral("识别二维码 图片读取失败: ") + url);
      failed();
      co_return false;
    }
    const QByteArray bytes = file.readAll();
    QCoro::Task<std::optional<QStringList>> scan = zxing_scanner::scanImage(bytes);
    const std::optional<QStringList> texts = co_await std::move(scan);
    if (!texts || texts->isEmpty() || texts->front().isEmpty()) {
      failed();
      co_return false;
    }
    const QString text = texts->front();
    if (toast)
      ToastUtils::show(text);
    if (open) {
      // The photo window has no store: the main window acts on the text.
      if (MultipleWindowUtils::hasParentWindow())
        platform::async::spawn(
            MultipleWindowUtils::callWindowMethod(QStringLiteral("SEND_SCHEME_FROM_PC"), text));
      else
        SchemeUtils::sendScheme(text);
    }
    co_return true;
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("识别二维码失败: ") + QString::fromUtf8(e.what()));
    error = std::current_exception();
  }
  // Reported after the handler: no waiting inside it.
  auto report = platform::errorreport::ErrorReport::captureException(error);
  co_await std::move(report);
  failed();
  co_return false;
}
