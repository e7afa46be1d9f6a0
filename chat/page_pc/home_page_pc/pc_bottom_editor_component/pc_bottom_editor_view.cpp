#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_view.h"

#include "generated/l10n.h"
#include "module/message_list/bubble_text_object.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"
#include "res/theme_manager.h"
#include "utils/chat_text_helper.h"
#include "utils/common_dialog.h"
#include "utils/log.h"
#include "views/painted_icons.h"
#include "widgets/load_image.h"
#include "widgets/richtextfield/custom_extend_text_selection_controls.h"

#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

using platform::pages::makeAction;
using ViewCreator = PcBottomEditorComponentActionCreator;
namespace VPBA = PcBottomEditorComponentAction;

namespace {

// A row of the @-member list: the member's 24 x 24 picture, then the name in
// one line at size 13; the highlighted row on the conversation list's
// selected background.
class AtMemberDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kPicture = 24;
  explicit AtMemberDelegate(QListWidget* list) : QStyledItemDelegate(list), list_(list) {
    // A picture that arrived is drawn at once.
    connect(&BubblePictures::instance(), &BubblePictures::loaded, list,
            [vp = list->viewport()] { vp->update(); });
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    QWidget* view = list_;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->fillRect(o.rect, i.row() == list_->currentRow() ? ZVColors::getConvListBgColorSelected(view)
                                                       : ZVColors::getConvListBgColor(view));
    const QRect pic(o.rect.left() + 10, o.rect.center().y() - kPicture / 2 + 1, kPicture, kPicture);
    p->drawImage(pic,
                 pictureOf(i.data(Qt::UserRole).toString(), i.data(Qt::UserRole + 1).toBool()));
    QFont f = o.font;
    f.setPixelSize(13);
    p->setFont(f);
    p->setPen(ZVColors::isDark(view) ? QColor(Qt::white) : QColor(0x21, 0x21, 0x21));
    const QRect text(pic.right() + 9, o.rect.top(), o.rect.right() - pic.right() - 15,
                     o.rect.height());
    p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(f).elidedText(i.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                           text.width()));
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {160, PcBottomEditorView::kAtRowHeight};
  }

 private:
  // The member's picture when loaded; the packaged one while it loads, when it
  // has none, and for everybody's row the group's.
  QImage pictureOf(const QString& source, bool all) const {
    const auto cut = [](const QImage& img) {
      return load_image::compose(img, QSize(kPicture, kPicture), BoxFit::cover, 4);
    };
    if (!all && (source.startsWith(QLatin1String("https://")) ||
                 source.startsWith(QLatin1String("http://")))) {
      const QImage loaded = BubblePictures::instance().image(source);
      if (!loaded.isNull())
        return cut(loaded);
    }
    const QImage asset = BubblePictures::instance().image(
        all ? QStringLiteral("assets/images/group_default.png")
            : QStringLiteral("assets/images/singleHeaderDefault.png"));
    return asset.isNull() ? painted_icons::avatarPlaceholder(kPicture, all, false).toImage()
                          : cut(asset);
  }
  QListWidget* list_;
};

// The editor's right-click menu: rows that act as soon as the pointer goes down.
class EditorMenu : public QWidget {
 public:
  struct Entry {
    QString label;
    std::function<void()> act;
  };
  EditorMenu(QWidget* parent, std::vector<Entry> entries, bool dark)
      : QWidget(parent, Qt::Popup), entries_(std::move(entries)), dark_(dark) {
    setObjectName(QStringLiteral("editorMenu"));
    setFixedSize(PcBottomEditorView::kMenuRowWidth,
                 PcBottomEditorView::kMenuRowHeight * static_cast<int>(entries_.size()));
    setAttribute(Qt::WA_DeleteOnClose);
  }
  const std::vector<Entry>& entries() const { return entries_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), dark_ ? QColor(0x2B, 0x2B, 0x2B) : Qt::white);
    QFont f = font();
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(dark_ ? Qt::white : Qt::black);
    for (std::size_t i = 0; i < entries_.size(); ++i)
      p.drawText(QRect(12, int(i) * PcBottomEditorView::kMenuRowHeight, width() - 12,
                       PcBottomEditorView::kMenuRowHeight),
                 Qt::AlignVCenter | Qt::AlignLeft, entries_[i].label);
  }
  void mousePressEvent(QMouseEvent* e) override {
    const int row = int(e->position().y()) / PcBottomEditorView::kMenuRowHeight;
    if (row >= 0 && row < int(entries_.size())) {
      auto act = entries_[std::size_t(row)].act;
      close();
      act();
    } else {
      close();
    }
  }

 private:
  std::vector<Entry> entries_;
  bool dark_;
};

}  // namespace

