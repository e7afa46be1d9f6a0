// Posts of the moments feed: the post, its body, pictures, video and link card,
// deleted posts and the feed page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/result/json/base/json_convert_content.h"
#include "models/result/moment_base_item.h"
#include "models/result/moment_comment_entity.h"
#include "models/result/moment_topic.h"

// One picture of a post body.
class MomentCircleNewPostContentImgList : public JsonConvert<MomentCircleNewPostContentImgList> {
 public:
  std::optional<std::int64_t> addTime;
  std::optional<std::string> data;  // the picture's address after upload
  std::optional<std::int64_t> height;
  std::optional<std::string> local;  // path on the computer that posted it
  std::optional<bool> ret;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> width;
};

// The video of a post body or of a chat message; numbers arrive and leave as text.
class VideoContentEntity : public JsonConvert<VideoContentEntity> {
 public:
  std::optional<std::string> ThumbUrl = std::string();
  std::optional<std::string> ThumbName = std::string();
  std::optional<std::string> FileName = std::string();  // reduced to a plain name when read
  std::optional<std::string> Width = std::string();
  std::optional<std::string> Height = std::string();
  std::optional<std::string> FileSize = std::string();
  std::optional<std::string> Duration = std::string();
  std::optional<std::string> FileUrl = std::string();
  std::optional<std::string> fileMd5 = std::string();
  std::optional<std::string> LocalVideoOutPath = std::string();
  std::optional<bool> newVideo = false;  // transcoded by the video service before release
};

// The link card of a post body.
class MomentCircleNewPostContentLinkContent
    : public JsonConvert<MomentCircleNewPostContentLinkContent> {
 public:
  std::optional<std::string> desc;
  std::optional<std::string> title;
  std::optional<std::string> linkurl;
  std::optional<std::string> img;
  std::optional<std::string> reacturl;
  std::optional<bool> showbar = true;
  std::optional<bool> auth;
  std::optional<bool> showas667 = false;
};

// The body of a post, sent and received as JSON text.
class MomentCircleNewPostContent : public JsonConvert<MomentCircleNewPostContent> {
 public:
  std::optional<std::string> content;
  std::optional<std::string> exContent;  // the typed text as HTML
  std::optional<std::vector<MomentCircleNewPostContentImgList>> imgList;
  std::optional<std::int64_t> type;  // 1 pictures, 2 link, 3 video; else a text post
  std::optional<MomentCircleNewPostContentLinkContent> linkContent;
  std::optional<VideoContentEntity> videoContent;
};

// A post that the service reports as deleted.
class MomentCircleDeletePost : public MomentDeleteItem,
                               public JsonConvert<MomentCircleDeletePost> {};

// One post of the feed.
class MomentCircleNewPost : public JsonConvert<MomentCircleNewPost> {
 public:
  std::optional<std::string> anonymousName;
  std::optional<std::string> anonymousPhoto;
  std::optional<std::string> atList;  // the mention list text
  std::optional<std::vector<MomentCommentEntity>> attachCommentList;
  std::optional<std::int64_t> commentsNum;
  std::optional<MomentCircleNewPostContent>
      content;  // the body; an unreadable one leaves the post without body
  std::optional<std::int64_t> createTime;
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> isAnonymous;
  std::optional<std::int64_t> isDelete;
  std::optional<std::int64_t> isLike;
  std::optional<std::int64_t> likeNum;
  std::optional<std::string> owner;
  std::optional<std::string> ownerHost;
  std::optional<std::string> ownerName;
  std::optional<std::int64_t> channelId;
  std::optional<std::int64_t> postType;  // bit 2 top post, bit 4 hot post
  std::optional<std::int64_t> reviewStatus;
  std::optional<std::vector<MomentTag>> tagList;
  std::optional<std::int64_t> updateTime;
  std::optional<std::string> uuid;
  // Display state without a key: the card shows the whole text; the text is
  // long enough for the card's full-text control.
  bool allContext = false;
  bool needShowAllBtn = false;
};

// The answer of a feed page and of a release.
class MomentCircleEntity : public JsonConvert<MomentCircleEntity> {
 public:
  std::optional<std::vector<MomentCircleDeletePost>> deletePost;
  std::optional<std::vector<MomentCircleNewPost>> newPost;
};
