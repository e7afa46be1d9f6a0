// The favourite renderers: one per message type, each drawing a favourite's
// body inside the favourites list or the favourite detail, and the registry
// that picks the renderer for a type. Renderers hold no state: what a
// download changes lives in the favourite record.
#pragma once

#include "models/collection_message.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <map>
#include <memory>
#include <optional>

class QPainter;
class QTextDocument;
class QWidget;

enum class CollectionMessagePageType { LIST, DETAIL };

// The text form, "CollectionMessagePageType." and the value's name.
QString toString(CollectionMessagePageType type);

class CollectionMessageBaseProcessor {
 public:
  static constexpr int kListWidth = 700;
  virtual ~CollectionMessageBaseProcessor() = default;

  // The body's size inside `width`.
  virtual QSize measure(const CollectionMessage& m,
                        int width,
                        CollectionMessagePageType page) const = 0;
  // Draws the body into `rect`; throws when the favourite cannot be drawn.
  virtual void renderMessage(QPainter* p,
                             const CollectionMessage& m,
                             const QRect& rect,
                             CollectionMessagePageType page,
                             const QWidget* view) const = 0;

  // The list's drawing, guarded: a favourite its renderer cannot draw shows
  // its plain content, with a warning.
  QSize listSize(const CollectionMessage& m, int width) const;
  void buildView(QPainter* p,
                 const CollectionMessage& m,
                 const QRect& rect,
                 const QWidget* view) const;
  // The detail's drawing, guarded the same way (its plain content in full).
  QSize detailSize(const CollectionMessage& m, int width) const;
  void buildDetailView(QPainter* p,
                       const CollectionMessage& m,
                       const QRect& rect,
                       const QWidget* view) const;

 private:
  QSize guardedSize(const CollectionMessage& m, int width, CollectionMessagePageType page) const;
  void guardedDraw(QPainter* p,
                   const CollectionMessage& m,
                   const QRect& rect,
                   CollectionMessagePageType page,
                   const QWidget* view) const;
};

class TextCollectionMessageProcessor : public CollectionMessageBaseProcessor {
 public:
  // A picture part's drawn size: its "width" and "height" (150 when absent,
  // 0 when not a number), rounded; in the list at most 137 high, in the
  // detail at most 300 on its longer side.
  static QSize pictureSize(const TextPart& part, CollectionMessagePageType page);
  // Where a picture part is drawn from: its value when it names a file the
  // client may use, else its address made absolute.
  static QString pictureSource(const TextPart& part);
  // The favourite's text as drawn: its words, links, pictures and emoticons
  // laid out in `width` (the list's picture among other parts is its line
  // "[图片]").
  static std::unique_ptr<QTextDocument> document(const CollectionMessage& m,
                                                 CollectionMessagePageType page,
                                                 int width);
  // The drawn height: the whole text in the detail, two lines in the list.
  static int shownHeight(const QTextDocument& doc, CollectionMessagePageType page);
  // Where the list's ellipsis goes when the text goes on past its second
  // line: that line's box and baseline (document coordinates) and the x at
  // which the shown text ends and "…" begins; none when the text fits.
  struct ListCut {
    QRectF line;
    qreal baseline = 0;
    qreal x = 0;
  };
  static std::optional<ListCut> listCut(const QTextDocument& doc);
  // The picture drawn at `pos` (body coordinates) of the favourite drawn in
  // `width`, if any.
  static std::optional<QString> pictureAt(const CollectionMessage& m,
                                          CollectionMessagePageType page,
                                          int width,
                                          QPoint pos);
  // The text the favourite shows: text parts as they are, a link followed by
  // one space, a picture among other parts as a line "[图片]" in the list.
  static QString assembledText(const CollectionMessage& m, CollectionMessagePageType page);
  QSize measure(const CollectionMessage& m,
                int width,
                CollectionMessagePageType page) const override;
  void renderMessage(QPainter* p,
                     const CollectionMessage& m,
                     const QRect& rect,
                     CollectionMessagePageType page,
                     const QWidget* view) const override;
};

class FileCollectionMessageProcessor : public CollectionMessageBaseProcessor {
 public:
  enum class RightArea { Download, Percent, Open, Empty };
  // What the list's 50-wide right area shows for progress `p`.
  static RightArea rightArea(double p, const QString& localFilePath);
  // The percent text of the right area ("45.0%").
  static QString percentText(double p);
  QSize measure(const CollectionMessage& m,
                int width,
                CollectionMessagePageType page) const override;
  void renderMessage(QPainter* p,
                     const CollectionMessage& m,
                     const QRect& rect,
                     CollectionMessagePageType page,
                     const QWidget* view) const override;
};

class VideoCollectionMessageProcessor : public CollectionMessageBaseProcessor {
 public:
  // The favourite's video description; throws when it has none.
  static const MessageVideoModel& videoOf(const CollectionMessage& m);
  // The thumbnail: 137 high, "Width"/"Height" wide (0.75 when either is 0);
  // throws when the favourite has no video description or its sizes are not
  // whole numbers.
  static QSizeF thumbnailSize(const CollectionMessage& m);
  // What stands over the thumbnail: play once the video is here, else its
  // download percent while it comes, else the download button.
  enum class Overlay { Download, Percent, Play, None };
  static Overlay overlay(const MessageVideoModel& video);
  QSize measure(const CollectionMessage& m,
                int width,
                CollectionMessagePageType page) const override;
  void renderMessage(QPainter* p,
                     const CollectionMessage& m,
                     const QRect& rect,
                     CollectionMessagePageType page,
                     const QWidget* view) const override;
};

class CodeCollectionMessageProcessor : public CollectionMessageBaseProcessor {
 public:
  QSize measure(const CollectionMessage& m,
                int width,
                CollectionMessagePageType page) const override;
  void renderMessage(QPainter* p,
                     const CollectionMessage& m,
                     const QRect& rect,
                     CollectionMessagePageType page,
                     const QWidget* view) const override;
};

class ExtendCollectionMessageProcessor : public CollectionMessageBaseProcessor {
 public:
  struct Card {
    QString title;
    QString img;
    QString summary;
    bool linkStyle = false;
  };
  // The card as it shows; throws when its JSON is not an object.
  static Card cardOf(const CollectionMessage& m);
  QSize measure(const CollectionMessage& m,
                int width,
                CollectionMessagePageType page) const override;
  void renderMessage(QPainter* p,
                     const CollectionMessage& m,
                     const QRect& rect,
                     CollectionMessagePageType page,
                     const QWidget* view) const override;
};

// The registry: message type to renderer; any other type gets the text one.
class CollentionCollectionMessageProcessor {
 public:
  static CollentionCollectionMessageProcessor& _ins();
  std::shared_ptr<const CollectionMessageBaseProcessor> getCollectionMessageProcessor(
      std::int64_t type) const;

 private:
  CollentionCollectionMessageProcessor();
  std::map<std::int64_t, std::shared_ptr<const CollectionMessageBaseProcessor>> processMap;
};