// ---- the editor ----

BottomEditorTextEdit::BottomEditorTextEdit(PcBottomEditorView* owner)
    : QTextEdit(owner), owner_(owner) {
  setObjectName(QStringLiteral("pcBottomEditorInput"));
  setFrameShape(QFrame::NoFrame);
  setAcceptRichText(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The text keeps off the composer's edges, in line with the tool row.
  setViewportMargins(10, 2, 10, 2);
}

std::shared_ptr<CustomExtendTextSelectionControls> BottomEditorTextEdit::controls() const {
  const auto& s = owner_->current();
  // Mounted: the composer's controller shows its document here.
  if (!s.quillController || s.quillController->view() != this)
    return nullptr;
  return s.customExtendTextSelectionControls;
}

void BottomEditorTextEdit::handlePaste() {
  if (auto c = controls())
    platform::async::spawn(c->handlePaste(this));
}

void BottomEditorTextEdit::handleUnicodeToImagePaste() {
  if (auto c = controls())
    platform::async::spawn(c->handleUnicodeToImagePaste());
}

void BottomEditorTextEdit::handleCopy() {
  if (auto c = controls())
    platform::async::spawn(c->handleCopy());
}

void BottomEditorTextEdit::handleCut() {
  if (auto c = controls())
    c->handleCut();
}

void BottomEditorTextEdit::hideSelectionMenu() {
  if (menu_)
    menu_->close();
}

void BottomEditorTextEdit::showMenuAt(const QPoint& anchor) {
  if (hasFocus()) {
    openMenu(anchor);
    return;
  }
  setFocus(Qt::PopupFocusReason);
  // The menu follows once the focus has been applied.
  QPointer<BottomEditorTextEdit> self(this);
  QTimer::singleShot(0, this, [self, anchor] {
    if (self)
      self->openMenu(anchor);
  });
}

void BottomEditorTextEdit::openMenu(const QPoint& anchor) {
  hideSelectionMenu();
  setFocus(Qt::PopupFocusReason);
  const S s = S::current();
  QPointer<BottomEditorTextEdit> self(this);
  const auto refocus = [self] {
    QTimer::singleShot(0, self, [self] {
      if (self)
        self->setFocus(Qt::OtherFocusReason);
    });
  };
  std::vector<EditorMenu::Entry> entries{{s.copy(),
                                          [self, refocus] {
                                            if (self)
                                              self->handleCopy();
                                            refocus();
                                          }},
                                         {s.cut(),
                                          [self, refocus] {
                                            if (self)
                                              self->handleCut();
                                            refocus();
                                          }},
                                         {s.paste(),
                                          [self, refocus] {
                                            if (self)
                                              self->handlePaste();
                                            refocus();
                                          }},
                                         {s.paste_unicode_to_image(),
                                          [self, refocus] {
                                            if (self)
                                              self->handleUnicodeToImagePaste();
                                            refocus();
                                          }},
                                         {s.select_all(), [self, refocus] {
                                            if (!self)
                                              return;
                                            if (auto c = self->owner_->current().quillController)
                                              c->setSelection(0, c->plainLength() - 1);
                                            refocus();
                                          }}};
  QWidget* top = window();
  auto* menu = new EditorMenu(top, std::move(entries), ZVColors::isDark(this));
  const QPoint inWindow = mapTo(top, anchor);
  const QPoint at = PcBottomEditorView::menuTopLeft(inWindow, top->height(),
                                                    static_cast<int>(menu->entries().size()));
  menu->move(top->mapToGlobal(at));
  menu_ = menu;
  menu->show();
}

void BottomEditorTextEdit::contextMenuEvent(QContextMenuEvent* e) {
  // The event comes through the text area, in its coordinates.
  showMenuAt(viewport()->mapTo(this, e->pos()));
}

void BottomEditorTextEdit::mouseDoubleClickEvent(QMouseEvent*) {
  if (auto c = owner_->current().quillController)
    c->setSelection(0, c->plainLength() - 1);
}

bool BottomEditorTextEdit::canInsertFromMimeData(const QMimeData* source) const {
  return source && source->hasText();
}

void BottomEditorTextEdit::insertFromMimeData(const QMimeData* source) {
  // Dropped text is literal text.
  if (source && source->hasText())
    insertPlainText(source->text());
}

void BottomEditorTextEdit::arrow(int d) {
  const PcBottomEditorComponentState& s = owner_->current();
  const auto c = s.quillController;
  if (!c)
    return;
  if (s.atList.empty() && QuillUtil::textfieldisEmpty(*c)) {
    owner_->dispatch(makeAction(
        ConversationListAction::onKeyboardEvent,
        d < 0 ? ConversationListKeyboardEvent::UP : ConversationListKeyboardEvent::DOWN));
    return;
  }
  if (s.atList.empty()) {
    QuillUtil::moveCursorToOffsetLine(d, *c);
    return;
  }
  const int last = static_cast<int>(s.atList.size()) - 1;
  int i = s.atListCurIndex + d;
  if (i > last)
    i = 0;
  if (i < 0)
    i = last;
  owner_->dispatch(ViewCreator::updateAtListIndex(i));
  owner_->dispatch(makeAction(VPBA::setAtListScrollOffset,
                              PcBottomEditorView::atListScrollFor(i, s.atListScrollOffset)));
}

void BottomEditorTextEdit::keyPressEvent(QKeyEvent* e) {
  const PcBottomEditorComponentState& s = owner_->current();
  const auto c = s.quillController;
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  const bool none = mods == Qt::NoModifier;
  const bool ctrl = mods == Qt::ControlModifier;
  const int key = e->key();
  const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (!c) {
    QTextEdit::keyPressEvent(e);
    return;
  }
  if (ctrl) {
    switch (key) {
      case Qt::Key_V:
        handlePaste();
        return;
      case Qt::Key_C:
        handleCopy();
        return;
      case Qt::Key_X:
        handleCut();
        return;
      case Qt::Key_A:
        c->setSelection(0, c->plainLength() - 1);
        return;
      case Qt::Key_Home:
        c->setCursor(0);
        return;
      case Qt::Key_End:
        c->setCursor(c->plainLength() - 1);
        return;
      default:
        break;
    }
  }
  if (none && key == Qt::Key_Left) {
    c->setCursor(std::max(c->baseOffset() - 1, 0));
    return;
  }
  if (none && key == Qt::Key_Right) {
    c->setCursor(std::min(c->baseOffset() + 1, c->plainLength() - 1));
    return;
  }
  if (isReturn && (none || ctrl)) {
    if (!s.atList.empty()) {
      if (ctrl) {
        owner_->submitContext();
      } else {
        ChooseMemberAction own(owner_);
        std::shared_ptr<ChooseMemberAction> around = ChooseMemberAction::overrideFor(this);
        ChooseMemberAction& act = around ? *around : own;
        if (around)
          around->callingAction = &own;
        act.invoke();
        const bool consumed = act.consumesKey();
        if (around)
          around->callingAction = nullptr;
        // Not consumed (an input-method composition under way): Return goes
        // on to the editor, which confirms the composition.
        if (!consumed)
          QTextEdit::keyPressEvent(e);
      }
      return;
    }
    const bool sends = s.sendMessageHotKey == 0 ? none : ctrl;
    if (sends) {
      owner_->submitContext();
      return;
    }
    if (s.sendMessageHotKey == 0 && ctrl) {
      setFocus();
      QuillUtil::insertReturnStringAtSelection(*c);
      return;
    }
    QTextEdit::keyPressEvent(e);
    return;
  }
  if (none && (key == Qt::Key_Up || key == Qt::Key_Down)) {
    arrow(key == Qt::Key_Up ? -1 : 1);
    return;
  }
  if (none && key == Qt::Key_Escape) {
    if (!s.atList.empty())
      owner_->dispatch(ViewCreator::stopAtListTimer());
    else
      hideSelectionMenu();
    return;
  }
  QTextEdit::keyPressEvent(e);
}

// ---- the pick key's action ----

namespace {
std::map<const QObject*, std::shared_ptr<ChooseMemberAction>>& pbvOverrides() {
  static std::map<const QObject*, std::shared_ptr<ChooseMemberAction>> m;
  return m;
}
}  // namespace

void ChooseMemberAction::invoke() {
  if (!view_)
    return;
  const PcBottomEditorComponentState& s = view_->current();
  if (s.quillController && s.quillController->composing()) {
    answer_ = false;
    return;
  }
  view_->dispatch(ViewCreator::chooseAtListMemberByIndex(s.atListCurIndex));
}

bool ChooseMemberAction::consumesKey() {
  if (answer_) {
    const bool a = *answer_;
    answer_.reset();
    return a;
  }
  if (callingAction && callingAction != this)
    return callingAction->consumesKey();
  return true;
}

void ChooseMemberAction::setOverride(QWidget* around, std::shared_ptr<ChooseMemberAction> action) {
  if (!around)
    return;
  if (!action) {
    pbvOverrides().erase(around);
    return;
  }
  if (pbvOverrides().count(around) == 0)
    QObject::connect(around, &QObject::destroyed, [around] { pbvOverrides().erase(around); });
  pbvOverrides()[around] = std::move(action);
}

std::shared_ptr<ChooseMemberAction> ChooseMemberAction::overrideFor(const QWidget* editor) {
  for (const QWidget* w = editor ? editor->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto it = pbvOverrides().find(w); it != pbvOverrides().end())
      return it->second;
  return nullptr;
}

// ---- the view ----

QPoint PcBottomEditorView::menuTopLeft(QPoint anchor, int windowHeight, int entries) {
  const int left = anchor.x() + 10;
  int top = anchor.y() - kMenuRowHeight * (entries - 4);
  if (top + kMenuRowHeight * entries > windowHeight - 5)
    top = windowHeight - kMenuRowHeight * entries - 5;
  return {left, top};
}

double PcBottomEditorView::atListScrollFor(int i, double o) {
  if ((i + 1) * kAtRowHeight > o + 180)
    return (i - 4.5) * kAtRowHeight;
  if ((i + 1) * kAtRowHeight < o + 40)
    return double(i) * kAtRowHeight;
  return o;
}

void PcBottomEditorView::build() {
  setObjectName(QStringLiteral("pcBottomEditor"));
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (QWidget* bar = slot("utilsBarComponent"))
    column->addWidget(bar);
  quoteBar_ = new QWidget(this);
  quoteBar_->setObjectName(QStringLiteral("quoteBar"));
  auto* qrow = new QHBoxLayout(quoteBar_);
  qrow->setContentsMargins(12, 6, 12, 0);
  quoteText_ = new QLabel(quoteBar_);
  quoteText_->setObjectName(QStringLiteral("quoteText"));
  quoteText_->setMaximumWidth(330);
  quoteText_->setWordWrap(false);
  quoteText_->setStyleSheet(QStringLiteral(
      "background:#F0F0F0;color:#666666;border-radius:4px;padding:4px 8px;font-size:12px"));
  auto* close = new QPushButton(QStringLiteral("✕"), quoteBar_);
  close->setObjectName(QStringLiteral("quoteClose"));
  close->setFixedSize(16, 16);
  close->setStyleSheet(
      QStringLiteral("background:#BDBDBD;color:white;border-radius:8px;font-size:9px;border:none"));
  connect(close, &QPushButton::clicked, this, [this] {
    dispatch(ViewCreator::updateRefContent(QString()));
    dispatch(ViewCreator::updateRefShowContent(QString()));
  });
  qrow->addWidget(quoteText_);
  qrow->addWidget(close, 0, Qt::AlignVCenter);
  qrow->addStretch();
  column->addWidget(quoteBar_);
  editor_ = new BottomEditorTextEdit(this);
  column->addWidget(editor_, 1);
  sendStrip_ = new QWidget(this);
  sendStrip_->setFixedHeight(48);
  auto* srow = new QHBoxLayout(sendStrip_);
  srow->setContentsMargins(0, 0, 16, 8);
  srow->addStretch();
  sendButton_ = new QPushButton(S::current().send_message(), sendStrip_);
  sendButton_->setObjectName(QStringLiteral("sendButton"));
  srow->addWidget(sendButton_);
  connect(sendButton_, &QPushButton::clicked, this, [this] { submitContext(); });
  column->addWidget(sendStrip_);
}

void PcBottomEditorView::render(const PcBottomEditorComponentState& s) {
  state_ = s;
  if (s.quillController.get() != attached_) {
    attached_ = s.quillController.get();
    if (attached_)
      attached_->attachView(editor_);
  }
  if (s.customExtendTextSelectionControls) {
    QPointer<BottomEditorTextEdit> editor(editor_);
    s.customExtendTextSelectionControls->hideToolbar = [editor] {
      if (editor)
        editor->hideSelectionMenu();
    };
  }
  const bool dark = ZVColors::isDark(this);
  QFont f = editor_->font();
  f.setPixelSize(14);
  editor_->setFont(f);
  QPalette ep = editor_->palette();
  ep.setColor(QPalette::Text, dark ? Qt::white : Qt::black);
  ep.setColor(QPalette::Base, ThemeExtension::backgroundColor(this));
  editor_->setPalette(ep);
  quoteBar_->setVisible(!s.refShowContent.isEmpty());
  quoteText_->setText(quoteText_->fontMetrics().elidedText(s.refShowContent, Qt::ElideRight, 310));
  sendStrip_->setVisible(s.isShowSendButton);
  const bool empty =
      !s.quillController || QuillUtil::getExclueEndReturnString(*s.quillController).isEmpty();
  const QColor label = empty ? QColor(0x61, 0x61, 0x61) : ZVColors::getPrimaryColor(dark);
  sendButton_->setStyleSheet(
      QStringLiteral("QPushButton{font-size:16px;border:none;background:white;color:%1}")
          .arg(label.name()));
  placeAtList();
}

void PcBottomEditorView::placeAtList() {
  if (state_.atList.empty()) {
    if (atList_)
      atList_->hide();
    return;
  }
  QWidget* top = window();
  if (!atList_) {
    // A rounded box with a small shadow, its scroll bar always shown.
    atList_ = new QListWidget(top);
    atList_->setObjectName(QStringLiteral("atMemberList"));
    atList_->setItemDelegate(new AtMemberDelegate(atList_));
    atList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    atList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    atList_->setFrameShape(QFrame::NoFrame);
    atList_->setStyleSheet(QStringLiteral("QListWidget#atMemberList{border-radius:6px;}"));
    auto* shadow = new QGraphicsDropShadowEffect(atList_);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 50));
    atList_->setGraphicsEffect(shadow);
    connect(atList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
      dispatch(ViewCreator::chooseAtListMemberByIndex(atList_->row(item)));
    });
  }
  atList_->clear();
  for (const GroupMember& m : state_.atList) {
    const QString name = QString::fromStdString(m.name.value_or(m.memberId.value_or("")));
    const bool all = m.memberId.value_or("") == "all";
    auto* item = new QListWidgetItem(
        all && name == QLatin1String("all") ? QStringLiteral("全体成员") : name);
    item->setData(Qt::UserRole, QString::fromStdString(m.headsrc.value_or("")));
    item->setData(Qt::UserRole + 1, all);
    item->setSizeHint(QSize(160, kAtRowHeight));
    atList_->addItem(item);
  }
  atList_->setCurrentRow(state_.atListCurIndex);
  positionAtList();
  atList_->verticalScrollBar()->setValue(int(state_.atListScrollOffset));
  atList_->show();
  atList_->raise();
}

