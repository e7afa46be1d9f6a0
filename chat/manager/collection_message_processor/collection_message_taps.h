// What a tap on a favourite's body does, for the favourites list and the
// favourite detail: open the detail window, a picture in the photo window, a
// file (downloaded first when it is not here), the code dialog, a card's
// link, or a combined-forward record fetched and shown in the detail window.
// Progress and local paths are written into the record; `changed` hands it
// back to the screen that shows it.
#pragma once

#include "manager/collection_message_processor/collection_message_processor.h"

#include <QPoint>
#include <QRectF>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace CollectionMessageTaps {

using Changed = std::function<void(std::shared_ptr<CollectionMessage>)>;

// The detail window's frame: 700 x 600 centred in the work area; the empty
// rectangle without one.
QRectF windowFrameForCollectionMessage(std::optional<QRectF> workArea);
// The detail window's initial data for `m` in `frame`.
QVariantMap detailWindowData(const CollectionMessage& m, const QRectF& frame);
// Opens the detail window for `m` after the shared 500 ms debounce.
void openMsgDetail(const CollectionMessage& m);
// The opening itself (the debounce's callback): under the main window's veil,
// the open detail window closes and the new one is made.
QCoro::Task<void> openDetailPage(CollectionMessage m);

// The https pictures of a text favourite, in order.
QStringList imagesOf(const CollectionMessage& m);
// Opens the photo window on `images` at `index` (the pictures of a favourite).
QCoro::Task<void> openImg(QString conversationId,
                          QStringList images,
                          int index,
                          double width,
                          double height);

// The file description of a file favourite: its extend info, else its content.
std::optional<Json> fileDescription(const CollectionMessage& m);
// Opens a file favourite's file when it is in the download folder with its
// digest (either case), else downloads it; progress goes through `changed`.
void openFileMessage(std::shared_ptr<CollectionMessage> m,
                     CollectionMessagePageType page,
                     Changed changed);
// Reveals a downloaded file favourite's file in the file manager; a file that
// is missing or whose digest differs says so.
void openInFolder(const CollectionMessage& m);
// The file's next shown progress in the list: whole percent steps of 5 or more.
double nextListProgress(double shown, std::int64_t received, std::int64_t total);

// Plays a video favourite's file when it is in the client's folders with its
// digest, else downloads it (`downloadVideo`).
void openVideoMessage(std::shared_ptr<CollectionMessage> m,
                      CollectionMessagePageType page,
                      Changed changed);
// Downloads a video favourite's "FileUrl" into the download folder under its
// name; its percent, in steps of more than 5, and at the end its local path go
// into the record and through `changed`.
void downloadVideo(std::shared_ptr<CollectionMessage> m,
                   CollectionMessagePageType page,
                   Changed changed);
// The video's next shown percent: whole percents, steps of more than 5.
std::int64_t nextVideoProgress(std::int64_t shown, std::int64_t received, std::int64_t total);

// The code of a code favourite: its extension's "Code" when that is given,
// else its content; the stored message's when the favourite has neither.
QCoro::Task<QString> sourceCode(CollectionMessage m);

// A combined-forward record's favourite with the record's items written into
// its card, as the detail lists them; none when the card is not a record.
QCoro::Task<std::optional<CollectionMessage>> withRecordItems(CollectionMessage m);

// Where a tap fell: its point in the body drawn in `width`.
struct Where {
  QPoint at;
  int width = 0;
};
// The pictures a tapped one opens among: the text's pictures in order, the
// tapped one's index and size ("150" when a side is absent); a picture not
// among them comes first, without a size. None when a side is not a number.
struct Gallery {
  QStringList photos;
  int index = 0;
  double width = 0, height = 0;
};
std::optional<Gallery> galleryFor(const CollectionMessage& m, const QString& tapped);

// The tap on the body of `m` shown by `view`; in the detail a tap on a
// picture of a text opens that picture.
void tap(QWidget* view,
         std::shared_ptr<CollectionMessage> m,
         CollectionMessagePageType page,
         Changed changed,
         std::optional<Where> where = std::nullopt);

}  // namespace CollectionMessageTaps
