#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_effects.h"

#include "cache/cache_data.h"
#include "generated/l10n.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"
#include "tools/file_util.h"
#include "utils/common_dialog.h"
#include "utils/log.h"
#include "utils/rich_editor_markers.h"
#include "utils/toast_utils.h"

#include "platform/navigator/navigator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPushButton>

using platform::pages::Action;

Action PcBottomEditorComponentActionCreator::sendFileAt(const QString& path) {
  QFile f(path);
  QByteArray bytes;
  if (f.open(QIODevice::ReadOnly))
    bytes = f.readAll();
  return sendFile(
      {{QStringLiteral("fileSize"), FileUtil::getFormatFileSize(QFileInfo(path).size())},
       {QStringLiteral("filePath"), path},
       {QStringLiteral("fileName"), path.section(QLatin1Char('/'), -1)},
       {QStringLiteral("fileMd5"), FileUtil::fileToMd5(path, bytes)}});
}
using PasteState = PcBottomEditorComponentState;
using PasteCtx = PcBottomEditorContext;
namespace PPBA = PcBottomEditorComponentAction;

namespace {

// The image token of a pasted picture file; empty when it does not decode.
QString pasteImageToken(const QString& path) {
  QImageReader reader(path);
  const QImage first = reader.read();
  if (first.isNull())
    return QString();
  const QString key = QuillUtil::imageKey(path, first.width(), first.height());
  CacheData::pasteImageCache[key] = path;
  Log::f(QStringLiteral("剪切板 缓存图片key:") + key + QStringLiteral("  ,filePath:") + path);
  return QChar(RichEditorMarkers::imageStartFlag) + key + QChar(RichEditorMarkers::imageEndFlag);
}

void pasteSendFile(const PasteCtx& ctx, const QString& path) {
  ctx.dispatch(PcBottomEditorComponentActionCreator::sendFileAt(path));
}

// A picture adds its token; any other file is sent at once.
void pasteFile(const PasteCtx& ctx, const QString& path, QString& buffer) {
  if (FileUtil::contentTypeForFile(path).isEmpty()) {
    pasteSendFile(ctx, path);
    return;
  }
  buffer += pasteImageToken(path);
}

void pasteTooLong(const PasteCtx& ctx, const QString& text) {
  if (!platform::navigator::hasRootNavigator())
    return;
  auto* cancel = new QPushButton(S::current().common_cancel());
  auto* ok = new QPushButton(S::current().common_ok());
  QWidget* dialog = CommonDialog::showCommonDialog(
      QStringLiteral("提示"), QStringLiteral("输入的文本过长，将转化为文件发送!"), {cancel, ok});
  dialog->setObjectName(QStringLiteral("tooLongDialog"));
  const auto close = [] {
    auto& nav = platform::navigator::rootNavigator();
    if (nav.canPop())
      nav.pop();
  };
  QObject::connect(cancel, &QPushButton::clicked, dialog, close);
  QObject::connect(ok, &QPushButton::clicked, dialog, [ctx, text, close] {
    ctx.dispatch(PcBottomEditorComponentActionCreator::textToFileSend(text));
    close();
  });
  platform::async::spawn(showAppDialog(&platform::navigator::rootNavigator(), dialog));
}

}  // namespace

namespace PcBottomEditorPaste {

// The longest text inserted as text; a longer one is offered as a file.
constexpr qsizetype kMaxPasteText = 15360;

void paste(const PasteCtx& ctx, const QVariantList& entries) {
  QString buffer;
  for (const QVariant& v : entries) {
    const QVariantMap e = v.toMap();
    const QString type = e.value(QStringLiteral("type")).toString();
    const QString value = e.value(QStringLiteral("value")).toString();
    if (type.isEmpty() || value.isEmpty())
      continue;
    if (type == QLatin1String("filePath")) {
      const QString path = QString(value).remove(QStringLiteral("file://"));
      const QFileInfo info(path);
      if (info.isDir()) {
        ToastUtils::show(QStringLiteral("不支持复制文件夹"), 2000);
        continue;
      }
      if (!info.isFile())
        continue;
      pasteFile(ctx, path, buffer);
    } else if (type == QLatin1String("image")) {
      QString path = value;
      if (!QFileInfo(value).isFile()) {
        const QByteArray data = QByteArray::fromBase64(value.toLatin1());
        path = FileUtil::getTempImageFilePath() + QLatin1Char('/') +
               QString::fromLatin1(
                   QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Md5).toHex()) +
               QStringLiteral(".jpg");
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(data) != data.size()) {
          Log::w(QStringLiteral("剪切板图片写入失败 ") + path);
          continue;
        }
        out.flush();
      }
      pasteFile(ctx, path, buffer);
    } else if (type == QLatin1String("text") || type == QLatin1String("unicode_text")) {
      if (value.size() > kMaxPasteText) {
        pasteTooLong(ctx, value);
        continue;
      }
      QString t = value;
      t.replace(QStringLiteral("\r\n\r\n"), QStringLiteral("\n"));
      t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      t.remove(QLatin1Char('\r'));
      // Emoticon tokens in it become emoticons; picture tokens only name
      // pictures pasted before (never a file by its path).
      buffer += t;
    }
  }
  if (auto c = ctx.state().quillController)
    QuillUtil::insertContent(*c, buffer);
}

}  // namespace PcBottomEditorPaste

void PcBottomEditorEffects::addPasteEffects(platform::pages::EffectTable<PasteState>& effects) {
  effects.on(PPBA::onPasteImageFromClipboard, [](const Action& a, const PasteCtx& ctx) {
    PcBottomEditorPaste::paste(ctx, a.as<QVariantList>());
  });
}
