// Cold start of the chat client to its login window, beside a bare Qt
// Widgets window, one figure a line: each start first ("start <n> bare_window_painted_ms <ms>
// client_login_page_ms <ms>"), then the medians of --runs starts:
//   bare_window_painted_ms   a process with one QWidget, to its first paint
//   client_login_page_ms     the runner `zorvi`, to the login page replacing the splash
//   splash_wait_ms           the splash page's fixed wait before it navigates (in the figure above)
// Both run offscreen with fresh preferences and no server (no automatic login). A start that
// does not reach its mark within 20 s fails the bench (exit 1) instead of entering a median.
// Options: --runs N (default 5), --zorvi PATH (default <build>/bin/zorvi).
#include "page/splash_page/splash_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include "suite_test_path.h"

namespace {

class PaintedProbe : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    std::printf("PAINTED\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
  }
};

double sbMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Starts `program` and returns the milliseconds until a line holding `marker`; -1 when it
// never comes.
double sbTimeTo(const QString& program, const QStringList& args, const QByteArray& marker) {
  QTemporaryDir home;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", home.path() + "/config");
  env.insert("XDG_DATA_HOME", home.path() + "/data");
  env.insert("XDG_CACHE_HOME", home.path() + "/cache");
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer t;
  t.start();
  p.start(program, args);
  QByteArray out;
  double at = -1;
  while (t.elapsed() < 20000) {
    p.waitForReadyRead(5);
    out += p.readAll();
    if (out.contains(marker)) {
      at = double(t.nsecsElapsed()) / 1e6;
      break;
    }
  }
  p.kill();
  p.waitForFinished(2000);
  return at;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && !std::strcmp(argv[1], "--bare-window")) {
    QApplication app(argc, argv);
    PaintedProbe w;
    w.resize(800, 600);
    w.show();
    return app.exec();
  }
  int runs = 5;
  QString zorvi = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs"))
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--zorvi"))
      zorvi = QString::fromLocal8Bit(argv[i + 1]);
  }
  QCoreApplication app(argc, argv);
  std::vector<double> bare, client;
  for (int r = 0; r < runs; ++r) {
    const double b = sbTimeTo(QString::fromLocal8Bit(argv[0]), {"--bare-window"}, "PAINTED");
    const double c = sbTimeTo("stdbuf", {"-oL", zorvi}, "启动页跳转 pcPage/pcLoginPage");
    std::printf("start %d bare_window_painted_ms %.1f client_login_page_ms %.1f\n", r + 1, b, c);
    std::fflush(stdout);
    if (b < 0 || c < 0) {
      std::fprintf(stderr, "bench_chat_start: start %d did not reach %s\n", r + 1,
                   b < 0 ? "its first paint" : "the login page");
      return 1;
    }
    bare.push_back(b);
    client.push_back(c);
  }
  std::printf("bare_window_painted_ms %.1f\n", sbMedian(bare));
  std::printf("client_login_page_ms %.1f\n", sbMedian(client));
  std::printf("splash_wait_ms %d\n", SplashPage::delayMs);
  return 0;
}
