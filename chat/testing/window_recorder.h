// Windows opened for real through the main window's hub, with a stand-in
// window process that writes down the initial data it was handed. Tests of a
// button or a menu that opens a window read back what the window would show.
#pragma once

#include "testing/qt_test_support.h"
#include "utils/multiple_windows.h"

#include "peers/harness/temp_dir.h"
#include "platform/windows/window_hub.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <memory>

#include "suite_test_path.h"

namespace testing_support {

class WindowRecorder {
 public:
  // `extra`: more arguments of the stand-in (the hub test child's own flags).
  explicit WindowRecorder(const QStringList& extra = {}) {
    ::chmod(dir_.path().c_str(), 0700);
    out_ = q(dir_.file("windows.txt"));
    platform::windows::WindowHub::Options o;
    o.socketDirectory = q(dir_.file("sock"));
    o.program =
        QString(SUITE_BINARY_DIR) + QStringLiteral("/platform/windows/window_hub_test_child");
    o.arguments = QStringList{QStringLiteral("--data")} + extra;
    o.environment.insert(QStringLiteral("HUB_TEST_OUT"), out_);
    hub_ = std::make_unique<platform::windows::WindowHub>(o);
    listening_ = hub_->listen(&error_);
    MultipleWindowUtils::resetForTest();
    MultipleWindowUtils::setHubForTest(hub_.get());
  }
  ~WindowRecorder() {
    MultipleWindowUtils::resetForTest();
    hub_.reset();
  }
  bool listening() const { return listening_; }
  const QString& error() const { return error_; }

  // Waits until `n` windows have been welcomed; their initial data in the
  // order they were created ("class" included).
  QList<QJsonObject> windows(int n, int limitMs = 10000) {
    pumpUntil([&] { return read().size() >= n; }, limitMs);
    return read();
  }
  // What has arrived so far, without waiting.
  QList<QJsonObject> read() const {
    QList<QJsonObject> out;
    QFile f(out_);
    if (!f.open(QIODevice::ReadOnly))
      return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
      const int at = line.indexOf(" data=");
      if (line.startsWith("WELCOME ") && at > 0)
        out << QJsonDocument::fromJson(line.mid(at + 6)).object();
    }
    return out;
  }
  platform::windows::WindowHub& hub() { return *hub_; }
  // The windows that were asked to take the keyboard, in order.
  QList<std::int64_t> activated() const {
    QList<std::int64_t> out;
    QFile f(out_);
    if (!f.open(QIODevice::ReadOnly))
      return out;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("ACTIVATE "))
        out << line.mid(9).toLongLong();
    return out;
  }

 private:
  peers::TempDir dir_{"window-recorder"};
  QString out_;
  QString error_;
  std::unique_ptr<platform::windows::WindowHub> hub_;
  bool listening_ = false;
};

}  // namespace testing_support
