// Opening a picture in the gallery, off-screen: the time from building the
// page to the first frame painted with the picture, for a JPEG of about 20 MB
// beside one of about 1 MB in the same run, and the event loop's longest
// stall while it opened. One figure a line.
#include "page/photo_view_gallery_page/gallery_photo_view.h"
#include "page/photo_view_gallery_page/photo_view_gallery_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Noise compresses badly: a picture of w x h at quality 95 of the wanted size.
QString gbPicture(const QString& dir, const char* name, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  QRandomGenerator rng(42);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < w; ++x)
      line[x] = 0xFF000000u | (rng.generate() & 0xFFFFFFu);
  }
  const QString path = dir + "/" + name;
  image.save(path, "JPG", 95);
  return path;
}

struct GbResult {
  double openMs = 0;
  double longestStallMs = 0;
  QSize decoded;
};

GbResult gbOpen(const QString& path) {
  GbResult r;
  auto page = PhotoViewGalleryPage::create();
  QElapsedTimer t;
  QElapsedTimer tick;
  double stall = 0;
  QTimer beat;
  beat.setInterval(2);
  QObject::connect(&beat, &QTimer::timeout, [&] {
    stall = std::max(stall, double(tick.nsecsElapsed()) / 1e6);
    tick.restart();
  });
  bool painted = false;
  t.start();
  tick.start();
  beat.start();
  std::unique_ptr<QWidget> view(
      page->build({{"photoList", QVariantList{path}}, {"currentIndex", 0}}));
  auto* photo = view->findChild<GalleryPhotoView*>(QStringLiteral("photoViewGalleryImage"));
  photo->onFirstFrame = [&] {
    r.openMs = double(t.nsecsElapsed()) / 1e6;
    painted = true;
  };
  view->resize(1000, 675);
  view->show();
  while (!painted && t.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  beat.stop();
  r.longestStallMs = stall;
  r.decoded = photo->decodedSize();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const QString large = gbPicture(dir.path(), "large.jpg", 5000, 3500);
  const QString small = gbPicture(dir.path(), "small.jpg", 1200, 850);
  // A first opening warms the reader plug-ins up.
  gbOpen(small);
  for (const auto& [label, path] : {std::pair{"large", large}, std::pair{"small", small}}) {
    const GbResult r = gbOpen(path);
    std::printf("gallery_open_%s_bytes %lld\n", label,
                static_cast<long long>(QFileInfo(path).size()));
    std::printf("gallery_open_%s_ms %.1f\n", label, r.openMs);
    std::printf("gallery_open_%s_longest_loop_stall_ms %.1f\n", label, r.longestStallMs);
    std::printf("gallery_open_%s_decoded %dx%d\n", label, r.decoded.width(), r.decoded.height());
  }
  return 0;
}
