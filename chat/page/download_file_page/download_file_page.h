// A file message ("page/downloadFilePage", arguments {"msg",
// "searchExtendInfo"}): its icon, name and size with the download button and
// progress; once the file is in the download folder and verified, its preview
// (a video plays, a PDF, picture or text shows, anything else opens through
// the system on a tap) and forwarding.
#pragma once

#include "common/zv_file_type.h"
#include "platform/pages/page.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class DialogueProvider;
class VideoController;

struct DownloadFileState {
  QVariantMap contentMap;
  std::shared_ptr<DialogueProvider> msg;
  QString filePath;
  bool fileStatus = false;
  double downloadProgress = -1;
  std::shared_ptr<VideoController> videoController;
  ZV_FileType fileType = ZV_FileType::Unknow;
  DownloadFileState clone() const { return *this; }
};

namespace DownloadFileAction {
inline constexpr const char* setDownloadProgress = "DownloadFileAction.setDownloadProgress";
inline constexpr const char* setFileStatus = "DownloadFileAction.setFileStatus";
inline constexpr const char* updateFilePath = "DownloadFileAction.updateFilePath";
inline constexpr const char* updateVideoController = "DownloadFileAction.updateVideoController";
inline constexpr const char* updateFileType = "DownloadFileAction.updateFileType";
inline constexpr const char* onDownloadFile = "DownloadFileAction.onDownloadFile";
inline constexpr const char* forwardMsg = "DownloadFileAction.forwardMsg";
inline constexpr const char* openWithOtherApp = "DownloadFileAction.openWithOtherApp";
}  // namespace DownloadFileAction

class DownloadFileActionCreator {
 public:
  static platform::pages::Action setDownloadProgress(double progress);
  static platform::pages::Action setFileStatus(bool present);
  static platform::pages::Action updateFilePath(QString path);
  static platform::pages::Action updateVideoController(std::shared_ptr<VideoController> c);
  static platform::pages::Action updateFileType(ZV_FileType type);
  static platform::pages::Action onDownloadFile();
  static platform::pages::Action forwardMsg();
  static platform::pages::Action openWithOtherApp();
};

class DownloadFilePage {
 public:
  static constexpr const char* kRoute = "page/downloadFilePage";
  static std::shared_ptr<platform::pages::Page<DownloadFileState>> create();
  static DownloadFileState initState(const QVariantMap& arguments);

  // The local copy of a described file: the backup's record, else the
  // download path of "FileName"; with "FILEMD5" the copy (or one of its
  // "(n)" copies beside it) must match it, without one an existing file
  // counts. Empty when there is none.
  static QString verifiedLocalFile(const QVariantMap& contentMap, const DialogueProvider* msg);
};

void registerDownloadFilePage();
