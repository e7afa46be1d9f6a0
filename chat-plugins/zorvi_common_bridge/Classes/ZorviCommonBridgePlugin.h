// The native bridge plug-in: the channel "com.mbelmo.vantleZorvi/common_bridge"
// with the desktop services App cannot reach itself (main window size and
// frame, screens and pointer, file digest, revealing a file, attention, the
// status item, the launcher badge at quit, starting the casting program and a
// second client).
//
// All of its state is process-wide and it acts only on the first registration
// of the process: here every window is a process, and a window started by the
// window hub counts as a later registration, so only the main window answers.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace platform::channel {
class Registrar;
}

class ZorviCommonBridgePlugin {
 public:
  static void registerWith(platform::channel::Registrar* registrar);

  // The lower-case hex MD5 of the file, read 1 MiB at a time; none when it
  // cannot be opened.
  static std::optional<QString> md5File(const QString& path);
  // The index of the screen that holds the pointer, -1 when none does.
  // `desktops[i]` numbers screen i's desktop (one per X screen); with
  // `pointerDesktop` at or above 0 only that desktop's screens count.
  static int screenIndexAt(QPoint pointer,
                           const QList<QRect>& screens,
                           const QList<int>& desktops,
                           int pointerDesktop);
  // The pointer in the desktop's lower-left-origin form: y flipped about the
  // bottom edge of the screen at the origin (else of the screen under the
  // pointer, else of the first).
  static QPointF lowerLeftOrigin(QPointF pointer, const QList<QRectF>& screens);
  // The seconds since 1970 as the shortest decimal text that reads back the same.
  static QString shortestSeconds(double seconds);

  // Where the plug-in's own files are ("image/StatusIcon@2x.png"):
  // $ZORVI_BRIDGE_RESOURCES, else the folder "zorvi_common_bridge" beside the library.
  static QString resourceDir();
  // The casting program: $ZORVI_CASTING_PROGRAM, else "Lumora" beside the client.
  static QString castingProgram();
  // The client's own program: "zorvi" in $ZORVI_PROGRAM_DIR, else beside this process's program.
  static QString clientProgram();
  // The settings file that keeps the main window's frame.
  static QString frameSettingsPath();
};
