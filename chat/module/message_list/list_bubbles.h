// The painted bubbles of card, meeting-reminder and recall rows inside the
// message cell: what they read from the row, their size, their drawing and
// what a click on them does.
#pragma once

#include "provider/dialogue_provider.h"
#include "utils/chat_text_helper.h"

#include "platform/pages/action.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QWidget;

// Actions of other parts of the page that these bubbles dispatch.
namespace ListBubbleAction {
// The composer takes a recalled text back into its input (payload QString).
inline constexpr const char* reEditRevoke = "bottomEditor/reEditRevoke";
// The desktop home opens a combined-forward record in its viewer (payload
// ListBubbles::Record).
inline constexpr const char* addTranspondViewContent = "homePc/addTranspondViewContent";
}  // namespace ListBubbleAction

class ListBubbles {
 public:
  using Dispatch = std::function<void(platform::pages::Action)>;

  // A card's or combined-forward record's entity.
  struct Card {
    QString title, desc, img, linkurl;
    bool auth = true;
    bool fullLayout = false;  // the 667 layout
    bool newTranspond = false;
    std::optional<QString> linkUrlTranspond, fileMD5Transpond, viewId;
    std::optional<Json> carried;  // the forwarded messages the card carries
    QStringList summary;          // the lines under the rule (other layout)
  };
  // The record handed to the viewer.
  struct Record {
    QString title, viewId;
    Json messages;
    // A record kept in an uploaded file: its address and MD5 digest.
    std::optional<QString> linkUrlTranspond, fileMD5Transpond;
  };
  // Nullopt when the entity is not a JSON object of the expected shape: the
  // cell then shows the raw content as text.
  static std::optional<Card> card(const DialogueProvider& row);

  struct Meeting {
    QString title, url, id;
    QStringList details;  // "label: value", in order
  };
  // Nullopt for an empty or malformed extend info (drawn as text).
  static std::optional<Meeting> meeting(const DialogueProvider& row);
  // The page a reminder opens: its address with the user name and meeting id
  // appended, both percent-encoded; empty unless the address is http or https.
  static QString meetingAddress(const QString& url, const QString& userName, const QString& id);

  struct RecallLine {
    QString text;
    bool reEdit = false;  // the link is shown (decided at `nowMs`)
    QString recalled;
  };
  static RecallLine recallLine(const DialogueProvider& row,
                               const QString& myJid,
                               std::int64_t nowMs);

  // The content size of a row drawn here at most `maxWidth` wide; none for
  // rows drawn otherwise.
  static std::optional<QSize> contentSize(const DialogueProvider& row, int maxWidth);
  static void paint(QPainter* p,
                    const DialogueProvider& row,
                    const QRect& content,
                    const QWidget* w);
  // A recall line across `line` (a middle row of the list).
  static void paintRecall(QPainter* p,
                          const DialogueProvider& row,
                          const QRect& line,
                          const QWidget* w);
  // Where the re-edit link of a recall line lies (empty when it has none).
  static QRect recallLinkRect(const DialogueProvider& row, const QRect& line);
  // A click at `pos` (cell coordinates) on a row drawn here; false when the
  // click is not one of these bubbles'.
  static bool click(const DialogueProvider& row,
                    const QRect& content,
                    const QPoint& pos,
                    const Dispatch& dispatch);

  // A picture part's drawn size: its "width" and "height" (150 when absent),
  // rounded, then scaled down so the longer side is at most 300.
  static QSize pictureSize(const TextPart& part);
  // Where a picture part is drawn from: a local copy the client may use (the
  // value itself, or for a photo the copy its backup names), else its address.
  static QString pictureSource(const TextPart& part, const DialogueProvider& row);
  struct Emoticon {
    enum class Kind { none, text, picture } kind = Kind::none;
    QString source;  // the picture's asset, file or address
    bool big = false;
  };
  // How an emoticon part is drawn: nothing, its token as text (no allowed
  // picture), or a small or big picture.
  static Emoticon emoticon(const TextPart& part);
  // Pictures of emoticons come only from packaged assets, the client's
  // emoticon folder or the file server's emoticon address.
  static bool allowedEmoticonSource(const QString& source);

  // Where a meeting page opens: the app's web view (replaced in tests).
  using WebViewOpener = std::function<void(const QString& address)>;
  static void setWebViewOpenerForTest(WebViewOpener opener);
};
