// The chat client's folders on disk, file sizes and kinds, MD5s, pickers,
// temporary files and the cache clean-up. Names that come from outside are
// reduced to a plain name before they become a path.
#pragma once

#include "common/zv_file_type.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class QFileInfo;
class DialogueProvider;
class TranspondExtendEntity;
namespace platform::videothumb {
struct VideoFacts;
}

struct ZVFile {
  QString name;
  QString path;
  std::int64_t size = 0;
  QString md5;
};

class FileUtil {
 public:
  // Base folders: $XDG_DATA_HOME/zorvi ("application support"), the temporary
  // folder and the user's downloads folder.
  static QString applicationSupportPath();
  // Creates the folder (with its parents) and leaves it to its owner alone
  // (0700), also when it already existed with wider rights. False when it
  // cannot be created.
  static bool makePrivateDir(const QString& path);
  static QString temporaryPath();
  static QString downloadsPath();

  // Application support + "/" + MD5 of the user name (created).
  static QString localPath();
  // "user_dir" preference when set, else application support.
  static QString userPath();
  // "file_dir" preference when set, else the downloads folder, else "".
  static QString getDownloadFilePath();
  // The download folder + "/" + the plain form of `name`.
  static QString downloadFilePathWithName(const QString& name);
  static QString getTempFilePath();        // localPath + "/zvsave" (created)
  static QString getTempImageFilePath();   // localPath + "/tempimage" (created)
  static QString getServiceEmotionPath();  // localPath + "/emotion/" (created)
  static QString getTempImagePath();       // temporary + "/temp_image/" (created)
  static QString downloadPubKeyDir();      // application support + "/zorvi"
  // application support + "/zorvi/" + the plain form of the navigation's "pubkey".
  static QString downloadPubKeyPath();

  // "512B", "1.50K", "1.00M", "1.00G".
  static QString getFormatFileSize(std::int64_t bytes);
  // The size line of a file about to be sent, or the refusal text.
  static QString getFileSizeString(std::int64_t bytes);
  static std::int64_t getTotalFileSizeInDir(const QString& path);
  static QString getTemporaryDirectoryFileSize();

  // Deletes the folder's contents recursively, and the entry itself when deleteSelf.
  static void clearAllFiles(const QString& path, bool deleteSelf);
  // The cache folders: every user's temporary files, saved records and
  // pictures, and the temporary picture folder. The "db" folder, the server
  // keys, emoticon packages, logs and downloads are not cache.
  static QStringList cacheFolders();
  // Empties the cache folders and keeps them.
  static void clearTemporaryDirectoryFiles();

  static ZV_FileType getFileTypeByFileExtension(const QString& extension);
  static QString getFileIconWithExtension(const QString& extension);

  // Lower-case hex MD5; "" for none.
  static QString generateMD5(const std::optional<QByteArray>& bytes);
  // MD5 of the file read in pieces; "" when unreadable, then the bytes' MD5 if given.
  static QString fileToMd5(const QString& path, const std::optional<QByteArray>& bytes = {});
  // fileToMd5 in two halves, for a digest taken on a worker: the reading touches nothing
  // shared (no log line, whose listeners and file writer live on the window's thread), and
  // the rest of fileToMd5 follows on the caller's thread.
  static QString readFileMd5(const QString& path);
  static QString fileMd5Read(const QString& md5, const std::optional<QByteArray>& bytes = {});
  static bool checkIfFileExists(const QString& path, const QString& md5 = QString());
  // The text without any "file://".
  static QString getRealFilePath(const QString& text);

  // "jpg", "png", "gif", "tiff", "webp" or "" from the first bytes.
  static QString contentTypeForImagedata(const QByteArray& bytes);
  static QString contentTypeForFile(const QString& path);

  // Native file dialogs; none when cancelled.
  static std::optional<ZVFile> selectImage();
  static std::optional<ZVFile> selectFile();
  static std::optional<ZVFile> getCamera() { return std::nullopt; }

  // Writes `data` (UTF-8) to folder/name, replacing the content, and returns the
  // path. Empty folder: localPath + "/tempFile"; empty name: now in ms + ".txt".
  // Fails with std::runtime_error when the file cannot be written.
  static QString saveDataToTmpFile(const QString& data,
                                   const QString& name = QString(),
                                   const QString& folder = QString());

  // The first frame of the video as a PNG in localPath + "/videothumb" (created),
  // named after the video; none for an empty path. A missing or broken video
  // throws std::runtime_error.
  // `facts`, when given, gets the video's duration and size from the same read.
  static std::optional<QString> getVideoFirstFrame(
      const QString& videoPath,
      platform::videothumb::VideoFacts* facts = nullptr);

  // The desktop forward's full record list in getTempFilePath under `name`
  // (each forward names its own): the rows sorted by time (oldest first), one
  // object each. Returns its path.
  static QString writeShareMsgTrd(const std::vector<DialogueProvider>& rows,
                                  const QString& name = QStringLiteral("cur_share_msgTrd.json"));
  // A downloaded record: none when its MD5 is not `md5` or it is not a list of
  // well-formed rows (each read with the record-search mark set).
  static std::optional<std::vector<TranspondExtendEntity>> readShareMsgTrd(const QString& path,
                                                                           const QString& md5);

  // A name from outside as a plain file name: no folders, no "..", no control
  // characters; never empty.
  static QString safeFileName(const QString& name);
};
