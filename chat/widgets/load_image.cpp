#include "widgets/load_image.h"

#include "cache/file_cache.h"
#include "res/theme_manager.h"
#include "tools/dio_manager.h"
#include "tools/file_util.h"
#include "tools/one_shot.h"
#include "utils/log.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

// ---- settings and address rules ----

namespace {
std::optional<QString> g_imageHost;
constexpr QRgb kRingTrack = 0xFF9E9E9E;
constexpr double kRingStroke = 4;
constexpr int kThumbnailSide = 100;
constexpr double kLargeSide = 200;
}  // namespace

QString ImageSettings::imageServerHost() {
  if (g_imageHost)
    return *g_imageHost;
  const QByteArray env = qgetenv("ZORVI_IMAGE_HOST");
  return env.isEmpty() ? QStringLiteral("img.zorvi.com") : QString::fromUtf8(env);
}

void ImageSettings::setImageServerHost(const QString& host) {
  g_imageHost = host;
}

namespace load_image {

QString rewriteAddress(const QString& url,
                       std::optional<double> width,
                       std::optional<double> height,
                       bool isThumbnail,
                       const QString& host) {
  // An empty host would match every address: no server, no rewriting.
  if (host.isEmpty() || !url.contains(host))
    return url;
  for (const char* kept : {".gif", ".GIF", ".heic", ".HEIC", ".WEBP"})
    if (url.contains(QLatin1String(kept)))
      return url;
  const bool upper = url.contains(QLatin1String(".PNG")) || url.contains(QLatin1String(".JPG")) ||
                     url.contains(QLatin1String(".JPEG"));
  if (width && height && ((*width > kLargeSide && *height > kLargeSide) || isThumbnail)) {
    const int w = isThumbnail ? kThumbnailSide : static_cast<int>(*width);
    const int h = isThumbnail ? kThumbnailSide : static_cast<int>(*height);
    return url + QStringLiteral("_r_%1x%2_.webp").arg(w).arg(h);
  }
  if (url.endsWith(QLatin1String(".webp")))
    return url;
  const QString last = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
  if (last.contains(QLatin1Char('.')) && !upper)
    return url + QStringLiteral(".webp");
  return url;
}

QString previewAddress(const QString& url, QSizeF preview) {
  return url + QStringLiteral("_r_%1x%2_.webp")
                   .arg(static_cast<int>(preview.width()))
                   .arg(static_cast<int>(preview.height()));
}

double cornerRadius(bool rounded, std::optional<double> radius, std::optional<double> width) {
  if (!rounded)
    return 0;
  if (radius)
    return *radius;
  return width.value_or(0);
}

QImage compose(const QImage& image, QSize size, BoxFit fit, double radius) {
  if (image.isNull())
    return {};
  if (!size.isValid() || size.isEmpty())
    size = image.size();
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(QPointF(0, 0), QSizeF(size));
  if (radius > 0) {
    const double r = std::min({radius, box.width() / 2, box.height() / 2});
    QPainterPath clip;
    clip.addRoundedRect(box, r, r);
    p.setClipPath(clip);
  }
  QSizeF drawn = QSizeF(image.size());
  switch (fit) {
    case BoxFit::fill:
      drawn = box.size();
      break;
    case BoxFit::cover:
      drawn.scale(box.size(), Qt::KeepAspectRatioByExpanding);
      break;
    case BoxFit::contain:
      drawn.scale(box.size(), Qt::KeepAspectRatio);
      break;
  }
  const QRectF target((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2,
                      drawn.width(), drawn.height());
  p.drawImage(target, image);
  p.end();
  return out;
}

}  // namespace load_image

// ---- the disk cache ----

struct DiskImageCache::Pending {
  std::vector<OneShot<QString>> waiters;
  std::vector<Progress> progress;
};

ImageCacheManager& ImageCacheManager::defaultManager() {
  return DiskImageCache::windowCache();
}

DiskImageCache& DiskImageCache::windowCache() {
  static DiskImageCache cache(FileCache::instance().directory() + QStringLiteral("/images"));
  return cache;
}

void DiskImageCache::clear() {
  FileUtil::clearAllFiles(dir_, false);
  failedAt_.clear();
}

DiskImageCache::DiskImageCache(QString directory) : dir_(std::move(directory)) {}

QString DiskImageCache::pathFor(const QString& url) const {
  return dir_ + QLatin1Char('/') +
         QString::fromLatin1(
             QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
}

std::optional<QString> DiskImageCache::cachedFile(const QString& url) const {
  const QString path = pathFor(url);
  if (QFileInfo(path).isFile())
    return path;
  return std::nullopt;
}

QCoro::Task<QString> DiskImageCache::getFile(QString url, Progress progress) {
  if (auto hit = cachedFile(url))
    co_return *hit;
  const std::int64_t now = platform::async::Clock::current().nowMs();
  if (auto failed = failedAt_.find(url); failed != failedAt_.end()) {
    if (now - failed->second < kFailureHoldMs)
      co_return QString();
    failedAt_.erase(failed);
  }
  OneShot<QString> done;
  auto it = pending_.find(url);
  if (it != pending_.end()) {
    it->second->waiters.push_back(done);
    if (progress)
      it->second->progress.push_back(std::move(progress));
    co_return co_await done;
  }
  auto pending = std::make_shared<Pending>();
  pending->waiters.push_back(done);
  if (progress)
    pending->progress.push_back(std::move(progress));
  pending_[url] = pending;
  ++downloads_;
  FileUtil::makePrivateDir(dir_);  // the cache is the user's alone
  // Every outcome ends the download for all its waiters at once; the file is
  // moved into place only when complete, so a failed one leaves no entry.
  auto finish = [this, url, pending](const QString& path) {
    auto found = pending_.find(url);
    if (found != pending_.end() && found->second == pending)
      pending_.erase(found);
    if (path.isEmpty())
      failedAt_[url] = platform::async::Clock::current().nowMs();
    for (auto& w : pending->waiters)
      w.set(path);
  };
  DioManager::instance().downloadFile(
      url, pathFor(url), nullptr,
      [pending](std::int64_t received, std::int64_t total) {
        for (auto& p : pending->progress)
          p(received, total);
      },
      [finish, url](int code, const QString& message) {
        Log::d(QStringLiteral("图片下载失败 code:") + QString::number(code) + " " + message);
        finish(QString());
      },
      {}, [finish](const QString& path) { finish(path); });
  co_return co_await done;
}

// ---- asset and file images ----

LoadAssetImage::LoadAssetImage(Options options, QWidget* parent)
    : QWidget(parent), o_(std::move(options)) {
  setObjectName("loadAssetImage");
  setAccessibleName(QString());  // left out of the accessibility tree in file mode
  if (o_.isFile) {
    raw_ = ImageUtils::loadFile(o_.path, o_.cacheWidth);
    source_ = o_.path;
    if (raw_.isNull()) {
      Log::d("图片加载失败");
      source_ = ImageUtils::getImgPath(o_.path, o_.format);
      raw_ = ImageUtils::loadAsset(source_, o_.cacheWidth);
      if (raw_.isNull()) {
        source_ = ImageUtils::getImgPath(QStringLiteral("default_photo"), o_.format);
        raw_ = ImageUtils::loadAsset(source_, o_.cacheWidth);
      }
    }
  } else {
    source_ = ImageUtils::getImgPath(o_.path, o_.format);
    raw_ = ImageUtils::loadAsset(source_, o_.cacheWidth);
  }
  if (o_.width && o_.height)
    setFixedSize(static_cast<int>(std::lround(*o_.width)),
                 static_cast<int>(std::lround(*o_.height)));
  compose();
}

QSize LoadAssetImage::sizeHint() const {
  if (o_.width && o_.height)
    return {static_cast<int>(std::lround(*o_.width)), static_cast<int>(std::lround(*o_.height))};
  return raw_.isNull() ? QSize(0, 0) : raw_.size();
}

void LoadAssetImage::compose() {
  const double r = load_image::cornerRadius(o_.rounded, o_.radius, o_.width);
  image_ = load_image::compose(raw_, sizeHint(), o_.fit, r);
}

void LoadAssetImage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
}

void LoadAssetImage::paintEvent(QPaintEvent*) {
  if (image_.isNull())
    return;
  QPainter p(this);
  p.drawImage(rect(), image_);
}

// ---- the view of any address ----

namespace {
// The progress ring over the image while it downloads.
class ProgressRing : public QWidget {
 public:
  explicit ProgressRing(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setValue(std::optional<double> v) {
    value_ = v;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height()) * 0.5;
    const QRectF ring((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(QPen(QColor::fromRgba(kRingTrack), kRingStroke));
    p.drawEllipse(ring);
    p.setPen(QPen(ZVColors::getPrimaryColor(), kRingStroke, Qt::SolidLine, Qt::FlatCap));
    // An endless ring shows a quarter arc.
    const double part = value_.value_or(0.25);
    p.drawArc(ring, 90 * 16, -static_cast<int>(part * 360 * 16));
  }

 private:
  std::optional<double> value_;
};
}  // namespace

namespace {
LoadImage::WindowShown& liWindowShown() {
  static LoadImage::WindowShown source;
  return source;
}
bool liWindowShows() {
  const auto& shown = liWindowShown().shown;
  return !shown || shown();
}
}  // namespace

void LoadImage::installWindowShown(WindowShown source) {
  liWindowShown() = std::move(source);
}

LoadImage::LoadImage(Options options, QWidget* parent) : QWidget(parent), o_(std::move(options)) {
  setObjectName("loadImage");
  if (o_.width && o_.height)
    setFixedSize(static_cast<int>(std::lround(*o_.width)),
                 static_cast<int>(std::lround(*o_.height)));
  lastShown_ = liWindowShows();
  if (const auto& subscribe = liWindowShown().subscribe) {
    windowShow_ = subscribe([this] {
      const bool now = liWindowShows();
      if (now != lastShown_) {
        lastShown_ = now;
        rebuild();
      }
    });
  }
  rebuild();
}

LoadImage::~LoadImage() {
  *alive_ = false;
}

QSize LoadImage::sizeHint() const {
  if (o_.width && o_.height)
    return {static_cast<int>(std::lround(*o_.width)), static_cast<int>(std::lround(*o_.height))};
  if (!network_.isNull())
    return network_.size();
  return child_ ? child_->sizeHint() : QSize(0, 0);
}

void LoadImage::setChild(QWidget* child) {
  if (child_) {
    child_->hide();
    child_->deleteLater();
  }
  child_ = child;
  if (child) {
    child->setParent(this);
    child->setGeometry(rect());
    child->show();
  }
}

QImage LoadImage::currentImage() const {
  if (!network_.isNull())
    return network_;
  if (auto* asset = dynamic_cast<LoadAssetImage*>(child_.data()))
    return asset->image();
  if (child_) {
    if (auto* a = child_->findChild<LoadAssetImage*>())
      return a->image();
  }
  return {};
}

void LoadImage::rebuild() {
  network_ = QImage();
  address_.clear();
  preview_.clear();
  progress_.reset();
  const bool rounded = o_.rounded.value_or(false);
  if (!liWindowShows()) {
    shown_ = Shown::empty;
    setChild(nullptr);
    update();
    return;
  }
  using Asset = LoadAssetImage::Options;
  if (o_.isLocalFile) {
    shown_ = Shown::file;
    setChild(new LoadAssetImage(
        Asset{o_.url, o_.width, o_.height, 0, o_.fit, o_.format, rounded, true, o_.radius}));
    return;
  }
  if (!o_.url.startsWith(QLatin1String("http"))) {
    const bool named = !o_.url.isEmpty() && o_.url != QLatin1String("null");
    shown_ = named ? Shown::asset : Shown::defaultImage;
    // No radius here: a rounded corner takes the width.
    setChild(new LoadAssetImage(Asset{named ? o_.url : o_.defaultImage, o_.width, o_.height,
                                      named ? o_.memCacheWidth : 0, o_.fit, o_.format, rounded,
                                      false, std::nullopt}));
    return;
  }
  startNetwork();
}

void LoadImage::startNetwork() {
  using Asset = LoadAssetImage::Options;
  const bool rounded = o_.rounded.value_or(false);
  const Asset fallback{o_.defaultImage, o_.width, o_.height, 0,        o_.fit,
                       o_.format,       rounded,  false,     o_.radius};
  const bool sized = o_.width && o_.height;
  const QSizeF size = sized ? QSizeF(*o_.width, *o_.height) : QSizeF();
  const bool smaller = o_.previewSize && (!sized || *o_.previewSize != size);
  address_ = load_image::rewriteAddress(o_.url, o_.width, o_.height, o_.isThumbnail,
                                        ImageSettings::imageServerHost());
  if (smaller)
    preview_ = load_image::previewAddress(o_.url, *o_.previewSize);
  ImageCacheManager& cache =
      o_.cacheManager ? *o_.cacheManager : ImageCacheManager::defaultManager();
  const double radius = load_image::cornerRadius(rounded, o_.radius, o_.width);
  const QSize box = sized ? size.toSize() : QSize();
  auto decode = [this, box, radius](const QString& path) {
    return load_image::compose(ImageUtils::loadFile(path, o_.memCacheWidth), box, o_.fit, radius);
  };

  if (auto hit = cache.cachedFile(address_)) {
    QImage image = decode(*hit);
    if (!image.isNull()) {
      shown_ = Shown::network;
      network_ = image;
      setChild(nullptr);
      update();
      return;
    }
  }
  // While loading: the default image, or the progress view.
  if (o_.showLoadingProgress) {
    shown_ = Shown::progress;
    auto* stack = new QWidget;
    auto* base = new LoadAssetImage(fallback, stack);
    base->setObjectName("progressBase");
    auto* ring = new ProgressRing(stack);
    ring->setObjectName("progressRing");
    setChild(stack);
    base->setGeometry(stack->rect());
    ring->setGeometry(stack->rect());
    ring->raise();
    if (!preview_.isEmpty()) {
      // The smaller variant under the ring, from the same cache; D until it comes.
      auto alive = alive_;
      const QString previewAddress = preview_;
      QPointer<QWidget> holder = stack;
      auto fetchPreview = [this, alive, previewAddress, holder, fallback,
                           &cache]() -> QCoro::Task<void> {
        QString path = co_await cache.getFile(previewAddress, {});
        if (!*alive || !holder || path.isEmpty() || shown_ != Shown::progress)
          co_return;
        Asset file = fallback;
        file.path = path;
        file.isFile = true;
        auto* view = new LoadAssetImage(file, holder);
        view->setObjectName("progressPreview");
        view->setGeometry(holder->rect());
        view->show();
        if (auto* ringView = holder->findChild<QWidget*>("progressRing"))
          ringView->raise();
      };
      platform::async::spawn(std::move(fetchPreview));
    }
  } else {
    shown_ = Shown::defaultImage;
    setChild(new LoadAssetImage(fallback));
  }

  auto alive = alive_;
  const QString address = address_;
  auto body = [this, alive, address, &cache, decode]() -> QCoro::Task<void> {
    ImageCacheManager::Progress progress = [this, alive](std::int64_t r, std::int64_t t) {
      if (*alive)
        onProgress(r, t);
    };
    QString path = co_await cache.getFile(address, std::move(progress));
    if (!*alive || address != address_)
      co_return;  // the view went, or shows another address now
    QImage image = path.isEmpty() ? QImage() : decode(path);
    if (image.isNull()) {
      shown_ = Shown::defaultImage;
      using Asset = LoadAssetImage::Options;
      setChild(new LoadAssetImage(Asset{o_.defaultImage, o_.width, o_.height, 0, o_.fit, o_.format,
                                        o_.rounded.value_or(false), false, o_.radius}));
      co_return;
    }
    shown_ = Shown::network;
    network_ = image;
    setChild(nullptr);
    update();
  };
  platform::async::spawn(std::move(body));
}

void LoadImage::onProgress(std::int64_t received, std::int64_t total) {
  // An unknown total, or one below what already came, makes an endless ring.
  if (total <= 0 || total < received)
    progress_.reset();
  else
    progress_ = double(received) / double(total);
  if (child_) {
    if (auto* ring = child_->findChild<QWidget*>("progressRing"))
      static_cast<ProgressRing*>(ring)->setValue(progress_);
  }
}

void LoadImage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (child_) {
    child_->setGeometry(rect());
    for (QWidget* w : child_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      w->setGeometry(child_->rect());
  }
}

void LoadImage::paintEvent(QPaintEvent*) {
  if (network_.isNull())
    return;
  QPainter p(this);
  p.drawImage(rect(), network_);
}

QCoro::Task<QString> ImageCacheManager::localFileOf(QString address) {
  if (const auto cached = cachedFile(address))
    co_return *cached;
  if (address.startsWith(QLatin1String("http"))) {
    auto fetch = getFile(address, nullptr);
    co_return co_await std::move(fetch);
  }
  co_return address;
}
