#include "module/message_list/list_bubbles.h"

#include "common/zorvi_nav_config.h"
#include "generated/l10n.h"
#include "main/window_host.h"
#include "models/zorvi_base_info.h"
#include "module/message_list/bubble_text_object.h"
#include "module/message_list/message_list_state.h"
#include "res/theme_manager.h"
#include "tools/scheme_utils.h"
#include "utils/emotion/emotion_util.h"
#include "utils/jid_parse_util.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/url_utils.h"
#include "widgets/emoji_runs.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/channel/channel.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>
#include <QUrl>

#include <cmath>

namespace {

constexpr int kLbCardWidth = 380;  // 400 with the bubble's padding
constexpr int kLbCardPicture = 48;
constexpr int kLbCardGap = 10;
constexpr int kLbTitlePx = 14;
constexpr int kLbDescPx = 13;
constexpr int kLbSmallPx = 12;
constexpr std::int64_t kLbReEditMs = 120000;

ListBubbles::WebViewOpener& lbOpener() {
  static ListBubbles::WebViewOpener opener;
  return opener;
}

QString lbQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

MessageProcessorKind lbKind(const DialogueProvider& row) {
  return MessageListRules::processorFor(row.type.value_or(1));
}

// A text entry of `j` (absent: `fallback`); a present entry of another kind
// makes the entity malformed.
bool lbText(const Json& j, const char* key, QString& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null())
    return true;
  if (!it->is_string())
    return false;
  out = QString::fromStdString(it->get<std::string>());
  return true;
}

bool lbFlag(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null())
    return true;
  if (it->is_boolean()) {
    out = it->get<bool>();
    return true;
  }
  if (it->is_string()) {
    const std::string v = it->get<std::string>();
    if (v == "true" || v == "false") {
      out = v == "true";
      return true;
    }
  }
  return false;
}

std::optional<QString> lbOptionalText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null())
    return std::nullopt;
  return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

Json lbObjectOf(const DialogueProvider& row) {
  const std::string extend = row.extendInfo.value_or(std::string());
  const std::string text = extend.empty() ? row.content.value_or(std::string()) : extend;
  return Json::parse(text, nullptr, false);
}

QFont lbFont(int px, const QWidget* w = nullptr) {
  QFont f = w ? w->font() : QFont();
  f.setPixelSize(px);
  f.setBold(false);
  return f;
}

// `text` wrapped into at most `lines` lines of `width`, the last cut with an ellipsis.
QStringList lbWrapped(const QString& text, const QFont& font, int width, int lines) {
  QStringList out;
  if (text.isEmpty() || width <= 0)
    return out;
  QTextLayout layout(text, font);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    line.setLineWidth(width);
    if (int(out.size()) == lines - 1) {
      out << emoji_runs::elided(font, text.mid(line.textStart()).simplified(), width);
      break;
    }
    out << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return out;
}

// Each line not wrapped and cut with an ellipsis; at most `lines`.
QStringList lbCut(const QStringList& in, const QFont& font, int width, int lines) {
  QStringList out;
  for (const QString& l : in) {
    if (int(out.size()) == lines)
      break;
    out << emoji_runs::elided(font, l, width);
  }
  return out;
}

// Where the parts of a card lie in its content box.
struct LbCardLayout {
  QRect picture;
  QStringList title, lines;
  QRect titleRect, rule, linesRect;
  QSize size;
};

LbCardLayout lbCardLayout(const ListBubbles::Card& c, int maxWidth, const QWidget* w = nullptr) {
  LbCardLayout L;
  const int width = std::max(60, std::min(kLbCardWidth, maxWidth));
  int x = 0;
  if (!c.img.isEmpty()) {
    L.picture = QRect(0, 0, kLbCardPicture, kLbCardPicture);
    x = kLbCardPicture + kLbCardGap;
  }
  const int tw = width - x;
  const QFont title = lbFont(kLbTitlePx, w);
  const QFont small = lbFont(c.fullLayout ? kLbDescPx : kLbSmallPx, w);
  int y = 0;
  L.title = lbWrapped(c.title, title, tw, 2);
  if (!L.title.isEmpty()) {
    const int h = int(L.title.size()) * QFontMetrics(title).height();
    L.titleRect = QRect(x, 0, tw, h);
    y = h;
  }
  if (c.fullLayout) {
    L.lines = lbCut(c.desc.split(QLatin1Char('\n')), small, tw, 50);
    if (c.desc.isEmpty())
      L.lines.clear();
  } else {
    L.rule = QRect(x, y + 5, tw, 1);
    y += 11;
    L.lines = lbCut(c.summary, small, tw, 3);
  }
  if (!L.lines.isEmpty()) {
    const int h = int(L.lines.size()) * QFontMetrics(small).height();
    L.linesRect = QRect(x, y, tw, h);
    y += h;
  }
  L.size = QSize(width, std::max(y, L.picture.isEmpty() ? 0 : kLbCardPicture));
  return L;
}

