#include "widgets/richtextfield/custom_extend_text_selection_controls.h"

#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"
#include "utils/chat_text_helper.h"
#include "utils/klipset.h"
#include "utils/log.h"
#include "widgets/richtextfield/custom_text_selection_controls.h"

#include "platform/async/spawn.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTextEdit>

#include <exception>

namespace {

// The clipboard's entries; a plug-in that is missing or fails offers none.
QCoro::Task<QVariantList> cetscEntries(bool asImage) {
  try {
    QCoro::Task<std::optional<QVariantList>> read = Klipset::getData(asImage);
    std::optional<QVariantList> entries = co_await std::move(read);
    co_return entries.value_or(QVariantList());
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("clipboard entries not available: ") + QString::fromUtf8(e.what()));
  }
  co_return QVariantList();
}

}  // namespace

QString CustomExtendTextSelectionControls::selectionMarkup() const {
  const auto c = quillController.lock();
  if (!c || c->collapsed() || c->baseOffset() < 0 || c->extentOffset() < 0)
    return QString();
  return ChatTextHelper::textToHtml(QuillUtil::getSelectionText(*c));
}

QCoro::Task<void> CustomExtendTextSelectionControls::handleCopy() {
  const QString markup = selectionMarkup();
  if (markup.isEmpty())
    co_return;
  QCoro::Task<bool> write = CustomTextSelectionControls::copyAndCutToClipboard(markup);
  co_await std::move(write);
}

void CustomExtendTextSelectionControls::handleCut() {
  const auto c = quillController.lock();
  if (!c || c->collapsed() || c->baseOffset() < 0 || c->extentOffset() < 0)
    return;
  platform::async::spawn(handleCopy());
  const int lo = std::min(c->baseOffset(), c->extentOffset());
  const int hi = std::max(c->baseOffset(), c->extentOffset());
  c->replaceText(lo, hi, QString());
  c->setCursor(lo);
}

QCoro::Task<void> CustomExtendTextSelectionControls::handlePaste(QTextEdit* editor) {
  const auto self = shared_from_this();
  QPointer<QTextEdit> target(editor);
  QCoro::Task<QVariantList> read = cetscEntries(false);
  const QVariantList entries = co_await std::move(read);
  if (!entries.isEmpty()) {
    if (self->imagePasteCallback)
      self->imagePasteCallback(entries, false);
    co_return;
  }
  if (const QClipboard* cb = QGuiApplication::clipboard(); cb && target)
    target->insertPlainText(cb->text());
}

QCoro::Task<void> CustomExtendTextSelectionControls::handleUnicodeToImagePaste() {
  const auto self = shared_from_this();
  QCoro::Task<QVariantList> read = cetscEntries(true);
  const QVariantList entries = co_await std::move(read);
  if (entries.isEmpty())
    co_return;
  if (self->imagePasteCallback)
    self->imagePasteCallback(entries, true);
  if (self->hideToolbar)
    self->hideToolbar();
}
