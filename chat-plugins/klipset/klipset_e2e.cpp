// The clipboard plug-in against another clipboard owner on a real X server:
// xclip offers what a file manager, an image viewer or an editor would, and
// reads back what the plug-in wrote.
#include <gtest/gtest.h>

#include "platform/channel/channel.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include <memory>

extern "C" void zorvi_plugin_register(platform::channel::Registrar* registrar);

namespace {

using platform::channel::MethodChannel;
using platform::channel::MissingPluginError;

bool klipPumpUntil(const std::function<bool()>& done, int limitMs = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

QImage klipSampleImage() {
  QImage image(5, 3, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb(40 * x, 80 * y, 200));
  return image;
}

QByteArray klipEncode(const QImage& image, const char* format) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return out;
}

class KlipsetE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance())
      return;
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "klipset-e2e";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }

  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    ASSERT_TRUE(dir_.isValid());
    zorvi_plugin_register(&registrar_);
  }

  void TearDown() override {
    if (owner_) {
      owner_->kill();
      owner_->waitForFinished(5000);
    }
  }

  // The answer, or the call's error rethrown (caught inside the task, so the
  // waiting loop always ends).
  QVariant call(const QString& method, const QVariant& args = {}) {
    std::exception_ptr error;
    auto wrap = [](MethodChannel ch, QString m, QVariant a,
                   std::exception_ptr* e) -> QCoro::Task<QVariant> {
      try {
        co_return co_await ch.invokeMethod(m, a);
      } catch (...) {
        *e = std::current_exception();
      }
      co_return QVariant();
    };
    QVariant answer = QCoro::waitFor(wrap(channel_, method, args, &error));
    if (error)
      std::rethrow_exception(error);
    return answer;
  }

  // Another program takes the clipboard with `bytes` as the target `type`.
  void offer(const QByteArray& type, const QByteArray& bytes) {
    if (owner_) {
      owner_->kill();
      owner_->waitForFinished(5000);
    }
    const QString file = dir_.filePath("offer.bin");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    owner_ = std::make_unique<QProcess>();
    owner_->setProcessChannelMode(QProcess::MergedChannels);
    owner_->start("xclip", {"-verbose", "-selection", "clipboard", "-t", QString::fromLatin1(type),
                            "-i", file});
    QByteArray said;
    // xclip owns the selection once it waits for requests.
    ASSERT_TRUE(klipPumpUntil([&] {
      said += owner_->readAll();
      return said.contains("Waiting for selection requests");
    })) << said.toStdString();
  }

  // What xclip reads from the clipboard as `type` (empty when nothing is offered).
  QByteArray readBack(const QString& type) {
    QProcess reader;
    reader.start("xclip", {"-o", "-selection", "clipboard", "-t", type});
    // The plug-in's process answers the request: keep its loop running.
    EXPECT_TRUE(klipPumpUntil([&] { return reader.state() == QProcess::NotRunning; }));
    return reader.readAllStandardOutput();
  }

  static QVariantMap text(const QString& value) {
    return {{"type", QStringLiteral("text")}, {"value", value}};
  }
  static QVariantMap image(const QString& value) {
    return {{"type", QStringLiteral("image")}, {"value", value}};
  }

  QTemporaryDir dir_;
  platform::channel::Messenger messenger_;
  platform::channel::Registrar registrar_{messenger_};
  MethodChannel channel_{messenger_, QStringLiteral("klipset")};
  std::unique_ptr<QProcess> owner_;
};

