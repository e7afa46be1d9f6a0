#include "models/result/json/moment_circle_entity_helper.h"

#include "models/result/json/base/json_fields.h"
#include "models/result/moment_circle_entity.h"

using namespace json_fields;

namespace {

constexpr Field kMomentCircleNewPostContentImgListFields[] = {
    field<MomentCircleNewPostContentImgList, &MomentCircleNewPostContentImgList::addTime>(
        "addTime",
        Kind::LenientInt,
        kDecimal),
    field<MomentCircleNewPostContentImgList, &MomentCircleNewPostContentImgList::data>("data",
                                                                                       Kind::Text),
    field<MomentCircleNewPostContentImgList, &MomentCircleNewPostContentImgList::height>(
        "height",
        Kind::LenientInt,
        kDecimal),
    field<MomentCircleNewPostContentImgList, &MomentCircleNewPostContentImgList::local>("local",
                                                                                        Kind::Text),
    field<MomentCircleNewPostContentImgList, &MomentCircleNewPostContentImgList::ret>("ret",
                                                                                      Kind::Flag),
    field<MomentCircleNewPostContentImgList, &MomentCircleNewPostContentImgList::size>(
        "size",
        Kind::LenientInt,
        kDecimal),
    field<MomentCircleNewPostContentImgList, &MomentCircleNewPostContentImgList::width>(
        "width",
        Kind::LenientInt,
        kDecimal),
};
constexpr FieldTable kMomentCircleNewPostContentImgListTable{
    "MomentCircleNewPostContentImgList", kMomentCircleNewPostContentImgListFields};

constexpr Field kVideoContentEntityFields[] = {
    field<VideoContentEntity, &VideoContentEntity::ThumbUrl>("ThumbUrl", Kind::Text),
    field<VideoContentEntity, &VideoContentEntity::ThumbName>("ThumbName", Kind::Text),
    field<VideoContentEntity, &VideoContentEntity::FileName>("FileName", Kind::Text, kPlainName),
    field<VideoContentEntity, &VideoContentEntity::Width>("Width", Kind::Text),
    field<VideoContentEntity, &VideoContentEntity::Height>("Height", Kind::Text),
    field<VideoContentEntity, &VideoContentEntity::FileSize>("FileSize", Kind::Text),
    field<VideoContentEntity, &VideoContentEntity::Duration>("Duration", Kind::Text),
    field<VideoContentEntity, &VideoContentEntity::FileUrl>("FileUrl", Kind::Text),
    field<VideoContentEntity, &VideoContentEntity::fileMd5>("fileMd5", Kind::Text),
    field<VideoContentEntity, &VideoContentEntity::LocalVideoOutPath>("LocalVideoOutPath",
                                                                      Kind::Text),
    field<VideoContentEntity, &VideoContentEntity::newVideo>("newVideo", Kind::Flag),
};
constexpr FieldTable kVideoContentEntityTable{"VideoContentEntity", kVideoContentEntityFields};

constexpr Field kMomentCircleNewPostContentLinkContentFields[] = {
    field<MomentCircleNewPostContentLinkContent, &MomentCircleNewPostContentLinkContent::desc>(
        "desc",
        Kind::Text),
    field<MomentCircleNewPostContentLinkContent, &MomentCircleNewPostContentLinkContent::title>(
        "title",
        Kind::Text),
    field<MomentCircleNewPostContentLinkContent, &MomentCircleNewPostContentLinkContent::linkurl>(
        "linkurl",
        Kind::Text),
    field<MomentCircleNewPostContentLinkContent, &MomentCircleNewPostContentLinkContent::img>(
        "img",
        Kind::Text),
    field<MomentCircleNewPostContentLinkContent, &MomentCircleNewPostContentLinkContent::reacturl>(
        "reacturl",
        Kind::Text),
    field<MomentCircleNewPostContentLinkContent, &MomentCircleNewPostContentLinkContent::showbar>(
        "showbar",
        Kind::Flag),
    field<MomentCircleNewPostContentLinkContent, &MomentCircleNewPostContentLinkContent::auth>(
        "auth",
        Kind::Flag),
    field<MomentCircleNewPostContentLinkContent, &MomentCircleNewPostContentLinkContent::showas667>(
        "showas667",
        Kind::Showas667),
};
constexpr FieldTable kMomentCircleNewPostContentLinkContentTable{
    "MomentCircleNewPostContentLinkContent", kMomentCircleNewPostContentLinkContentFields};

constexpr Field kMomentCircleNewPostContentFields[] = {
    field<MomentCircleNewPostContent, &MomentCircleNewPostContent::content>("content", Kind::Text),
    field<MomentCircleNewPostContent, &MomentCircleNewPostContent::exContent>("exContent",
                                                                              Kind::Text),
    field<MomentCircleNewPostContent, &MomentCircleNewPostContent::imgList>("imgList",
                                                                            Kind::ObjectList),
    field<MomentCircleNewPostContent, &MomentCircleNewPostContent::type>("type",
                                                                         Kind::LenientInt,
                                                                         kDecimal),
    field<MomentCircleNewPostContent, &MomentCircleNewPostContent::linkContent>("linkContent",
                                                                                Kind::Object),
    field<MomentCircleNewPostContent, &MomentCircleNewPostContent::videoContent>("videoContent",
                                                                                 Kind::Object),
};
constexpr FieldTable kMomentCircleNewPostContentTable{"MomentCircleNewPostContent",
                                                      kMomentCircleNewPostContentFields};

constexpr Field kMomentCircleDeletePostFields[] = {
    field<MomentCircleDeletePost, &MomentCircleDeletePost::id>("id", Kind::LenientInt, kDecimal),
    field<MomentCircleDeletePost, &MomentCircleDeletePost::isDelete>("isDelete",
                                                                     Kind::LenientInt,
                                                                     kDecimal),
    field<MomentCircleDeletePost, &MomentCircleDeletePost::uuid>("uuid", Kind::Text),
};
constexpr FieldTable kMomentCircleDeletePostTable{"MomentCircleDeletePost",
                                                  kMomentCircleDeletePostFields};

constexpr Field kMomentCircleNewPostFields[] = {
    field<MomentCircleNewPost, &MomentCircleNewPost::anonymousName>("anonymousName", Kind::Text),
    field<MomentCircleNewPost, &MomentCircleNewPost::anonymousPhoto>("anonymousPhoto", Kind::Text),
    field<MomentCircleNewPost, &MomentCircleNewPost::atList>("atList", Kind::Text),
    field<MomentCircleNewPost, &MomentCircleNewPost::attachCommentList>("attachCommentList",
                                                                        Kind::ObjectList),
    field<MomentCircleNewPost, &MomentCircleNewPost::commentsNum>("commentsNum",
                                                                  Kind::LenientInt,
                                                                  kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::content>("content",
                                                              Kind::ObjectInJsonText,
                                                              kTolerant),
    field<MomentCircleNewPost, &MomentCircleNewPost::createTime>("createTime",
                                                                 Kind::LenientInt,
                                                                 kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::id>("id", Kind::LenientInt, kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::isAnonymous>("isAnonymous",
                                                                  Kind::LenientInt,
                                                                  kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::isDelete>("isDelete",
                                                               Kind::LenientInt,
                                                               kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::isLike>("isLike", Kind::LenientInt, kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::likeNum>("likeNum",
                                                              Kind::LenientInt,
                                                              kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::owner>("owner", Kind::Text),
    field<MomentCircleNewPost, &MomentCircleNewPost::ownerHost>("ownerHost", Kind::Text),
    field<MomentCircleNewPost, &MomentCircleNewPost::ownerName>("ownerName", Kind::Text),
    field<MomentCircleNewPost, &MomentCircleNewPost::channelId>("channelId",
                                                                Kind::LenientInt,
                                                                kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::postType>("postType",
                                                               Kind::LenientInt,
                                                               kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::reviewStatus>("reviewStatus",
                                                                   Kind::LenientInt,
                                                                   kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::tagList>("tagList", Kind::ObjectList),
    field<MomentCircleNewPost, &MomentCircleNewPost::updateTime>("updateTime",
                                                                 Kind::LenientInt,
                                                                 kDecimal),
    field<MomentCircleNewPost, &MomentCircleNewPost::uuid>("uuid", Kind::Text),
};
constexpr FieldTable kMomentCircleNewPostTable{"MomentCircleNewPost", kMomentCircleNewPostFields};

constexpr Field kMomentCircleEntityFields[] = {
    field<MomentCircleEntity, &MomentCircleEntity::deletePost>("deletePost", Kind::ObjectList),
    field<MomentCircleEntity, &MomentCircleEntity::newPost>("newPost", Kind::ObjectList),
};
constexpr FieldTable kMomentCircleEntityTable{"MomentCircleEntity", kMomentCircleEntityFields};

}  // namespace

MomentCircleNewPostContentImgList& momentCircleNewPostContentImgListFromJson(
    MomentCircleNewPostContentImgList& data,
    const Json& json) {
  readFields(&data, kMomentCircleNewPostContentImgListTable, json);
  return data;
}

Json momentCircleNewPostContentImgListToJson(const MomentCircleNewPostContentImgList& entity) {
  return writeFields(&entity, kMomentCircleNewPostContentImgListTable);
}

VideoContentEntity& momentCircleNewPostContentVideoContentFromJson(VideoContentEntity& data,
                                                                   const Json& json) {
  readFields(&data, kVideoContentEntityTable, json);
  return data;
}

Json momentCircleNewPostContentVideoContentToJson(const VideoContentEntity& entity) {
  return writeFields(&entity, kVideoContentEntityTable);
}

MomentCircleNewPostContentLinkContent& momentCircleNewPostContentLinkContentFromJson(
    MomentCircleNewPostContentLinkContent& data,
    const Json& json) {
  readFields(&data, kMomentCircleNewPostContentLinkContentTable, json);
  return data;
}

Json momentCircleNewPostContentLinkContentToJson(
    const MomentCircleNewPostContentLinkContent& entity) {
  return writeFields(&entity, kMomentCircleNewPostContentLinkContentTable);
}

MomentCircleNewPostContent& momentCircleNewPostContentFromJson(MomentCircleNewPostContent& data,
                                                               const Json& json) {
  readFields(&data, kMomentCircleNewPostContentTable, json);
  return data;
}

Json momentCircleNewPostContentToJson(const MomentCircleNewPostContent& entity) {
  return writeFields(&entity, kMomentCircleNewPostContentTable);
}

MomentCircleDeletePost& momentCircleDeletePostFromJson(MomentCircleDeletePost& data,
                                                       const Json& json) {
  readFields(&data, kMomentCircleDeletePostTable, json);
  return data;
}

MomentCircleNewPost& momentCircleNewPostFromJson(MomentCircleNewPost& data, const Json& json) {
  readFields(&data, kMomentCircleNewPostTable, json);
  return data;
}

Json momentCircleNewPostToJson(const MomentCircleNewPost& entity) {
  return writeFields(&entity, kMomentCircleNewPostTable);
}

MomentCircleEntity& momentCircleEntityFromJson(MomentCircleEntity& data, const Json& json) {
  readFields(&data, kMomentCircleEntityTable, json);
  return data;
}

Json momentCircleEntityToJson(const MomentCircleEntity& entity) {
  return writeFields(&entity, kMomentCircleEntityTable);
}
