// File messages (type 5): what the bubble shows of a row, and what a click on
// it does (open the local copy when its MD5 matches, else download again).
#pragma once

#include "models/dbmodel/message_file_model.h"
#include "provider/dialogue_provider.h"

#include "platform/pages/action.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class FileMessageProcessor {
 public:
  using Dispatch = std::function<void(platform::pages::Action)>;
  static constexpr int maxMessageCellWidth() { return 300; }

  // The file description: the extension data when not empty, else the content.
  static MessageFileModel fileModelOf(const DialogueProvider& row);
  // The text after the last "." of the name; the whole name without one.
  static QString extensionOf(const QString& fileName);

  struct Marks {
    bool notDownloaded = false;  // the mark over the icon
    bool uploadBar = false;
    double upload = 0;
    bool downloadBar = false;
    double download = 0;
    bool indeterminate = false;  // a download of unknown size
  };
  static Marks marksOf(const DialogueProvider& row);
  // A download of this row runs (clicks are ignored meanwhile).
  static bool isDownloading(const DialogueProvider& row);

  // The local copy to try: "LocalFilePath" when the client may use it, else
  // the last existing "filePath" of the backup blocks, else the download
  // folder's path for the name.
  static QString localPathOf(const DialogueProvider& row, const MessageFileModel& model);

  // A click in the message list. `inViewer`: the bubble is in a combined
  // record's viewer, whose rows are not stored (the open-file action runs).
  static QCoro::Task<void> onClick(std::shared_ptr<DialogueProvider> row,
                                   Dispatch dispatch,
                                   bool inViewer = false);

  // A file of a combined record's viewer: opened when its copy is here with
  // its digest (either case), else downloaded, unless a download of it runs.
  // The record's rows are the viewer's own: nothing is stored, and the
  // changed row goes to the viewer through `dispatch`. Its recorded path
  // counts only inside the client's folders (records come from others).
  static void openExtendFile(std::shared_ptr<DialogueProvider> row, Dispatch dispatch);
  // The download of such a file into the download folder: its progress and
  // at the end its local path go into the row, and the file opens.
  static void downloadExtendFile(std::shared_ptr<DialogueProvider> row, Dispatch dispatch);
};

// The list's download of a file row: progress into the row, the stored
// extension data on success, "下载失败" on failure. `stillCurrent` tells
// whether the conversation is still the one shown.
class MessageFileDownload {
 public:
  static void start(std::shared_ptr<DialogueProvider> row,
                    FileMessageProcessor::Dispatch dispatch,
                    std::function<bool()> stillCurrent);
  // One progress report into the row: a percentage, or, without a size
  // (total 0 or less), a running download without one.
  static void applyProgress(DialogueProvider& row, std::int64_t received, std::int64_t total);
};
