// The logic the conversation records and the desktop chat history share: the
// four tab queries of one conversation in pages of 50, the day groups of the
// photo tab, the local copies of files and videos, the context around a hit
// and the query rounds that keep an older answer out of a newer list.
#pragma once

#include "models/dbmodel/message_image_model.h"
#include "models/local_search_result.h"

#include "platform/pages/action.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using RecordRow = std::shared_ptr<LocalSearchResult>;
using RecordRows = std::vector<RecordRow>;

// One cell of the photo tab: an image of a message, or (without imageModel)
// the video of `row`.
struct MessagePhotoModel {
  std::optional<MessageImageModel> imageModel;
  RecordRow row;
  bool isVideo() const { return !imageModel && row && row->videoModel; }
};

struct MessagePhotoGroupModel {
  QString date;  // "yyyy-MM-dd"
  std::vector<MessagePhotoModel> photoModels;
};
using PhotoGroups = std::vector<MessagePhotoGroupModel>;

// The tabs in their order on screen.
enum class RecordTab { all = 0, photo = 1, file = 2, link = 3 };
inline constexpr int kRecordTabCount = 4;
inline constexpr int kRecordPageSize = 50;

// What the four tab lists show, kept in each host's state.
struct RecordTabsState {
  std::string convId;
  std::int64_t chatType = 0;
  QString chatName;
  QString keyword;  // the keyword field's text
  RecordRows allResults;
  PhotoGroups photoResults;
  RecordRows fileResults;
  RecordRows linkResults;
  RecordRows showContextResults;  // not empty: the context view is open
};

// One query of a tab. The history panel's queries carry its filters.
struct RecordQuery {
  std::string convId;
  std::string keyword;
  bool history = false;
  std::vector<std::int64_t> range;  // ms; restricts with exactly two dates
  std::string sender;
};

// The values one host keeps at the top level: page counters, the index the
// context list opens at, the photo window's picture list and the query round.
struct RecordGlobals {
  std::array<int, kRecordTabCount> pageIndex{};
  int contextInitialIndex = 0;
  QStringList allImageModels;
  std::uint64_t round = 0;
};
RecordGlobals& conversationRecordGlobals();
RecordGlobals& messageHistoryGlobals();

// The actions that set a host's lists (each host has its own names, since both
// live in the desktop home).
struct RecordActionNames {
  const char* setAllResults;
  const char* setPhotoResults;
  const char* setFileResults;
  const char* setLinkResults;
  const char* setShowContextResults;
};

// What the shared effects need of their host.
struct RecordHost {
  RecordGlobals* globals = nullptr;
  const RecordActionNames* names = nullptr;
  // The query of the host's current state (conversation, keyword, filters).
  std::function<RecordQuery()> query;
  // The host's current lists.
  std::function<RecordTabsState()> tabs;
  std::function<void(const platform::pages::Action&)> dispatch;
  std::function<bool()> alive;
};

namespace ConversationRecordLogic {

// One page of a tab; rows carry their parsed content and picture bodies.
QCoro::Task<RecordRows> queryTab(RecordTab tab, RecordQuery query, std::int64_t offset);

// Drops rows without a file body; each file counts as on disk only when its
// stored path is one of the client's own files with the recorded digest, or
// when the download folder holds it under its plain name with that digest
// (that path is then written back into the message, not awaited).
void processFilesDownloadStatus(RecordRows& rows);

// Appends the rows' day groups to `groups`, continuing the last group on the
// same day; the video of a row is matched with a local copy as files are.
// `images` collects the image addresses (emptied first when `restart`).
void convertPhotoResultsToModel(PhotoGroups& groups,
                                RecordRows rows,
                                QStringList& images,
                                bool restart);

// The local copy of a video or a file a message names, when the client may use
// it and its digest is the recorded one ("" otherwise).
QString usableStoredCopy(const std::optional<std::string>& path,
                         const QString& md5,
                         const LocalSearchResult& row);

// The context of a hit: later messages, the hit, earlier ones; `index` is
// where the hit stands.
struct ContextList {
  RecordRows rows;
  int index = 0;
};
QCoro::Task<ContextList> contextAround(std::string convId, RecordRow hit);

// Loads the first page of every tab as a new round (all, files, photos,
// links, one after the other); nothing without a conversation id. Answers of
// a round that a newer one replaced are dropped.
QCoro::Task<void> resetAllTabResultsToDefault(RecordHost host, std::string convId = {});
// The next page of a tab when its list reached its end.
QCoro::Task<void> loadNextPage(RecordHost host, RecordTab tab);
// Opens the context view around a hit.
QCoro::Task<void> showContextContainerWithResult(RecordHost host, RecordRow hit);

// The photo window's initial data for a cell: every picture loaded so far, the
// tapped one, its size, and a frame on the screen (doubles).
QVariantMap photoWindowData(const QStringList& images,
                            const MessageImageModel& image,
                            const std::string& convId);
// Opens the photo window under the veil, closing an open one first.
QCoro::Task<void> openPhotoWindow(QVariantMap initData);

// The download percentage a step reports; the file rule moves on steps of 5
// or more, the video rule on steps of more than 5.
std::int64_t nextFileProgress(std::int64_t shown, std::int64_t received, std::int64_t total);
std::int64_t nextVideoProgress(std::int64_t shown, std::int64_t received, std::int64_t total);

// Downloads the file of a file row into the download folder (`redraw` after
// each shown step), writing the path back into the message when done and
// then calling `stored` (the page's other views of the message learn of it).
void downloadFile(RecordRow row, std::function<void()> redraw, std::function<void()> stored = {});
void downloadVideo(RecordRow row, std::function<void()> redraw, std::function<void()> stored = {});
// Opens a downloaded file or video with the system (only from the client's folders).
void revealFile(const RecordRow& row);
void playVideo(const RecordRow& row);

}  // namespace ConversationRecordLogic
