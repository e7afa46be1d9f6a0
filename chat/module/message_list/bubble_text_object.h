// The inline objects of a bubble's text document: emoticons and pictures, laid
// out as one character each that stands for its token text (the selection
// copies that), drawn from the window's pictures once they have loaded.
#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QTextObjectInterface>

#include <optional>

class QTextCursor;

class BubbleTextObject : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  static constexpr int kEmoticonType = QTextFormat::UserObject + 29;
  static constexpr int kPictureType = QTextFormat::UserObject + 30;
  static constexpr int kSize = 20;
  static constexpr int kBigSize = 100;
  // Format properties of an object: its picture's source and its size.
  static constexpr int kSourceProperty = QTextFormat::UserProperty + 31;
  static constexpr int kSizeProperty = QTextFormat::UserProperty + 32;

  using QObject::QObject;
  // Registers the handler with `doc` (once per document).
  static void install(QTextDocument* doc);
  // Inserts an emoticon standing for `token` at the cursor, drawn from
  // `source` (a placeholder face while it loads or when there is none).
  static void insertEmoticon(QTextCursor& cur,
                             const QString& token,
                             const QString& source = QString(),
                             bool big = false);
  // Inserts a picture of `size` drawn from `source`.
  static void insertPicture(QTextCursor& cur, const QString& source, QSize size);

  // A picture of a laid-out document: where it is drawn from (a vetted local
  // file or an http(s) address; empty when neither) and its drawn size.
  struct Picture {
    QString source;
    QSize size;
  };
  // The picture drawn under `pos` (document coordinates), if any.
  static std::optional<Picture> pictureAt(const QTextDocument& doc, QPointF pos);

  QSizeF intrinsicSize(QTextDocument* doc, int pos, const QTextFormat& format) override;
  void drawObject(QPainter* p,
                  const QRectF& rect,
                  QTextDocument* doc,
                  int pos,
                  const QTextFormat& format) override;
};

// The pictures of the window's bubbles by source: a packaged asset
// ("assets/..."), a local file the caller has vetted, or an http(s) address
// fetched through the image cache. Loads run once per source.
class BubblePictures : public QObject {
  Q_OBJECT

 public:
  static BubblePictures& instance();
  // The picture when loaded; else a null image, and its load is started.
  QImage image(const QString& source);
  // Forgets every picture (tests).
  void clear();

 signals:
  void loaded(const QString& source);

 private:
  void store(const QString& source, const QImage& image);
  QCache<QString, QImage> images_{64 * 1024 * 1024};  // cost: bytes
  QSet<QString> pending_, failed_;
};
