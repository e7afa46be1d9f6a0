#include "page/moment_home_list_page/moment_list_component/moment_post_card.h"

#include "common/zorvi_nav_config.h"
#include "manager/im_moment_manager.h"
#include "models/client_config_entity.h"
#include "res/theme_manager.h"
#include "tools/file_util.h"
#include "tools/time_utils.h"
#include "utils/chat_text_helper.h"
#include "widgets/cell_image_cache.h"
#include "widgets/image_utils.h"

#include <QFontMetrics>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace moment_card {

namespace {

constexpr int kPad = 16;
constexpr int kAvatar = 42;
constexpr int kContentX = kPad + kAvatar + 10;
constexpr int kNameRow = 45;
constexpr int kGridMax = 330;
constexpr int kVideoMax = 240;
constexpr int kCellGap = 5;

QString mcText(const std::optional<std::string>& v) {
  return QString::fromStdString(v.value_or(std::string()));
}

QFont mcFont(int px, bool bold = false) {
  QFont f;
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

const CardInfo* mcCard(const MomentCardsView& cards, const std::optional<std::string>& user) {
  auto it = cards.find(mcText(user));
  return it == cards.end() ? nullptr : &it->second;
}

// Lays a text out at `width`, each line 1.3 times its height below the last.
qreal mcLayOut(QTextLayout& layout, int width, qreal lineFactor, int& lines) {
  layout.beginLayout();
  qreal y = 0;
  lines = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height() * lineFactor;
    ++lines;
  }
  layout.endLayout();
  return y;
}

qreal mcHeightOfLines(const QTextLayout& layout, int count, qreal lineFactor) {
  qreal h = 0;
  for (int i = 0; i < std::min(count, layout.lineCount()); ++i)
    h += layout.lineAt(i).height() * lineFactor;
  return h;
}

int mcLinkAt(const QTextLayout& layout,
             QPointF at,
             int maxLines,
             const std::vector<std::pair<int, int>>& links) {
  for (int i = 0; i < std::min(maxLines, layout.lineCount()); ++i) {
    const QTextLine line = layout.lineAt(i);
    const QRectF r = line.rect();
    if (at.y() < r.top() || at.y() > r.bottom() || at.x() > line.naturalTextWidth())
      continue;
    const int pos = line.xToCursor(at.x(), QTextLine::CursorOnCharacter);
    for (std::size_t k = 0; k < links.size(); ++k)
      if (pos >= links[k].first && pos < links[k].first + links[k].second)
        return int(k);
  }
  return -1;
}

void mcDrawImage(QPainter& p, const QRect& r, const QString& address, qreal dpr, bool round) {
  const QSize px(std::max(1, int(r.width() * dpr)), std::max(1, int(r.height() * dpr)));
  QImage img = CellImageCache::instance().image(address, px);
  p.save();
  if (round) {
    QPainterPath clip;
    clip.addEllipse(r);
    p.setClipPath(clip);
  }
  if (img.isNull()) {
    static const QImage photo =
        ImageUtils::loadAsset(ImageUtils::getImgPath(QStringLiteral("default_photo")));
    static const QImage head =
        ImageUtils::loadAsset(ImageUtils::getImgPath(QStringLiteral("singleHeaderDefault")));
    const QImage& fallback = round ? head : photo;
    p.fillRect(r, QColor(0xEE, 0xEE, 0xEE));
    if (!fallback.isNull()) {
      const QSize s = fallback.size().scaled(r.size(), Qt::KeepAspectRatio);
      p.drawImage(QRect(r.center() - QPoint(s.width() / 2, s.height() / 2), s), fallback);
    }
  } else {
    img.setDevicePixelRatio(dpr);
    p.drawImage(r.topLeft(), img);
  }
  p.restore();
}

// The glyphs of the card, drawn in place of the icon font.
void mcLikeGlyph(QPainter& p, const QRect& r, const QColor& c, bool filled) {
  QPainterPath heart;
  const QRectF b(r);
  heart.moveTo(b.center().x(), b.bottom() - 1);
  heart.cubicTo(b.left() - 2, b.center().y(), b.left() + 2, b.top(), b.center().x(), b.top() + 4);
  heart.cubicTo(b.right() - 2, b.top(), b.right() + 2, b.center().y(), b.center().x(),
                b.bottom() - 1);
  p.setPen(QPen(c, 1.4));
  p.setBrush(filled ? QBrush(c) : Qt::NoBrush);
  p.drawPath(heart);
}

void mcCommentGlyph(QPainter& p, const QRect& r, const QColor& c) {
  p.setPen(QPen(c, 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(r).adjusted(1, 2, -1, -3), 3, 3);
}

void mcTagGlyph(QPainter& p, const QRect& r, const QColor& c) {
  p.setPen(QPen(c, 1.6));
  const QRectF b = QRectF(r).adjusted(2, 2, -2, -2);
  p.drawLine(QPointF(b.left() + b.width() * 0.35, b.top()),
             QPointF(b.left() + b.width() * 0.2, b.bottom()));
  p.drawLine(QPointF(b.left() + b.width() * 0.8, b.top()),
             QPointF(b.left() + b.width() * 0.65, b.bottom()));
  p.drawLine(QPointF(b.left(), b.top() + b.height() * 0.35),
             QPointF(b.right(), b.top() + b.height() * 0.35));
  p.drawLine(QPointF(b.left(), b.top() + b.height() * 0.7),
             QPointF(b.right(), b.top() + b.height() * 0.7));
}

QColor mcTagColor(const MomentTag& tag) {
  if (!tag.tagColor || tag.tagColor->empty())
    return QColor(0x33, 0x33, 0x33);
  try {
    return QColor::fromRgba(ZVColors::stringColorToInt(mcText(tag.tagColor)));
  } catch (const std::exception&) {
    return QColor(0x33, 0x33, 0x33);
  }
}

}  // namespace

Colors Colors::of(const QWidget* context) {
  Colors c;
  c.dark = ZVColors::isDark(context);
  c.primary = ZVColors::getPrimaryColor(c.dark);
  c.background = c.dark ? QColor(0x23, 0x23, 0x26) : QColor(Qt::white);
  c.text = c.dark ? QColor(0xDD, 0xDD, 0xDD) : QColor(0x33, 0x33, 0x33);
  c.grey = c.dark ? QColor(0x99, 0x99, 0x99) : QColor(0x88, 0x88, 0x88);
  c.lightGrey = c.dark ? QColor(0x77, 0x77, 0x77) : QColor(0xAA, 0xAA, 0xAA);
  c.box = c.dark ? QColor(0x2E, 0x2E, 0x32) : QColor(0xF5, 0xF6, 0xF7);
  return c;
}

QString getDepartmentStr(const QString& path) {
  if (path.isEmpty())
    return QString();
  const QStringList parts = path.split(QLatin1Char('/'));
  const auto& config = ZorviNavConfig::clientConfig();
  if (config && config->cricleSpecialDeps) {
    const std::string wanted = (path + QLatin1Char('/')).toStdString();
    const auto& list = *config->cricleSpecialDeps;
    if (std::find(list.begin(), list.end(), wanted) != list.end())
      return parts.last();
  }
  return parts.size() >= 3 ? parts[2] : QString();
}

std::vector<TextSpan> commentSpans(const QString& text) {
  static const QRegularExpression link(QStringLiteral(
      R"(((http|https):\/\/[\w\-_]+(\.[\w\-_]+)+([\w\-\.,@?^=%&:/~\+#]*[\w\-\@?^=%&/~\+#])?))"));
  std::vector<TextSpan> out;
  QString rest = text;
  while (!rest.isEmpty()) {
    const auto m = link.match(rest);
    if (!m.hasMatch()) {
      out.push_back({rest, false});
      break;
    }
    const QString found = m.captured(0);
    // The text before the first occurrence of the matched link.
    const qsizetype at = rest.indexOf(found);
    if (at > 0)
      out.push_back({rest.left(at), false});
    out.push_back({found, true});
    rest = rest.mid(at + found.size());
  }
  return out;
}

Preview previewOf(const MomentCircleNewPost& post) {
  Preview out;
  const auto& list = post.attachCommentList;
  const std::int64_t total = post.commentsNum.value_or(0);
  std::size_t shown = list ? list->size() : 0;
  if (total > 5) {
    if (shown > 5)
      shown = 4;
    out.showAll = true;
  }
  for (std::size_t i = 0; i < shown; ++i)
    out.comments.push_back(&(*list)[i]);
  return out;
}

QString postText(const MomentCircleNewPost& post) {
  if (!post.content)
    return QString();
  const auto type = post.content->type.value_or(0);
  if (type == 1 || type == 2 || type == 3) {
    if (post.content->exContent)
      return mcText(post.content->exContent);
  }
  return mcText(post.content->content);
}

QString marks(const MomentCircleNewPost& post) {
  const auto t = post.postType.value_or(0);
  QString out;
  if (t & 2)
    out += QStringLiteral("[置顶] ");
  if (t & 4)
    out += QStringLiteral("[热帖] ");
  return out;
}

int pictureColumns(int count) {
  return count >= 5 ? 3 : 2;
}

QVariantMap videoArguments(const VideoContentEntity& v) {
  VideoContentEntity e;
  e.FileUrl = v.FileUrl;
  e.Width = v.Width;
  e.Height = v.Height;
  e.ThumbUrl = v.ThumbUrl;
  e.ThumbName = v.ThumbName;
  e.FileName = v.FileName;
  e.fileMd5 = v.fileMd5;
  const QString duration = mcText(v.Duration).isEmpty() ? QStringLiteral("0") : mcText(v.Duration);
  e.Duration = QString::number(duration.toLongLong() / 1000).toStdString();
  const QString size = mcText(v.FileSize).isEmpty() ? QStringLiteral("0") : mcText(v.FileSize);
  e.FileSize = FileUtil::getFormatFileSize(size.toLongLong()).toStdString();
  e.LocalVideoOutPath = std::string();
  const QVariant map = QVariant::fromValue(
      QJsonDocument::fromJson(QByteArray::fromStdString(e.toJson().dump())).toVariant());
  return {{QStringLiteral("videoEntity"), map.toMap()}, {QStringLiteral("backupInfo"), QString()}};
}

CardLayout::CardLayout(const MomentCircleNewPost& post,
                       const MomentCardsView& cards,
                       int width,
                       const QString& me) {
  const int cw = std::max(100, width - kContentX - kPad);
  int y = kPad;
  avatar_ = QRect(kPad, kPad, kAvatar, kAvatar);
  name_ = QRect(kContentX, y, cw, kNameRow);
  const bool anonymous = post.isAnonymous.value_or(0) != 0;
  const QFontMetrics nameFm(mcFont(15));
  const CardInfo* owner = mcCard(cards, post.owner);
  QString name = anonymous ? mcText(post.anonymousName)
                           : (owner && owner->name && !owner->name->empty() ? mcText(owner->name)
                                                                            : mcText(post.owner));
  const int nameW = std::min(cw - 120, nameFm.horizontalAdvance(name));
  if (!anonymous && owner && owner->descInfo && !owner->descInfo->empty()) {
    const QString dept = getDepartmentStr(mcText(owner->descInfo));
    const int dw = QFontMetrics(mcFont(12)).horizontalAdvance(dept) + 12;
    dept_ = QRect(kContentX + nameW + 8, y + (kNameRow - 20) / 2 - 6, dw, 20);
  }
  if (mcText(post.owner) == me && !me.isEmpty())
    del_ = QRect(kContentX + cw - 24, y + 4, 24, 24);
  y += kNameRow - 12;

  // The text, laid out once for this width.
  const QString text = marks(post) + postText(post);
  if (!text.isEmpty()) {
    textLayout_ = std::make_shared<QTextLayout>(QString(), mcFont(15));
    QString shown;
    QList<QTextLayout::FormatRange> formats;
    // Plain text takes the painter's pen, so the theme decides its colour.
    auto add = [&](const QString& part, std::optional<QColor> colour, bool link) {
      QTextLayout::FormatRange r;
      r.start = int(shown.size());
      r.length = int(part.size());
      if (colour)
        r.format.setForeground(*colour);
      if (link) {
        r.format.setForeground(QColor(0x38, 0x8C, 0xE3));
        textLinks_.emplace_back(r.start, r.length);
        textLinkTexts_.push_back(part);
      }
      shown += part;
      formats.append(r);
    };
    const auto t = post.postType.value_or(0);
    if (t & 2)
      add(QStringLiteral("[置顶] "), QColor(0x38, 0x9C, 0xFE), false);
    if (t & 4)
      add(QStringLiteral("[热帖] "), QColor(0xFF, 0x69, 0x16), false);
    const QString body = postText(post);
    if (!body.isEmpty())
      for (const TextPart& part : ChatTextHelper::analysis(body))
        add(part.value(), std::nullopt, part.type() == QLatin1String("url"));
    textLayout_->setText(shown);
    textLayout_->setFormats(formats);
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textLayout_->setTextOption(o);
    mcLayOut(*textLayout_, cw, 1.3, textLines_);
    shownLines_ = post.allContext ? textLines_ : std::min(4, textLines_);
    textHeight_ = mcHeightOfLines(*textLayout_, shownLines_, 1.3);
    text_ = QRect(kContentX, y, cw, int(std::ceil(textHeight_)));
    y += text_.height() + 4;
  }
  if (post.needShowAllBtn) {
    toggle_ = QRect(kContentX, y, 40, 20);
    y += 24;
  }
  // The media block.
  const auto type = post.content ? post.content->type.value_or(0) : 0;
  if (post.content && type == 3) {
    const int side = std::min(kVideoMax, cw / 2);
    video_ = QRect(kContentX, y + 4, side, side);
    y += side + 8;
  } else if (post.content && type != 2 && post.content->imgList &&
             !post.content->imgList->empty()) {
    const int n = int(post.content->imgList->size());
    const int cols = pictureColumns(n);
    const int gridW = std::min(cw, kGridMax);
    const int cell = (gridW - (cols - 1) * kCellGap) / cols;
    y += 4;
    for (int i = 0; i < n; ++i)
      pictures_.push_back(QRect(kContentX + (i % cols) * (cell + kCellGap),
                                y + (i / cols) * (cell + kCellGap), cell, cell));
    const int rows = (n + cols - 1) / cols;
    y += rows * cell + (rows - 1) * kCellGap + 8;
  }
  // The tag chips, wrapping.
  if (post.tagList && !post.tagList->empty()) {
    const QFontMetrics fm(mcFont(12));
    int x = kContentX;
    y += 2;
    for (const auto& tag : *post.tagList) {
      const int w = std::min(cw, fm.horizontalAdvance(mcText(tag.tagTitle)) + 32);
      if (x + w > kContentX + cw && x > kContentX) {
        x = kContentX;
        y += 28;
      }
      tags_.push_back(QRect(x, y, w, 22));
      x += w + 8;
    }
    y += 30;
  }
  // The time row.
  time_ = QRect(kContentX, y, cw, 28);
  like_ = QRect(kContentX + cw - 64, y + 2, 64, 24);
  comment_ = QRect(like_.left() - 72, y + 2, 68, 24);
  y += 32;
  // The comment preview.
  const Preview preview = previewOf(post);
  if (!preview.comments.empty() || preview.showAll) {
    const int rowW = cw - 16 - 48;
    int ry = y + 8;
    const QFont rowFont = mcFont(13);
    for (const MomentCommentEntity* c : preview.comments) {
      Row row;
      QString from;
      if (c->anonymousName && !c->anonymousName->empty())
        from = mcText(c->anonymousName);
      else if (const CardInfo* card = mcCard(cards, c->fromUser); card && card->name)
        from = mcText(card->name);
      else
        from = mcText(c->fromUser);
      QString target;
      const bool hasTarget = (c->toUser && !c->toUser->empty()) ||
                             (c->toAnonymousName && !c->toAnonymousName->empty());
      if (hasTarget) {
        target = QStringLiteral("回复 ");
        if (c->toisAnonymous.value_or(0) == 1)
          target += mcText(c->toAnonymousName);
        else if (const CardInfo* card = mcCard(cards, c->toUser); card && card->name)
          target += mcText(card->name);
      }
      const QString head = from + QStringLiteral(": ") + target + QStringLiteral(" ");
      QString all = head;
      QList<QTextLayout::FormatRange> formats;
      QTextLayout::FormatRange hr;
      hr.start = 0;
      hr.length = int(head.size());
      hr.format.setForeground(QColor(0x88, 0x88, 0x88));
      formats.append(hr);
      for (const TextSpan& span : commentSpans(mcText(c->content))) {
        QTextLayout::FormatRange r;
        r.start = int(all.size());
        r.length = int(span.text.size());
        if (span.link)
          r.format.setForeground(QColor(0x38, 0x8C, 0xE3));
        if (span.link) {
          row.links.emplace_back(r.start, r.length);
          row.linkTexts.push_back(span.text);
        }
        all += span.text;
        formats.append(r);
      }
      row.layout = std::make_shared<QTextLayout>(all, rowFont);
      row.layout->setFormats(formats);
      QTextOption o;
      o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      row.layout->setTextOption(o);
      int lines = 0;
      mcLayOut(*row.layout, rowW, 1.2, lines);
      const int h = int(std::ceil(mcHeightOfLines(*row.layout, std::min(lines, 3), 1.2)));
      row.rect = QRect(kContentX + 8, ry, rowW, h);
      row.likes = QString::number(c->likeNum.value_or(0)) + QStringLiteral(" 赞");
      rows_.push_back(std::move(row));
      ry += h + 6;
    }
    if (preview.showAll) {
      Row row;
      row.lastRow = true;
      row.layout = std::make_shared<QTextLayout>(QStringLiteral("查看全部") +
                                                     QString::number(post.commentsNum.value_or(0)) +
                                                     QStringLiteral("条评论 ›"),
                                                 rowFont);
      int lines = 0;
      mcLayOut(*row.layout, rowW, 1.2, lines);
      row.rect = QRect(kContentX + 8, ry, rowW, 20);
      rows_.push_back(std::move(row));
      ry += 26;
    }
    box_ = QRect(kContentX, y, cw, ry - y + 2);
    y = box_.bottom() + 8;
  }
  height_ = std::max(y + 8, kPad * 2 + kAvatar);
}

QString CardLayout::previewText(int row) const {
  return row < int(rows_.size()) ? rows_[row].layout->text() : QString();
}

void CardLayout::paint(QPainter& p,
                       const QRect& where,
                       const MomentCircleNewPost& post,
                       const MomentCardsView& cards,
                       const Colors& c,
                       qreal dpr) const {
  p.save();
  p.translate(where.topLeft());
  p.setRenderHint(QPainter::Antialiasing);
  const bool anonymous = post.isAnonymous.value_or(0) != 0;
  const CardInfo* owner = anonymous ? nullptr : mcCard(cards, post.owner);
  const QString avatar =
      anonymous ? mcText(post.anonymousPhoto) : (owner ? mcText(owner->headsrc) : QString());
  mcDrawImage(p, avatar_, avatar, dpr, true);
  // The name row.
  p.setFont(mcFont(15));
  const QString name = anonymous
                           ? mcText(post.anonymousName)
                           : (owner && owner->name && !owner->name->empty() ? mcText(owner->name)
                                                                            : mcText(post.owner));
  p.setPen(anonymous ? c.grey : c.primary);
  const QRect nameText(name_.left(), name_.top(), name_.width() - 130, 22);
  p.drawText(nameText, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(p.font()).elidedText(name, Qt::ElideRight, nameText.width()));
  if (!dept_.isNull() && owner) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.box);
    const QRect chip = dept_.translated(0, 7);
    p.drawRoundedRect(chip, 3, 3);
    p.setPen(c.grey);
    p.setFont(mcFont(12));
    p.drawText(chip, Qt::AlignCenter, getDepartmentStr(mcText(owner->descInfo)));
  }
  if (!del_.isNull()) {
    p.setPen(QPen(c.lightGrey, 1.4));
    const QRect b = del_.adjusted(6, 5, -6, -5);
    p.drawLine(b.left(), b.top() + 2, b.right(), b.top() + 2);
    p.drawRect(b.adjusted(2, 4, -2, 0));
  }
  // The text, cut after four lines unless shown in full.
  if (textLayout_) {
    p.save();
    p.setPen(c.text);
    p.setClipRect(QRectF(text_.left(), text_.top(), text_.width(), textHeight_ + 1));
    textLayout_->draw(&p, text_.topLeft());
    p.restore();
  }
  if (!toggle_.isNull()) {
    p.setFont(mcFont(13));
    p.setPen(c.lightGrey);
    p.drawText(toggle_, Qt::AlignLeft | Qt::AlignVCenter,
               post.allContext ? QStringLiteral("收起") : QStringLiteral("全文"));
  }
  if (!video_.isNull() && post.content && post.content->videoContent) {
    mcDrawImage(p, video_, mcText(post.content->videoContent->ThumbUrl), dpr, false);
    const QRect badge(video_.center() - QPoint(18, 18), QSize(36, 36));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawEllipse(badge);
    p.setBrush(Qt::white);
    QPolygonF tri;
    tri << QPointF(badge.left() + 14, badge.top() + 10)
        << QPointF(badge.left() + 14, badge.bottom() - 9)
        << QPointF(badge.right() - 9, badge.center().y());
    p.drawPolygon(tri);
  }
  for (std::size_t i = 0; i < pictures_.size(); ++i)
    mcDrawImage(p, pictures_[i], mcText((*post.content->imgList)[i].data), dpr, false);
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    const MomentTag& tag = (*post.tagList)[i];
    p.setPen(Qt::NoPen);
    p.setBrush(c.box);
    p.drawRoundedRect(tags_[i], 11, 11);
    mcTagGlyph(p, QRect(tags_[i].left() + 6, tags_[i].top() + 4, 14, 14), mcTagColor(tag));
    p.setPen(c.text);
    p.setFont(mcFont(12));
    const QRect t = tags_[i].adjusted(24, 0, -8, 0);
    p.drawText(t, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(mcText(tag.tagTitle), Qt::ElideRight, t.width()));
  }
  // The time row.
  p.setFont(mcFont(12));
  p.setPen(c.lightGrey);
  QString when = TimeUtils::momentFormatTimestamp(post.createTime.value_or(0));
  if (post.channelId)
    when += QStringLiteral(" · ") + ImMomentManager::getChannelNameFromId(post.channelId);
  p.drawText(time_, Qt::AlignLeft | Qt::AlignVCenter, when);
  mcCommentGlyph(p, QRect(comment_.left(), comment_.top() + 5, 15, 15), c.grey);
  const auto comments = post.commentsNum.value_or(0);
  p.setPen(c.grey);
  p.drawText(comment_.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
             comments == 0 ? QStringLiteral("评论") : QString::number(comments));
  const bool liked = post.isLike.value_or(0) == 1;
  mcLikeGlyph(p, QRect(like_.left(), like_.top() + 5, 15, 14), liked ? c.primary : c.grey, liked);
  const auto likes = post.likeNum.value_or(0);
  p.setPen(liked ? c.primary : c.grey);
  p.drawText(like_.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
             likes == 0 ? QStringLiteral("顶") : QString::number(likes));
  // The comment preview.
  if (!box_.isNull()) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.box);
    p.drawRoundedRect(box_, 6, 6);
    for (const Row& row : rows_) {
      p.save();
      p.setPen(row.lastRow ? c.primary : c.text);
      if (row.lastRow) {
        p.setFont(mcFont(13));
        p.drawText(row.rect, Qt::AlignLeft | Qt::AlignVCenter, row.layout->text());
      } else {
        p.setClipRect(row.rect.adjusted(0, 0, 0, 1));
        row.layout->draw(&p, row.rect.topLeft());
        p.setClipping(false);
        p.setFont(mcFont(11));
        p.setPen(c.grey);
        p.drawText(QRect(row.rect.right() + 4, row.rect.top(), 44, 18), Qt::AlignRight, row.likes);
      }
      p.restore();
    }
  }
  p.restore();
}

