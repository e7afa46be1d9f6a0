// The post card of the feed list, painted: its layout is computed once per post
// and width (the text laid out then), its pictures come from the cell image
// cache at their cell size, and a point of the card tells which of its controls
// it hits. Also the pieces of the card other screens use: the department label,
// the comment preview rules and the links of a preview comment.
#pragma once

#include "models/card_model.h"
#include "models/result/moment_circle_entity.h"
#include "models/result/moment_topic_detail.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <QVariantMap>

#include <map>
#include <memory>
#include <vector>

class QPainter;
class QWidget;

namespace moment_card {

using MomentCardsView = std::map<QString, CardInfo>;

inline constexpr int kListWidth = 600;
inline constexpr int kHeaderHeight = 250;

// The department beside a name: the second level below the root, or the last
// part of a path the special-department list names; empty for one level.
QString getDepartmentStr(const QString& path);

// The spans of a preview comment: plain text and links ("page/zorviWebviewPage").
struct TextSpan {
  QString text;
  bool link = false;
};
std::vector<TextSpan> commentSpans(const QString& text);

// The comments the preview shows, and whether it ends with "查看全部N条评论".
struct Preview {
  std::vector<const MomentCommentEntity*> comments;
  bool showAll = false;
};
Preview previewOf(const MomentCircleNewPost& post);

// The text a card shows for a post (exContent for the typed bodies).
QString postText(const MomentCircleNewPost& post);
// "[置顶] " and "[热帖] " for the bits of postType.
QString marks(const MomentCircleNewPost& post);
int pictureColumns(int count);
// The video player's arguments for a post's video.
QVariantMap videoArguments(const VideoContentEntity& video);

// What a point of a card hits.
struct Hit {
  enum Kind {
    card,
    toggle,
    picture,
    video,
    tag,
    like,
    del,
    textLink,
    commentLink,
    headerUser,
  };
  Kind kind = card;
  int index = 0;  // the picture, the tag or the header user
  QString link;
};

struct Colors {
  bool dark = false;
  QColor background, text, grey, lightGrey, primary, box;
  static Colors of(const QWidget* context);
};

// The layout of one card at one width.
class CardLayout {
 public:
  CardLayout(const MomentCircleNewPost& post,
             const MomentCardsView& cards,
             int width,
             const QString& me);
  int height() const { return height_; }
  void paint(QPainter& p,
             const QRect& where,
             const MomentCircleNewPost& post,
             const MomentCardsView& cards,
             const Colors& colors,
             qreal dpr) const;
  Hit hit(QPoint local, const MomentCircleNewPost& post) const;
  // The rectangles of the pictures, for tests.
  const std::vector<QRect>& pictureRects() const { return pictures_; }
  int textLineCount() const { return textLines_; }
  int previewRows() const { return int(rows_.size()); }
  bool showsDelete() const { return !del_.isNull(); }
  QString previewText(int row) const;

 private:
  struct Row {
    std::shared_ptr<QTextLayout> layout;
    std::vector<std::pair<int, int>> links;  // start, length
    std::vector<QString> linkTexts;
    QRect rect;
    QString likes;
    bool lastRow = false;
  };
  int height_ = 0;
  QRect avatar_, name_, dept_, del_, text_, toggle_, video_, time_, comment_, like_, box_;
  std::vector<QRect> pictures_, tags_;
  std::shared_ptr<QTextLayout> textLayout_;
  std::vector<std::pair<int, int>> textLinks_;
  std::vector<QString> textLinkTexts_;
  int textLines_ = 0;
  int shownLines_ = 0;
  qreal textHeight_ = 0;
  std::vector<Row> rows_;
};

// The topic header above a tag's feed: where its user tiles are.
void paintTopicHeader(QPainter& p, const QRect& where, const MomentTopicDetail& d, const Colors& c);
Hit hitTopicHeader(QPoint local, const MomentTopicDetail& d);

}  // namespace moment_card