struct LbMeetingLayout {
  QRect title, details, link;
  QSize size;
};

const QString& lbMeetingLink() {
  static const QString t = QStringLiteral("点击查看详情>>");
  return t;
}

LbMeetingLayout lbMeetingLayout(const ListBubbles::Meeting& m,
                                int maxWidth,
                                const QWidget* w = nullptr) {
  LbMeetingLayout L;
  const QFontMetrics title(lbFont(kLbTitlePx, w));
  const QFontMetrics small(lbFont(kLbDescPx, w));
  int width = std::max(title.horizontalAdvance(m.title), small.horizontalAdvance(lbMeetingLink()));
  for (const QString& d : m.details)
    width = std::max(width, small.horizontalAdvance(d));
  width = std::max(40, std::min(width + 1, maxWidth));
  int y = 0;
  L.title = QRect(0, 0, width, title.height());
  y += title.height() + 20;
  L.details = QRect(0, y, width, int(m.details.size()) * small.height());
  y += L.details.height() + 25;
  L.link =
      QRect(0, y, std::min(width, small.horizontalAdvance(lbMeetingLink()) + 1), small.height());
  y += small.height();
  L.size = QSize(width, y);
  return L;
}

std::int64_t lbNow() {
  return platform::async::Clock::current().wallMs();
}

QString lbMyJid() {
  return ZorviBaseInfo::_instance().getFullJid();
}

void lbOpenInWebView(const QString& address) {
  if (lbOpener()) {
    lbOpener()(address);
    return;
  }
  platform::async::spawn([address]() -> QCoro::Task<void> {
    try {
      platform::channel::MethodChannel web(app::windowMessenger(), QStringLiteral("webview_mac"));
      const QString method = QStringLiteral("showWebView");
      const QVariant argument =
          QVariantMap{{"url", QString::fromLatin1(QUrl(address).toEncoded())}, {"isPopup", false}};
      co_await web.invokeMethod(method, argument);
    } catch (const std::exception& e) {
      Log::w(QStringLiteral("meeting page not opened: ") + QString::fromUtf8(e.what()));
    }
  });
}

}  // namespace

// ---- what the rows hold ----

std::optional<ListBubbles::Card> ListBubbles::card(const DialogueProvider& row) {
  const Json j = lbObjectOf(row);
  if (!j.is_object())
    return std::nullopt;
  Card c;
  bool showAs667 = false;
  bool isNew = false;
  if (!lbText(j, "title", c.title) || !lbText(j, "desc", c.desc) || !lbText(j, "img", c.img) ||
      !lbText(j, "linkurl", c.linkurl) || !lbFlag(j, "auth", c.auth) ||
      !lbFlag(j, "showas667", showAs667) || !lbFlag(j, "isNewTranspond", isNew))
    return std::nullopt;
  c.fullLayout = showAs667 || row.type.value_or(0) == 667;
  c.newTranspond = isNew;
  c.linkUrlTranspond = lbOptionalText(j, "linkUrlTranspond");
  c.fileMD5Transpond = lbOptionalText(j, "fileMD5Transpond");
  c.viewId = lbOptionalText(j, "viewId");
  if (auto it = j.find("extendInfo"); it != j.end() && !it->is_null())
    c.carried = *it;
  if (!c.newTranspond) {
    c.summary = c.desc.split(QLatin1Char('\n'));
    if (c.desc.isEmpty())
      c.summary.clear();
  } else {
    // The summary lines: a JSON list, carried as a list or as its text.
    Json lines = Json::array();
    if (auto it = j.find("descTranspond"); it != j.end() && !it->is_null())
      lines = it->is_string() ? Json::parse(it->get<std::string>(), nullptr, false) : *it;
    if (!lines.is_array())
      return std::nullopt;
    for (const auto& l : lines)
      c.summary << QString::fromStdString(l.is_string() ? l.get<std::string>() : l.dump());
  }
  return c;
}