Hit CardLayout::hit(QPoint at, const MomentCircleNewPost&) const {
  Hit h;
  if (del_.contains(at))
    return {Hit::del, 0, {}};
  if (toggle_.contains(at))
    return {Hit::toggle, 0, {}};
  if (like_.contains(at))
    return {Hit::like, 0, {}};
  if (video_.contains(at))
    return {Hit::video, 0, {}};
  for (std::size_t i = 0; i < pictures_.size(); ++i)
    if (pictures_[i].contains(at))
      return {Hit::picture, int(i), {}};
  for (std::size_t i = 0; i < tags_.size(); ++i)
    if (tags_[i].adjusted(22, 0, 0, 0).contains(at))
      return {Hit::tag, int(i), {}};
  if (textLayout_ && text_.contains(at)) {
    const int k = mcLinkAt(*textLayout_, at - text_.topLeft(), shownLines_, textLinks_);
    if (k >= 0)
      return {Hit::textLink, 0, textLinkTexts_[k]};
  }
  for (const Row& row : rows_) {
    if (row.lastRow || !row.rect.contains(at))
      continue;
    const int k = mcLinkAt(*row.layout, at - row.rect.topLeft(), 3, row.links);
    if (k >= 0)
      return {Hit::commentLink, 0, row.linkTexts[k]};
  }
  return h;
}

