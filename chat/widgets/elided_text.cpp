#include "widgets/elided_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <utility>
#include <vector>

ElidedText::ElidedText(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(std::max(1, maxLines)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(maxLines_ > 1);
  setSizePolicy(policy);
}

void ElidedText::setText(const QString& text) {
  text_ = text;
  updateGeometry();
  update();
}

void ElidedText::setAlignment(Qt::Alignment a) {
  alignment_ = a;
  update();
}

QStringList ElidedText::wrap(int width, bool* cut) const {
  *cut = false;
  width = std::max(1, width);
  const QFontMetrics fm(font());
  QString text = text_;
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, font());
  layout.beginLayout();
  std::vector<std::pair<int, int>> spans;  // start, length
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    line.setLineWidth(width);
    spans.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  QStringList lines;
  auto clean = [](QString s) {
    s.replace(QChar::LineSeparator, QLatin1Char(' '));
    return s.trimmed();
  };
  for (std::size_t i = 0; i < spans.size() && int(i) < maxLines_; ++i) {
    if (int(i) == maxLines_ - 1 && spans.size() > i + 1) {
      // The last shown line takes the rest of the text, cut with an ellipsis.
      *cut = true;
      const QString rest = clean(text.mid(spans[i].first));
      QString elided = fm.elidedText(rest, Qt::ElideRight, width);
      if (!elided.endsWith(QChar(0x2026)))
        elided = fm.elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
      lines << elided;
      break;
    }
    const QString line = clean(text.mid(spans[i].first, spans[i].second));
    // One line that does not fit (no break opportunity) is elided too.
    if (fm.horizontalAdvance(line) > width) {
      *cut = true;
      lines << fm.elidedText(line, Qt::ElideRight, width);
    } else {
      lines << line;
    }
  }
  return lines;
}

QStringList ElidedText::visibleLines(int width) const {
  bool cut = false;
  return wrap(width, &cut);
}

bool ElidedText::isElided(int width) const {
  bool cut = false;
  wrap(width, &cut);
  return cut;
}

QSize ElidedText::sizeHint() const {
  const QFontMetrics fm(font());
  int widest = 0;
  for (const QString& p : text_.split(QLatin1Char('\n')))
    widest = std::max(widest, fm.horizontalAdvance(p));
  const int lines = maxLines_ == 1 ? 1 : std::min<int>(maxLines_, int(text_.count('\n')) + 1);
  return {widest, fm.lineSpacing() * lines};
}

QSize ElidedText::minimumSizeHint() const {
  return {0, QFontMetrics(font()).lineSpacing()};
}

int ElidedText::heightForWidth(int width) const {
  return QFontMetrics(font()).lineSpacing() * std::max<int>(1, int(visibleLines(width).size()));
}

void ElidedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics fm(font());
  const QStringList lines = visibleLines(width());
  const int total = fm.lineSpacing() * int(lines.size());
  int y = (alignment_ & Qt::AlignTop) ? 0 : (height() - total) / 2;
  for (const QString& line : lines) {
    p.drawText(QRect(0, y, width(), fm.lineSpacing()),
               int(alignment_ & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
    y += fm.lineSpacing();
  }
}