std::optional<ListBubbles::Meeting> ListBubbles::meeting(const DialogueProvider& row) {
  const std::string extend = row.extendInfo.value_or(std::string());
  if (extend.empty())
    return std::nullopt;
  const Json j = Json::parse(extend, nullptr, false);
  if (!j.is_object())
    return std::nullopt;
  Meeting m;
  if (!lbText(j, "title", m.title) || !lbText(j, "url", m.url))
    return std::nullopt;
  if (auto it = j.find("keyValues"); it != j.end() && !it->is_null()) {
    if (!it->is_array())
      return std::nullopt;
    for (const auto& entry : *it) {
      if (!entry.is_object())
        return std::nullopt;
      for (auto kv = entry.begin(); kv != entry.end(); ++kv) {
        const QString value = QString::fromStdString(
            kv.value().is_string() ? kv.value().get<std::string>() : kv.value().dump());
        m.details << QString::fromStdString(kv.key()) + QStringLiteral(": ") + value;
      }
    }
  }
  if (auto it = j.find("params"); it != j.end() && it->is_object())
    if (auto id = it->find("id"); id != it->end() && !id->is_null())
      m.id = QString::fromStdString(id->is_string() ? id->get<std::string>() : id->dump());
  return m;
}

QString ListBubbles::meetingAddress(const QString& url,
                                    const QString& userName,
                                    const QString& id) {
  const QUrl parsed(url);
  const QString scheme = parsed.scheme().toLower();
  if (url.isEmpty() || !parsed.isValid() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      parsed.host().isEmpty())
    return QString();
  const auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
  return url + QStringLiteral("username=") + enc(userName) + QStringLiteral("&meeting_id=") +
         enc(id);
}

ListBubbles::RecallLine ListBubbles::recallLine(const DialogueProvider& row,
                                                const QString& myJid,
                                                std::int64_t nowMs) {
  RecallLine line;
  bool mayReEdit = false;
  const std::string extend = row.extendInfo.value_or(std::string());
  if (!extend.empty()) {
    const Json j = Json::parse(extend, nullptr, false);
    if (j.is_object()) {
      QString fromId, message, original;
      lbText(j, "fromId", fromId);
      lbText(j, "message", message);
      lbText(j, "originalMessage", original);
      auto number = [&j](const char* key) -> std::int64_t {
        auto it = j.find(key);
        if (it == j.end())
          return -1;
        if (it->is_number_integer())
          return it->get<std::int64_t>();
        if (it->is_string()) {
          bool ok = false;
          const std::int64_t v = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
          return ok ? v : -1;
        }
        return -1;
      };
      if (!fromId.isEmpty() && fromId == myJid) {
        // "你" and "撤回了一条消息" join; "you" and "revoke a message" need a blank between.
        const QString you = S::current().you();
        const bool latin = !you.isEmpty() && you.back().unicode() < 0x80 && you.back().isLetter();
        line.text =
            you + (latin ? QStringLiteral(" ") : QString()) + S::current().revoke_a_message();
        if (number("fromPlat") == 1 && number("msgType") == 1) {
          mayReEdit = true;
          line.recalled = original;
        }
      } else {
        line.text = message;
      }
    }
  }
  if (line.text.isEmpty())
    line.text = lbQ(row.content);
  line.reEdit = mayReEdit && nowMs - row.lastUpdateTime.value_or(0) <= kLbReEditMs;
  return line;
}

QSize ListBubbles::pictureSize(const TextPart& part) {
  auto side = [&part](const char* key) {
    const QString v = part.has(QString::fromLatin1(key)) ? part.value(QString::fromLatin1(key))
                                                         : QStringLiteral("150");
    bool ok = false;
    const double d = v.trimmed().toDouble(&ok);
    return ok && std::isfinite(d) && d > 0 && d < 1e7 ? int(std::lround(d)) : 0;
  };
  int w = side("width");
  int h = side("height");
  if (w > 300 && w >= h) {
    const double f = w / 300.0;
    w = int(w / f);
    h = int(h / f);
  } else if (h > 300 && h >= w) {
    const double f = h / 300.0;
    w = int(w / f);
    h = int(h / f);
  }
  return QSize(w, h);
}