void paintTopicHeader(QPainter& p,
                      const QRect& where,
                      const MomentTopicDetail& d,
                      const Colors& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(where.topLeft());
  const QStringList colours = mcText(d.topicBGColor).split(QLatin1Char(','));
  auto colourAt = [&](int i, QColor fallback) {
    if (i >= colours.size() || colours[i].trimmed().isEmpty())
      return fallback;
    try {
      return QColor::fromRgba(ZVColors::stringColorToInt(colours[i].trimmed()));
    } catch (const std::exception&) {
      return fallback;
    }
  };
  QLinearGradient g(0, 0, 0, 125);
  g.setColorAt(0, colourAt(0, QColor(0xF5, 0xB8, 0x71)));
  g.setColorAt(1, colourAt(1, QColor(0xEF, 0x93, 0x58)));
  p.fillRect(QRect(0, 0, where.width(), 125), g);
  p.fillRect(QRect(0, 125, where.width(), 125), c.background);
  mcTagGlyph(p, QRect(25, 20, 24, 24), Qt::white);
  p.setPen(Qt::white);
  p.setFont(mcFont(22, true));
  p.drawText(QRect(56, 14, where.width() - 80, 36), Qt::AlignLeft | Qt::AlignVCenter,
             mcText(d.tagTitle));
  p.setFont(mcFont(12));
  p.drawText(QRect(25, 50, where.width() - 50, 20), Qt::AlignLeft | Qt::AlignVCenter,
             QString::number(d.postTotal.value_or(0)) + QStringLiteral("个贴子   ") +
                 QString::number(d.activeUserTotal.value_or(0)) + QStringLiteral("人互动"));
  const QRectF card(25, 78.5, where.width() - 50, 93);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 20));
  p.drawRoundedRect(card.translated(0, 2), 15, 15);
  p.setBrush(c.dark ? QColor(0x2E, 0x2E, 0x32) : QColor(Qt::white));
  p.drawRoundedRect(card, 15, 15);
  p.setPen(QColor(0x66, 0x66, 0x66));
  p.setFont(mcFont(14));
  p.drawText(card.adjusted(16, 10, -16, -10), Qt::TextWordWrap, mcText(d.description));
  // The avatar row: the first tile, then the active users.
  const QRect first(25, 196, 42, 42);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xF5, 0xB8, 0x71));
  p.drawEllipse(first);
  p.setPen(Qt::white);
  p.setFont(mcFont(11, true));
  p.drawText(first, Qt::AlignCenter, QStringLiteral("达人"));
  for (std::size_t i = 0; i < d.userInfos.size(); ++i) {
    const QRect r(25 + int(i + 1) * 50, 196, 42, 42);
    if (r.right() > where.width())
      break;
    mcDrawImage(p, r, mcText(d.userInfos[i].headsrc), p.device()->devicePixelRatioF(), true);
  }
  p.restore();
}

Hit hitTopicHeader(QPoint at, const MomentTopicDetail& d) {
  for (std::size_t i = 0; i < d.userInfos.size(); ++i)
    if (QRect(25 + int(i + 1) * 50, 196, 42, 42).contains(at))
      return {Hit::headerUser, int(i), {}};
  return {Hit::card, -1, {}};
}

}  // namespace moment_card