TEST_F(KlipsetE2e, ReadsOneEntryFromAnotherOwnersOffer) {
  const QImage sample = klipSampleImage();
  const QByteArray png = klipEncode(sample, "PNG");
  struct Case {
    const char* name;
    QByteArray type;
    QByteArray bytes;
    bool hasData;
    QString entryType;
  };
  const Case cases[] = {
      // Three files copied in a file manager: only the first, its escapes decoded.
      {"three files", "text/uri-list",
       "file:///tmp/first%20one.txt\r\nfile:///tmp/second.txt\r\nfile:///tmp/third.txt\r\n", true,
       "filePath"},
      {"remote link then file", "text/uri-list", "https://example.org/a\r\nfile:///tmp/b.txt\r\n",
       true, "filePath"},
      {"png", "image/png", png, true, "image"},
      {"bmp", "image/bmp", klipEncode(sample, "BMP"), true, "image"},
      {"text alone", "UTF8_STRING", "hello 你好", false, "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.type, c.bytes);
    EXPECT_EQ(call("Klipset.hasData").toBool(), c.hasData);
    const QVariantList entries = call("Klipset.getData").toList();
    ASSERT_EQ(entries.size(), 1);
    const QVariantMap entry = entries[0].toMap();
    EXPECT_EQ(entry.value("type").toString(), c.entryType);
    const QString value = entry.value("value").toString();
    if (c.entryType == "filePath") {
      EXPECT_EQ(value, c.type == "text/uri-list" && c.bytes.startsWith("file:///tmp/first")
                           ? QString("/tmp/first one.txt")
                           : QString("/tmp/b.txt"));
    } else if (c.entryType == "text") {
      EXPECT_EQ(value, QString::fromUtf8(c.bytes));
    } else if (c.type == "image/png") {
      // Passed on byte for byte.
      EXPECT_EQ(QByteArray::fromBase64(value.toLatin1()), png);
    } else {
      const QByteArray converted = QByteArray::fromBase64(value.toLatin1());
      EXPECT_TRUE(converted.startsWith("\x89PNG\r\n")) << "not converted to PNG";
      EXPECT_EQ(QImage::fromData(converted).convertToFormat(QImage::Format_RGB32), sample);
    }
  }
}

TEST_F(KlipsetE2e, UnreadableImageGivesAnEntryWithoutValue) {
  offer("image/bmp", "BM but not a bitmap");
  const QVariantList entries = call("Klipset.getData").toList();
  ASSERT_EQ(entries.size(), 1);
  const QVariantMap entry = entries[0].toMap();
  EXPECT_EQ(entry.value("type").toString(), "image");
  EXPECT_FALSE(entry.contains("value"));
}

TEST_F(KlipsetE2e, WritesOneOfferThatOthersReadInBothFormats) {
  const QImage sample = klipSampleImage();
  const QString png64 = QString::fromLatin1(klipEncode(sample, "PNG").toBase64());
  const QString bmp64 = QString::fromLatin1(klipEncode(sample, "BMP").toBase64());
  QImage other(2, 2, QImage::Format_RGB32);
  other.fill(Qt::red);
  const QString other64 = QString::fromLatin1(klipEncode(other, "PNG").toBase64());

  call("Klipset.setData",
       QVariantList{text("first line "), QVariantMap{{"type", "sticker"}, {"value", "x"}},
                    image(bmp64), text("second"), image(other64)});
  EXPECT_EQ(readBack("UTF8_STRING"), QByteArray("first line second"));
  // The first readable image, whatever its format was.
  const QImage back = QImage::fromData(readBack("image/png"));
  EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), sample);

  // New content replaces the old as a whole.
  call("Klipset.setData", QVariantList{image(png64)});
  EXPECT_TRUE(readBack("UTF8_STRING").isEmpty());
  EXPECT_EQ(QImage::fromData(readBack("image/png")).convertToFormat(QImage::Format_RGB32), sample);
  EXPECT_TRUE(call("Klipset.hasData").toBool());
}

TEST_F(KlipsetE2e, SetDataSkipsMalformedEntriesAndStopsAtAnEmptyOne) {
  struct Case {
    const char* name;
    QVariant arguments;
    QByteArray text;  // what others read as text afterwards; empty: nothing offered
  };
  const QString notAnImage = QString::fromLatin1(QByteArray("plain words").toBase64());
  const Case cases[] = {
      {"empty type ends the walk",
       QVariantList{text("a"), QVariantMap{{"type", ""}, {"value", "b"}}, text("c")}, "a"},
      {"missing value ends the walk",
       QVariantList{text("a"), QVariantMap{{"type", "text"}}, text("c")}, "a"},
      // The pieces of one text, nothing put between them.
      {"texts in order", QVariantList{text("one "), text("https://h/x"), text("\n😀")},
       "one https://h/x\n😀"},
      {"not an entry, a number value",
       QVariantList{QString("loose"), QVariantMap{{"type", "text"}, {"value", 7}}, text("kept")},
       "kept"},
      {"bad Base64 and no image",
       QVariantList{image("not base64!"), image("aGVs\nbG8="), image(notAnImage), text("t")}, "t"},
      {"empty list clears", QVariantList{}, ""},
      {"no arguments clear", QVariant(), ""},
      {"a map instead of a list clears", QVariantMap{{"type", "text"}, {"value", "x"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    call("Klipset.setData", QVariantList{text("before")});
    ASSERT_EQ(readBack("UTF8_STRING"), QByteArray("before"));
    call("Klipset.setData", c.arguments);
    EXPECT_EQ(readBack("UTF8_STRING"), c.text);
    EXPECT_TRUE(readBack("image/png").isEmpty());
  }
  // Nothing offered at all.
  EXPECT_FALSE(call("Klipset.hasData").toBool());
  EXPECT_TRUE(call("Klipset.getData").toList().isEmpty());
}

TEST_F(KlipsetE2e, AnswersItsOtherMethods) {
  EXPECT_TRUE(call("getPlatformVersion").toString().startsWith("Linux "));
  EXPECT_GT(call("getPlatformVersion").toString().size(), 6);
  for (const char* method : {"Klipset.clear", "klipset.getData", "getplatformversion"}) {
    SCOPED_TRACE(method);
    try {
      call(method);
      ADD_FAILURE() << "answered";
    } catch (const MissingPluginError& e) {
      EXPECT_EQ(e.reason, MissingPluginError::Reason::NotImplemented);
    }
  }
}

}  // namespace