QString ListBubbles::pictureSource(const TextPart& part, const DialogueProvider& row) {
  const QString value = part.value();
  const std::int64_t direction = row.direction.value_or(0);
  const std::string backup = row.backupInfo.value_or(std::string());
  if (auto own = LocalFilePolicy::usableLocalFile(value, direction, backup))
    return *own;
  if (!backup.empty() && row.type.value_or(0) == 3) {
    // A photo's backup may name the local copy of each of its pictures.
    QString local;
    const Json list = Json::parse(backup, nullptr, false);
    if (list.is_array()) {
      for (const auto& entry : list) {
        if (!entry.is_object() || entry.value("type", Json()) != Json(10002))
          continue;
        auto data = entry.find("data");
        if (data == entry.end() || !data->is_object() || !data->contains("localPaths") ||
            !(*data)["localPaths"].is_string())
          continue;
        const Json paths = Json::parse((*data)["localPaths"].get<std::string>(), nullptr, false);
        if (!paths.is_object())
          continue;
        auto it = paths.find(value.toStdString());
        if (it == paths.end() || !it->is_string())
          continue;
        const auto usable = LocalFilePolicy::usableLocalFile(
            QString::fromStdString(it->get<std::string>()), direction, backup);
        local = usable.value_or(QString());
      }
    }
    if (!local.isEmpty())
      return local;
  }
  const QString url = JidParseUtil::fillUrlWithNavconfig(value);
  return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"))
             ? url
             : QString();
}

bool ListBubbles::allowedEmoticonSource(const QString& source) {
  if (source.isEmpty())
    return false;
  if (source.startsWith(QLatin1String("assets/")))
    return !source.contains(QLatin1String(".."));
  if (source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"))) {
    const QString base = ZorviNavConfig::fileurl;
    if (base.isEmpty())
      return false;
    const QUrl u(source), b(base);
    const QString path = u.path();
    return u.scheme() == b.scheme() && u.host() == b.host() && u.port() == b.port() &&
           path.startsWith(b.path() + QStringLiteral("/file/v2/emo/")) &&
           !path.contains(QLatin1String(".."));
  }
  const QString folder = EmotionUtil::emotionFolder();
  if (folder.isEmpty())
    return false;
  const QFileInfo file(source), root(folder);
  const QString canon = file.canonicalFilePath();
  const QString rootCanon = root.canonicalFilePath();
  return file.isFile() && !canon.isEmpty() && !rootCanon.isEmpty() &&
         canon.startsWith(rootCanon + QLatin1Char('/'));
}

ListBubbles::Emoticon ListBubbles::emoticon(const TextPart& part) {
  Emoticon out;
  const QString value = part.value();
  if (value.isEmpty())
    return out;
  QString pkgId;
  const QString extra = part.value(QStringLiteral("extra"));
  if (extra.contains(QLatin1String("width"))) {
    const QStringList tokens = extra.trimmed().split(QRegularExpression(QStringLiteral("\\s+")));
    if (tokens.size() >= 2) {
      pkgId = tokens.front();
      const qsizetype at = pkgId.indexOf(QLatin1String("width="));
      if (at >= 0)
        pkgId = pkgId.mid(at + 6);
    }
  }
  const QString shortcut = value.size() < 2 ? QString() : value.mid(1, value.size() - 2);
  // Packages read from their files key their faces with the brackets.
  auto entity = EmotionUtil::getEmotionByShortCut(shortcut, pkgId);
  if (!entity && !shortcut.isEmpty())
    entity = EmotionUtil::getEmotionByShortCut(value, pkgId);
  if (!entity) {
    // The file server draws emoticons no package here knows.
    const auto seg = [](const QString& v) {
      return QString::fromLatin1(QUrl::toPercentEncoding(v));
    };
    QString pkg = pkgId;
    pkg.remove(QLatin1Char('/'));
    const QString base = ZorviNavConfig::fileurl;
    const QString url =
        pkgId.isEmpty()
            ? base + QStringLiteral("/file/v2/emo/d/oe/") + seg(shortcut) + QStringLiteral("/org")
            : base + QStringLiteral("/file/v2/emo/d/e/") + seg(pkg) + QLatin1Char('/') +
                  seg(shortcut) + QStringLiteral("/org");
    out.source = UrlUtils::addBaseParamsOnUrl(url);
    out.big = !pkgId.contains(QLatin1String("newzx"));
  } else if (entity->fileOrg.isEmpty()) {
    return out;
  } else {
    out.source = entity->fileOrg;
    out.big = !entity->isSmall;
  }
  out.kind = allowedEmoticonSource(out.source) ? Emoticon::Kind::picture : Emoticon::Kind::text;
  if (out.kind == Emoticon::Kind::text)
    out.source.clear();
  return out;
}