void PcBottomEditorView::positionAtList() {
  if (!atList_ || state_.atList.empty())
    return;
  const int h = std::min(220, kAtRowHeight * static_cast<int>(state_.atList.size()));
  const QPoint at = mapTo(window(), QPoint(12, 0));
  atList_->setGeometry(at.x(), std::max(0, at.y() - h), 160, h);
}

void PcBottomEditorView::paintEvent(QPaintEvent* e) {
  View::paintEvent(e);
  // The line between the message list and the composer.
  QPainter p(this);
  p.setPen(ZVColors::isDark(this) ? QColor(0x33, 0x33, 0x33) : QColor(0xE5, 0xE5, 0xE5));
  p.drawLine(0, 0, width(), 0);
}

void PcBottomEditorView::resizeEvent(QResizeEvent* e) {
  View::resizeEvent(e);
  // The list stays on the composer's top edge when the layout moves it.
  positionAtList();
}

void PcBottomEditorView::moveEvent(QMoveEvent* e) {
  View::moveEvent(e);
  positionAtList();
}

void PcBottomEditorView::submitContext() {
  const auto c = state_.quillController;
  Log::d(QStringLiteral("submitContext  = ") +
         (editor_->hasFocus() ? QStringLiteral("true") : QStringLiteral("false")));
  if (!c)
    return;
  if (QuillUtil::textfieldisEmpty(*c)) {
    c->clear();
    return;
  }
  QString text = QuillUtil::getSendText(*c);
  text.chop(1);  // the document's own final line break
  if (text.size() > kMaxSendText) {
    showTooLong(text);
    return;
  }
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    c->clear();
    return;
  }
  dispatch(ViewCreator::onSubmitted(trimmed));
  c->clear();
  editor_->setFocus();
}

void PcBottomEditorView::showTooLong(const QString& text) {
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
  connect(cancel, &QPushButton::clicked, dialog, close);
  QPointer<PcBottomEditorView> self(this);
  connect(ok, &QPushButton::clicked, dialog, [self, text, close] {
    if (self) {
      self->dispatch(ViewCreator::textToFileSend(text));
      if (auto c = self->state_.quillController)
        c->clear();
    }
    close();
  });
  platform::async::spawn(showAppDialog(&platform::navigator::rootNavigator(), dialog));
}
