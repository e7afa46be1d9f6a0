// What the choices of the message menus do: recall, delete, forward, quote,
// multiple selection, stickers, todos, copying and the local file of a file
// message. Each runs on the view that opened the menu.
#pragma once

#include "module/message_list/processors/message_menus.h"

#include "platform/pages/action.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// The view a menu was opened on: its widget and its page's dispatch.
struct MessageMenuService {
  QWidget* context = nullptr;
  std::function<void(platform::pages::Action)> dispatch;
};

class MessageMenuActions {
 public:
  using Row = std::shared_ptr<DialogueProvider>;
  // The toast of an entry whose feature is not built yet (never nothing at all).
  static constexpr const char* kNotBuiltYet = "该功能尚未接入";

  // Runs the handler of a right-click choice. `realContent`: the markup to
  // copy instead of the row's content (a picture inside a text).
  static QCoro::Task<void> run(MessageCardMenu choice,
                               MessageMenuService service,
                               Row row,
                               std::optional<QString> imageUrl,
                               std::optional<QString> realContent);

  static void revokeMsg(const MessageMenuService& service, const Row& row);
  static void deleteMsg(const MessageMenuService& service, const Row& row);
  static void forwardMsg(const MessageMenuService& service, const Row& row);
  static void quoteMsg(const Row& row);
  static void changeSelectMode(const MessageMenuService& service, const Row& row);
  // The picture: `imageUrl` when not empty, else the content when it is one
  // picture (made absolute); nothing happens without one.
  static void handleAddSticker(const MessageMenuService& service,
                               const Row& row,
                               const std::optional<QString>& imageUrl);
  static void handleSetTodo(const Row& row);
  // Adds the message to the favourites, its pictures, file or video stored
  // afresh on the file server first (one after the other); in a group chat the
  // favourite carries the group's name and avatar.
  static QCoro::Task<void> handleCollectionMessage(Row row);
  // A fresh copy of the file at `url` on the file server: its address, or
  // empty when the download or the upload failed (each with its toast).
  static QCoro::Task<QString> _updateFileHttpUrl(QString url);
  static QCoro::Task<void> handleCompleteTodo(Row row);
  // Reveals the file message's local copy when it matches "FILEMD5".
  static void handleOpenInFolder(const Row& row);
  // Saves the picture (`imageUrl`) or the file message's local copy where the
  // user chooses; a file not downloaded yet is downloaded into a chosen folder.
  static QCoro::Task<void> handleSaveAs(MessageMenuService service,
                                        Row row,
                                        std::optional<QString> imageUrl);
  // Whether the picture holds a QR code; with `toast` its text (or "识别失败")
  // is shown, with `open` the text goes to the scheme handler.
  static QCoro::Task<bool> handleRecognizeQRCode(std::optional<QString> imageUrl,
                                                 bool toast = true,
                                                 bool open = true);
};