// ---- drawing ----

std::optional<QSize> ListBubbles::contentSize(const DialogueProvider& row, int maxWidth) {
  switch (lbKind(row)) {
    case MessageProcessorKind::extend:
      if (const auto c = card(row))
        return lbCardLayout(*c, maxWidth).size;
      return std::nullopt;
    case MessageProcessorKind::meetingRemind:
      if (const auto m = meeting(row))
        return lbMeetingLayout(*m, maxWidth).size;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void ListBubbles::paint(QPainter* p,
                        const DialogueProvider& row,
                        const QRect& content,
                        const QWidget* w) {
  const bool dark = ZVColors::isDark(w);
  const QColor grey = ZVColors::getConvListLastmsgColor(w);
  const QColor text = ZVColors::getConvListTitleColor(w);
  p->save();
  p->translate(content.topLeft());
  if (lbKind(row) == MessageProcessorKind::extend) {
    const auto c = card(row);
    if (!c) {
      p->restore();
      return;
    }
    const LbCardLayout L = lbCardLayout(*c, content.width(), w);
    if (!L.picture.isEmpty()) {
      QImage img;
      if (c->img.startsWith(QLatin1String("http://")) ||
          c->img.startsWith(QLatin1String("https://")))
        img = BubblePictures::instance().image(c->img);
      if (img.isNull())
        img = BubblePictures::instance().image(QStringLiteral("assets/images/link_default.png"));
      QPainterPath clip;
      clip.addRoundedRect(L.picture, 4, 4);
      p->save();
      p->setClipPath(clip);
      if (!img.isNull()) {
        const QSizeF s =
            QSizeF(img.size()).scaled(L.picture.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(L.picture.center() - QPointF(s.width() / 2, s.height() / 2), s);
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->drawImage(target, img);
      } else {
        p->fillRect(L.picture, QColor(0xE6, 0xE8, 0xEB));
      }
      p->restore();
    }
    const QFont title = lbFont(kLbTitlePx, w);
    const QFont small = lbFont(c->fullLayout ? kLbDescPx : kLbSmallPx, w);
    p->setFont(title);
    p->setPen(text);
    const int th = QFontMetrics(title).height();
    // Emoji in colour as in the bubble's text.
    for (int i = 0; i < L.title.size(); ++i)
      emoji_runs::draw(
          *p, QRect(L.titleRect.left(), L.titleRect.top() + i * th, L.titleRect.width(), th),
          Qt::AlignLeft | Qt::AlignVCenter, L.title[i]);
    if (!L.rule.isEmpty())
      p->fillRect(L.rule, dark ? QColor(0x55, 0x55, 0x55) : QColor(0xE5, 0xE5, 0xE5));
    p->setFont(small);
    p->setPen(!c->fullLayout && dark ? QColor(Qt::white) : grey);
    const int sh = QFontMetrics(small).height();
    for (int i = 0; i < L.lines.size(); ++i)
      emoji_runs::draw(
          *p, QRect(L.linesRect.left(), L.linesRect.top() + i * sh, L.linesRect.width(), sh),
          Qt::AlignLeft | Qt::AlignVCenter, L.lines[i]);
  } else if (lbKind(row) == MessageProcessorKind::meetingRemind) {
    const auto m = meeting(row);
    if (!m) {
      p->restore();
      return;
    }
    const LbMeetingLayout L = lbMeetingLayout(*m, content.width(), w);
    p->setFont(lbFont(kLbTitlePx, w));
    p->setPen(dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x1A, 0x1A, 0x1A));
    p->drawText(L.title, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(p->font()).elidedText(m->title, Qt::ElideRight, L.title.width()));
    const QFont small = lbFont(kLbDescPx, w);
    p->setFont(small);
    p->setPen(grey);
    const QFontMetrics fm(small);
    for (int i = 0; i < m->details.size(); ++i)
      p->drawText(QRect(0, L.details.top() + i * fm.height(), L.details.width(), fm.height()),
                  Qt::AlignLeft | Qt::AlignVCenter,
                  fm.elidedText(m->details[i], Qt::ElideRight, L.details.width()));
    p->setPen(ZVColors::getPrimaryColor(dark));
    p->drawText(L.link, Qt::AlignLeft | Qt::AlignVCenter, lbMeetingLink());
  }
  p->restore();
}

namespace {

struct LbRecallGeometry {
  QRect text, link;
};

LbRecallGeometry lbRecallGeometry(const ListBubbles::RecallLine& r,
                                  const QRect& line,
                                  const QFont& f) {
  const QFontMetrics fm(f);
  const QString link = S::current().reedit_revoke();
  const int tw = fm.horizontalAdvance(r.text) + 2;  // room for rounding on other devices
  const int lw = r.reEdit ? fm.horizontalAdvance(link) + 1 : 0;
  const int total = std::min(line.width(), tw + (r.reEdit ? 10 + lw : 0));
  const int x = line.left() + (line.width() - total) / 2;
  LbRecallGeometry g;
  g.text = QRect(x, line.top(), std::min(tw, total - (r.reEdit ? 10 + lw : 0)), line.height());
  if (r.reEdit)
    g.link = QRect(g.text.right() + 1 + 10, line.top(), lw, line.height());
  return g;
}

}  // namespace

QRect ListBubbles::recallLinkRect(const DialogueProvider& row, const QRect& line) {
  const RecallLine r = recallLine(row, lbMyJid(), lbNow());
  return lbRecallGeometry(r, line, lbFont(kLbDescPx)).link;
}

void ListBubbles::paintRecall(QPainter* p,
                              const DialogueProvider& row,
                              const QRect& line,
                              const QWidget* w) {
  const RecallLine r = recallLine(row, lbMyJid(), lbNow());
  const QFont f = lbFont(kLbDescPx, w);
  const LbRecallGeometry g = lbRecallGeometry(r, line, f);
  p->save();
  p->setFont(f);
  p->setPen(ZVColors::getConvListLastmsgColor(w));
  p->drawText(g.text, Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(f).elidedText(r.text, Qt::ElideRight, g.text.width()));
  if (!g.link.isEmpty()) {
    p->setPen(ZVColors::getPrimaryColor(ZVColors::isDark(w)));
    p->drawText(g.link, Qt::AlignLeft | Qt::AlignVCenter, S::current().reedit_revoke());
  }
  p->restore();
}

bool ListBubbles::click(const DialogueProvider& row,
                        const QRect& content,
                        const QPoint& pos,
                        const Dispatch& dispatch) {
  if (!content.contains(pos))
    return false;
  switch (lbKind(row)) {
    case MessageProcessorKind::revoke: {
      const RecallLine r = recallLine(row, lbMyJid(), lbNow());
      if (!r.reEdit || !lbRecallGeometry(r, content, lbFont(kLbDescPx)).link.contains(pos))
        return false;
      dispatch(platform::pages::makeAction(ListBubbleAction::reEditRevoke, r.recalled));
      return true;
    }
    case MessageProcessorKind::meetingRemind: {
      const auto m = meeting(row);
      if (!m)
        return false;
      if (m->url.isEmpty())
        return true;
      const QString address = meetingAddress(m->url, ZorviBaseInfo::_instance().userName, m->id);
      if (address.isEmpty()) {
        Log::w(QStringLiteral("meeting address not opened (not http or https)"));
        return true;
      }
      lbOpenInWebView(address);
      return true;
    }
    case MessageProcessorKind::extend: {
      const auto c = card(row);
      if (!c)
        return false;
      if (!c->fullLayout && c->newTranspond) {
        if (c->carried && !c->linkUrlTranspond) {
          Record record{c->title, c->viewId.value_or(QStringLiteral("null")), *c->carried,
                        std::nullopt, std::nullopt};
          dispatch(platform::pages::makeAction(ListBubbleAction::addTranspondViewContent, record));
        } else if (c->linkUrlTranspond) {
          // The home fetches the file and checks its digest before it shows it.
          Record record{c->title, c->viewId.value_or(QStringLiteral("null")), Json(), std::nullopt,
                        std::nullopt};
          record.linkUrlTranspond = c->linkUrlTranspond;
          record.fileMD5Transpond = c->fileMD5Transpond;
          dispatch(platform::pages::makeAction(ListBubbleAction::addTranspondViewContent, record));
        }
        return true;
      }
      if (!c->linkurl.isEmpty()) {
        platform::async::spawn(openBrowserWithAuth(c->linkurl));
      }
      return true;
    }
    default:
      return false;
  }
}

void ListBubbles::setWebViewOpenerForTest(WebViewOpener opener) {
  lbOpener() = std::move(opener);
}
