// Timed driver: splits 1 MB texts (1,048,576 characters; another size in KiB
// as the second argument) the way a received
// bubble's text is split into links, mail addresses and mentions, one figure a
// line, the median of several runs, in milliseconds:
//   plain_ms           words and spaces, no link, address or mention (reference)
//   www_run_ms         "www." again and again, ended by "www_"
//   long_local_ms      a long local part, "@", then "a.a.a..." without an ending
//   mentions_ms        "@all" again and again, the own mention once at the end
//   mix_ms             the three above, a third each
//   links_ms           ordinary links, addresses and mentions among words
//
//   bench_chat_text_spans [runs] [KiB]     (defaults 5 and 1024)
#include "module/message_list/special_text_spans.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// `unit` again and again, then `end`, `length` characters in all at most.
QString tsbRepeated(const QString& unit, const QString& end, qsizetype length) {
  QString text;
  text.reserve(length);
  while (text.size() + unit.size() + end.size() <= length)
    text += unit;
  return text + end;
}

QString tsbLongLocal(qsizetype length) {
  return QString(length / 2, QLatin1Char('a')) + QLatin1Char('@') +
         tsbRepeated(QStringLiteral("a."), QStringLiteral("a"), length / 2 - 1);
}

double tsbMedianMs(const QString& text, int runs, std::size_t* spans) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer clock;
    clock.start();
    *spans = SpecialTextSpans::split(text, QString::fromUtf8("王芳")).size();
    ms.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const qsizetype size = qsizetype(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1024) * 1024;
  const qsizetype third = size / 3;
  const struct {
    const char* name;
    QString text;
  } shapes[] = {
      {"plain_ms", tsbRepeated(QStringLiteral("the quick brown fox jumps "), QString(), size)},
      {"www_run_ms", tsbRepeated(QStringLiteral("www."), QStringLiteral("www_"), size)},
      {"long_local_ms", tsbLongLocal(size)},
      {"mentions_ms", tsbRepeated(QStringLiteral("@all"), QString::fromUtf8("@王芳"), size)},
      {"mix_ms", tsbRepeated(QStringLiteral("www."), QStringLiteral("www_ "), third) +
                     tsbLongLocal(third) + QLatin1Char(' ') +
                     tsbRepeated(QStringLiteral("@all"), QString::fromUtf8("@王芳"), third)},
      {"links_ms",
       tsbRepeated(QString::fromUtf8("看 https://wiki.zorvi.local/a?b=1 和 www.zorvi.online/x "
                                     "写信 li.na@zorvi.local @all @王芳 好的 "),
                   QString(), size)},
  };
  for (const auto& s : shapes) {
    std::size_t spans = 0;
    const double ms = tsbMedianMs(s.text, runs, &spans);
    std::printf("%s %.1f  (%lld characters, %zu spans)\n", s.name, ms,
                static_cast<long long>(s.text.size()), spans);
  }
  return 0;
}
