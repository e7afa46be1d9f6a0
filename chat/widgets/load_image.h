// Every picture of the chat client's screens: a network address, a local file
// or an asset name, with the company image server's resized variants, a disk
// cache keyed by address, a default image while loading or on failure,
// rounded corners on request, and nothing at all while the window is hidden.
#pragma once

#include "widgets/image_utils.h"

#include "platform/pages/store.h"

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

enum class BoxFit { cover, contain, fill };

class ImageSettings {
 public:
  // The company image server's host name ("ZORVI_IMAGE_HOST", default
  // "img.zorvi.com"); an address containing it gets the server's size variants.
  static QString imageServerHost();
  static void setImageServerHost(const QString& host);
};

namespace load_image {
// The address the image server is asked for (see LoadImage).
QString rewriteAddress(const QString& url,
                       std::optional<double> width,
                       std::optional<double> height,
                       bool isThumbnail,
                       const QString& host);
// The address of the smaller variant shown under the progress ring.
QString previewAddress(const QString& url, QSizeF previewSize);
// The corner radius used: `radius`, else `width`, else 0 when rounded; 0 otherwise.
double cornerRadius(bool rounded, std::optional<double> radius, std::optional<double> width);
// `image` drawn into a box of `size` with `fit`, its corners cut to `radius`
// (anti-aliased; a radius over half the side makes a circle or a pill).
QImage compose(const QImage& image, QSize size, BoxFit fit, double radius);
}  // namespace load_image

// The cache of network images: a file on disk per address. Shared by every
// LoadImage of the window unless a view names another.
class ImageCacheManager {
 public:
  using Progress = std::function<void(std::int64_t received, std::int64_t total)>;
  virtual ~ImageCacheManager() = default;
  // The window's cache (in the file cache's folder, under "images").
  static ImageCacheManager& defaultManager();

  // The cached file of `url`, when there is one.
  virtual std::optional<QString> cachedFile(const QString& url) const = 0;
  // The file of `url`, downloaded when not cached yet (one download per address
  // however many views ask); empty when it cannot be had. An address whose download
  // failed is not asked for again until `kFailureHoldMs` later on the client's clock:
  // the rows that show one missing picture ask once, not once each.
  virtual QCoro::Task<QString> getFile(QString url, Progress progress) = 0;
  // The local file of a picture named by address or path: the cached file,
  // else the download of an "http" address, else the path itself.
  QCoro::Task<QString> localFileOf(QString address);
};

// The disk cache over the HTTP client: files named by the MD5 of the address.
class DiskImageCache : public ImageCacheManager {
 public:
  explicit DiskImageCache(QString directory);
  QString directory() const { return dir_; }
  QString pathFor(const QString& url) const;
  std::optional<QString> cachedFile(const QString& url) const override;
  QCoro::Task<QString> getFile(QString url, Progress progress) override;
  static constexpr std::int64_t kFailureHoldMs = 60'000;
  // Downloads started so far (cache misses that reached the network).
  int downloads() const { return downloads_; }
  // Removes every cached file (the folder stays); downloads under way still finish.
  void clear();
  // The window's cache, the one defaultManager() gives.
  static DiskImageCache& windowCache();

 private:
  struct Pending;
  QString dir_;
  int downloads_ = 0;
  std::map<QString, std::shared_ptr<Pending>> pending_;
  std::map<QString, std::int64_t> failedAt_;  // address -> when its download failed
};

class LoadAssetImage : public QWidget {
  // Its own meta-object, so that a search for it among children finds only it.
  Q_OBJECT

 public:
  struct Options {
    QString path;  // an asset's name, or a file path with isFile
    std::optional<double> width, height;
    int cacheWidth = 0;
    BoxFit fit = BoxFit::cover;
    ImageFormat format = ImageFormat::png;
    bool rounded = false;
    bool isFile = false;
    std::optional<double> radius;
  };
  explicit LoadAssetImage(Options options, QWidget* parent = nullptr);

  // What is shown, as composed (null when nothing could be loaded).
  const QImage& image() const { return image_; }
  // The asset path shown (the file's own path in file mode when it loaded).
  QString shownSource() const { return source_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void compose();
  Options o_;
  QImage raw_;
  QImage image_;
  QString source_;
};

class LoadImage : public QWidget {
  // Its own meta-object, so that a search for it among children finds only it.
  Q_OBJECT

 public:
  struct Options {
    QString url;
    std::optional<double> width, height;
    BoxFit fit = BoxFit::cover;
    ImageFormat format = ImageFormat::png;
    QString defaultImage;
    int memCacheWidth = 0;
    std::optional<bool> rounded;
    std::optional<double> radius;
    bool isLocalFile = false;
    bool showLoadingProgress = false;
    std::optional<QSizeF> previewSize;
    bool isThumbnail = false;
    ImageCacheManager* cacheManager = nullptr;  // null: the default cache
  };

  // What the view is showing.
  enum class Shown { empty, asset, file, defaultImage, progress, network };

  // Whether the main window shows, and how to hear of its changes: images
  // are only loaded while it shows. The owner of the window state installs it
  // once; until then every image counts as shown.
  struct WindowShown {
    std::function<bool()> shown;
    std::function<platform::pages::Subscription(std::function<void()>)> subscribe;
  };
  static void installWindowShown(WindowShown source);

  explicit LoadImage(Options options, QWidget* parent = nullptr);
  ~LoadImage() override;

  Shown shown() const { return shown_; }
  // The address asked for (after rewriting), and the preview's; empty when none.
  QString requestedAddress() const { return address_; }
  QString previewRequested() const { return preview_; }
  // The progress ring's value: a fraction, or none for an endless ring.
  std::optional<double> progress() const { return progress_; }
  // The image as painted now (null for the empty box and the ring alone).
  QImage currentImage() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void rebuild();
  void startNetwork();
  void setChild(QWidget* child);
  void onProgress(std::int64_t received, std::int64_t total);

  Options o_;
  Shown shown_ = Shown::empty;
  QString address_;
  QString preview_;
  std::optional<double> progress_;
  QImage network_;  // the decoded network image, composed
  QPointer<QWidget> child_;
  platform::pages::Subscription windowShow_;
  bool lastShown_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
