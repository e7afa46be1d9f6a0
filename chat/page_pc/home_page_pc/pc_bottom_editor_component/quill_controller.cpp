#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"

#include "widgets/image_utils.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

namespace {

enum QuillObjectProperty {
  kQuillKind = QTextFormat::UserProperty + 310,
  kQuillToken,
  kQuillSource,
  kQuillWidth,
  kQuillHeight,
  kQuillStyle,
};

constexpr int kQuillObjectType = QTextFormat::UserObject + 31;
// What an object without a known size takes on screen.
constexpr double kQuillPlaceholderSide = 24;

QImage quillLoad(const QString& source) {
  if (source.startsWith(QLatin1String("assets/")))
    return ImageUtils::loadAsset(source);
  return ImageUtils::loadFile(source);
}

}  // namespace

QSizeF EditorObjectRenderer::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
  const double w = format.doubleProperty(kQuillWidth);
  const double h = format.doubleProperty(kQuillHeight);
  if (w <= 0 || h <= 0)
    return {kQuillPlaceholderSide, kQuillPlaceholderSide};
  return {w, h};
}

void EditorObjectRenderer::drawObject(QPainter* painter,
                                      const QRectF& rect,
                                      QTextDocument*,
                                      int,
                                      const QTextFormat& format) {
  const QString source = format.stringProperty(kQuillSource);
  auto it = images_.find(source);
  if (it == images_.end())
    it = images_.insert(source, source.isEmpty() ? QImage() : quillLoad(source));
  if (it->isNull()) {
    painter->save();
    painter->setPen(QColor(0xC8, 0xC8, 0xC8));
    painter->setBrush(QColor(0xEE, 0xEE, 0xEE));
    painter->drawRoundedRect(rect.adjusted(1, 1, -1, -1), 3, 3);
    painter->restore();
    return;
  }
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(rect, *it);
  painter->restore();
}

QuillController::QuillController(QObject* parent)
    : QObject(parent), document_(new QTextDocument(this)), cursor_(document_) {
  document_->setDocumentMargin(4);
  document_->documentLayout()->registerHandler(kQuillObjectType,
                                               new EditorObjectRenderer(document_));
  connect(document_, &QTextDocument::contentsChanged, this, &QuillController::notify);
}

QuillController::~QuillController() = default;

int QuillController::objectType() {
  return kQuillObjectType;
}

QTextCharFormat QuillController::objectFormat(const EditorObject& o) {
  QTextCharFormat f;
  f.setObjectType(kQuillObjectType);
  f.setProperty(kQuillKind, static_cast<int>(o.kind));
  f.setProperty(kQuillToken, o.token);
  f.setProperty(kQuillSource, o.source);
  f.setProperty(kQuillWidth, o.width);
  f.setProperty(kQuillHeight, o.height);
  if (!o.style.isEmpty())
    f.setProperty(kQuillStyle, o.style);
  return f;
}

EditorObject QuillController::objectOf(const QTextCharFormat& f) {
  EditorObject o;
  o.kind = f.intProperty(kQuillKind) == static_cast<int>(EditorObjectKind::emoticon)
               ? EditorObjectKind::emoticon
               : EditorObjectKind::image;
  o.token = f.stringProperty(kQuillToken);
  o.source = f.stringProperty(kQuillSource);
  o.width = f.doubleProperty(kQuillWidth);
  o.height = f.doubleProperty(kQuillHeight);
  o.style = f.stringProperty(kQuillStyle);
  return o;
}

QString QuillController::plainText() const {
  QString raw = document_->toRawText();
  for (QChar& c : raw)
    if (c == QChar::ParagraphSeparator)
      c = QLatin1Char('\n');
  raw += QLatin1Char('\n');
  return raw;
}

int QuillController::plainLength() const {
  return document_->characterCount();
}

QTextCursor QuillController::selectionCursor() const {
  return view_ ? view_->textCursor() : cursor_;
}

int QuillController::baseOffset() const {
  return selectionCursor().anchor();
}

int QuillController::extentOffset() const {
  return selectionCursor().position();
}

void QuillController::notify() {
  if (editDepth_ > 0) {
    pending_ = true;
    return;
  }
  emit changed();
}

void QuillController::beginEdit() {
  if (editDepth_++ == 0) {
    editCursor_ = QTextCursor(document_);
    editCursor_.beginEditBlock();
  }
}

void QuillController::endEdit() {
  if (editDepth_ == 0 || --editDepth_ > 0)
    return;
  editCursor_.endEditBlock();
  if (pending_) {
    pending_ = false;
    emit changed();
  }
}

void QuillController::setDocumentCursor(const QTextCursor& c) {
  cursor_ = c;
  if (view_)
    view_->setTextCursor(c);
  notify();
}

void QuillController::setSelection(int base, int extent) {
  const int last = plainLength() - 1;
  QTextCursor c(document_);
  c.setPosition(std::clamp(base, 0, last));
  c.setPosition(std::clamp(extent, 0, last), QTextCursor::KeepAnchor);
  setDocumentCursor(c);
}

void QuillController::insertText(int offset, const QString& text) {
  replaceText(offset, offset, text);
}

void QuillController::replaceText(int start, int end, const QString& text) {
  const int last = plainLength() - 1;
  QTextCursor c(document_);
  c.setPosition(std::clamp(start, 0, last));
  c.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
  // Typed text never takes an object's format along.
  c.insertText(text, QTextCharFormat());
}

void QuillController::insertObject(int offset, const EditorObject& object) {
  QTextCursor c(document_);
  c.setPosition(std::clamp(offset, 0, plainLength() - 1));
  c.insertText(QString(QChar::ObjectReplacementCharacter), objectFormat(object));
}

bool QuillController::objectAt(int offset, EditorObject* out) const {
  if (offset < 0 || offset >= plainLength() - 1 ||
      document_->characterAt(offset) != QChar::ObjectReplacementCharacter)
    return false;
  QTextCursor c(document_);
  c.setPosition(offset);
  c.setPosition(offset + 1, QTextCursor::KeepAnchor);
  const QTextCharFormat f = c.charFormat();
  if (f.objectType() != kQuillObjectType)
    return false;
  if (out)
    *out = objectOf(f);
  return true;
}

void QuillController::clear() {
  document_->clear();
  setSelection(0, 0);
}

void QuillController::attachView(QTextEdit* view) {
  if (view_ == view)
    return;
  const QTextCursor keep = cursor_;
  view_ = view;
  if (!view)
    return;
  view->setDocument(document_);
  view->setTextCursor(keep);
  connect(view, &QTextEdit::cursorPositionChanged, this, [this] {
    if (view_)
      cursor_ = view_->textCursor();
    notify();
  });
  connect(view, &QObject::destroyed, this, [this] { view_ = nullptr; });
}

bool QuillController::composing() const {
  const QTextCursor c = selectionCursor();
  const QTextLayout* layout = c.block().layout();
  return layout && !layout->preeditAreaText().isEmpty();
}
