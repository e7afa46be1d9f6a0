#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"

#include "main/window_host.h"
#include "manager/draft_storage_manager.h"
#include "manager/im_database_manager.h"
#include "manager/vantle_klipset.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "page/conversation_page/bottom_editor_component/emotion_manager_component/emotion_manager_component.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_effects.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_view.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"
#include "provider/dialogue_provider.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "widgets/richtextfield/custom_extend_text_selection_controls.h"

#include "platform/async/clock.h"
#include "platform/channel/channel.h"

#include <QDateTime>

#include <QTextEdit>
#include <exception>

#include <nlohmann/json.hpp>

using platform::pages::Action;
using platform::pages::makeAction;
using PbeState = PcBottomEditorComponentState;
using PbeCtx = PcBottomEditorContext;
using PbeCreator = PcBottomEditorComponentActionCreator;
namespace PBA = PcBottomEditorComponentAction;

// ---- action creators ----

Action PbeCreator::updateConversation(std::shared_ptr<Conversation> c) {
  return makeAction(PBA::updateConversation, std::move(c));
}
Action PbeCreator::setConversation(std::shared_ptr<Conversation> c) {
  return makeAction(PBA::setConversation, std::move(c));
}
Action PbeCreator::applyDraftContent() {
  return makeAction(PBA::applyDraftContent);
}
Action PbeCreator::updateLastContent(const QString& t) {
  return makeAction(PBA::updateLastContent, t);
}
Action PbeCreator::updateRefContent(const QString& t) {
  return makeAction(PBA::updateRefContent, t);
}
Action PbeCreator::updateRefShowContent(const QString& t) {
  return makeAction(PBA::updateRefShowContent, t);
}
Action PbeCreator::setShowSendButton(bool show) {
  return makeAction(PBA::setShowSendButton, show);
}
Action PbeCreator::setSendMessageHotkey(int key) {
  return makeAction(PBA::setSendMessageHotkey, key);
}
Action PbeCreator::onSubmitted(const QString& text) {
  return makeAction(PBA::onSubmitted, QVariantMap{{QStringLiteral("textString"), text}});
}
Action PbeCreator::textToFileSend(const QString& text) {
  return makeAction(PBA::textToFileSend, text);
}
Action PbeCreator::sendSourceCode(const QString& text) {
  return makeAction(PBA::sendSourceCode, text);
}
Action PbeCreator::onEmoticonClick(const EmotionTap& tap) {
  return makeAction(PBA::onEmoticonClick, tap);
}
Action PbeCreator::onPasteImageFromClipboard(const QVariantList& entries) {
  return makeAction(PBA::onPasteImageFromClipboard, entries);
}
Action PbeCreator::sendFile(const QVariantMap& file) {
  return makeAction(PBA::sendFile, file);
}
Action PbeCreator::resendFile(const QVariantMap& fileParam, const QString& msgId) {
  return makeAction(PBA::resendFile, QVariantMap{{QStringLiteral("fileParam"), fileParam},
                                                 {QStringLiteral("msgId"), msgId}});
}
Action PbeCreator::startAtListTimer(int offset) {
  return makeAction(PBA::startAtListTimer, offset);
}
Action PbeCreator::stopAtListTimer() {
  return makeAction(PBA::stopAtListTimer);
}
Action PbeCreator::showAndUpdateAtList(std::vector<GroupMember> members) {
  return makeAction(PBA::showAndUpdateAtList, std::move(members));
}
Action PbeCreator::updateAtListIndex(int index) {
  return makeAction(PBA::updateAtListIndex, index);
}
Action PbeCreator::chooseAtListMemberByIndex(int index) {
  return makeAction(PBA::chooseAtListMemberByIndex, index);
}
Action PbeCreator::setGroupMembers(std::shared_ptr<const std::vector<GroupMember>> members) {
  return makeAction(PBA::setGroupMembers, std::move(members));
}

namespace {

// The settings panel's two actions, by the names it dispatches them under.
constexpr const char* kPbeSettingHotkey = "SettingComponentAction.setSendMessageHotkey";
constexpr const char* kPbeSettingSendButton = "SettingComponentAction.setShowSendButton";

const char* const kPbeEvents[] = {"long_press_at", "quote_message", "copy_image_to_editor",
                                  "send_text_with_file", "group_members_id_update"};

// The mention handler's way into the editor.
class PbeAtText final : public AtManager::TextController {
 public:
  std::weak_ptr<QuillController> controller;
  void replace(int start, int end, const QString& text) override {
    if (auto c = controller.lock())
      c->replaceText(start, end, text);
  }
  void setCursor(int position) override {
    if (auto c = controller.lock())
      c->setCursor(position);
  }
};

// What one mounted composer keeps besides its state.
struct PbeRuntime {
  PbeCtx ctx;
  std::vector<std::pair<QString, EventBus::Handle>> handles;
  std::shared_ptr<PbeAtText> atText = std::make_shared<PbeAtText>();
  QMetaObject::Connection listener;
};

std::map<const void*, PbeRuntime>& pbeRuntimes() {
  static std::map<const void*, PbeRuntime> m;
  return m;
}

// ---- the @-member list's timer (one per window) ----
struct PbeAtTimer {
  std::unique_ptr<platform::async::Timer> timer;
  QString conversationId;
  int lastCursorindex = -1;
  int offset = -1;
};
PbeAtTimer& pbeAt() {
  static PbeAtTimer t;
  return t;
}

QString pbeConvId(const PbeState& s) {
  return s.conversation ? s.conversation->id : QString();
}

std::shared_ptr<AtInfoHandler> pbeHandler(const PbeState& s) {
  if (!s.conversation)
    return nullptr;
  return AtManager::instance().getAtInfoHandler(s.conversation->id);
}

void pbeStopAtList(const PbeCtx& ctx) {
  auto& at = pbeAt();
  if (!at.timer)
    return;
  at.timer->stop();
  at.timer.reset();
  at.lastCursorindex = -1;
  ctx.dispatch(PbeCreator::showAndUpdateAtList({}));
}

bool pbeEditorHasFocus(const PbeState& s) {
  return s.quillController && s.quillController->view() && s.quillController->view()->hasFocus();
}

void pbeAtTick(const PbeCtx& ctx) {
  auto& at = pbeAt();
  if (!ctx.isAlive()) {
    // No live editor any more: nothing to follow.
    at.timer->stop();
    at.timer.reset();
    at.lastCursorindex = -1;
    return;
  }
  const PbeState s = ctx.state();
  if (!s.quillController || s.isDisposed) {
    pbeStopAtList(ctx);
    return;
  }
  const int cursor = s.quillController->baseOffset();
  if (pbeConvId(s) != at.conversationId) {
    pbeStopAtList(ctx);
    return;
  }
  if (!pbeEditorHasFocus(s) || cursor == at.lastCursorindex)
    return;
  if (s.quillController->extentOffset() != cursor)
    return;
  at.lastCursorindex = cursor;
  if (at.offset == -1 || cursor < at.offset) {
    pbeStopAtList(ctx);
    return;
  }
  const QString text = s.quillController->plainText();
  const QString query =
      cursor > at.offset ? text.mid(at.offset + 1, cursor - at.offset - 1).toLower() : QString();
  std::vector<GroupMember> candidates;
  GroupMember all;
  all.memberId = "all";
  all.name = "all";
  all.headsrc = "group_default";
  all.isInGroup = 0;
  candidates.push_back(all);
  const std::string self = ZorviBaseInfo::_instance().getFullJid().toStdString();
  if (s.groupMembers)
    for (const GroupMember& m : *s.groupMembers)
      if (m.memberId.value_or("") != self)
        candidates.push_back(m);
  std::vector<GroupMember> shown;
  if (query.isEmpty()) {
    shown = std::move(candidates);
  } else {
    for (const GroupMember& m : candidates) {
      const QString name = QString::fromStdString(m.name.value_or("")).toLower();
      const QString id =
          JidParseUtil::parseId(QString::fromStdString(m.memberId.value_or(""))).toLower();
      const QString fuzzy = QString::fromStdString(m.fuzzy.value_or("")).toLower();
      if (name.contains(query) || id.contains(query) || (!fuzzy.isEmpty() && fuzzy.contains(query)))
        shown.push_back(m);
    }
  }
  Log::f(QStringLiteral("@列表 显示 ") + QString::number(shown.size()) + QStringLiteral(" 查询:") +
         query);
  ctx.dispatch(PbeCreator::showAndUpdateAtList(std::move(shown)));
}

void pbeStartAtList(const PbeCtx& ctx, int offset) {
  auto& at = pbeAt();
  if (at.timer)
    at.timer->stop();
  at.offset = offset;
  at.conversationId = pbeConvId(ctx.state());
  at.timer = std::make_unique<platform::async::Timer>();
  at.timer->startPeriodic(PcBottomEditorComponent::kAtListTickMs, [ctx] { pbeAtTick(ctx); });
}

void pbeChooseAtMember(const PbeCtx& ctx, int index) {
  const PbeState s = ctx.state();
  if (index < 0 || index >= static_cast<int>(s.atList.size()))
    return;
  const GroupMember m = s.atList[index];
  if (auto h = pbeHandler(s))
    h->onActivityResult(QString::fromStdString(m.memberId.value_or("")),
                        QString::fromStdString(m.name.value_or("")));
  ctx.dispatch(PbeCreator::stopAtListTimer());
}

// ---- drafts and the conversation switch ----

void pbeInitAtInfo(const PbeCtx& ctx) {
  const PbeState s = ctx.state();
  auto it = pbeRuntimes().find(ctx.widget());
  if (it == pbeRuntimes().end() || !s.conversation)
    return;
  it->second.atText->controller = s.quillController;
  AtManager::instance().intAtInfoHander(
      it->second.atText.get(), s.conversation.get(),
      [ctx] { PcBottomEditorComponent::requestFocus(ctx); },
      [ctx](Action a) { ctx.dispatch(std::move(a)); });
}

void pbeHandleDraft(const PbeState& s) {
  if (!s.quillController || !s.conversation || s.conversation->id.isEmpty())
    return;
  if (QuillUtil::getExclueEndReturnString(*s.quillController).isEmpty() && s.refContent.isEmpty())
    return;
  DraftInfo d;
  d.delta = QuillUtil::toDelta(*s.quillController);
  d.refContent = s.refContent;
  d.refShowContent = s.refShowContent;
  DraftStorageManager::instance().saveDraftContent(d, s.conversation->id);
}

void pbeApplyDraft(const PbeCtx& ctx) {
  const PbeState s = ctx.state();
  if (!s.quillController)
    return;
  const QString id = pbeConvId(s);
  const auto draft = DraftStorageManager::instance().getDraftContent(id);
  if (draft)
    QuillUtil::fromDelta(*s.quillController, draft->delta.get());
  else
    s.quillController->clear();
  s.quillController->setCursor(s.quillController->plainLength() - 1);
  ctx.dispatch(PbeCreator::updateRefContent(draft ? draft->refContent : QString()));
  ctx.dispatch(
      PbeCreator::updateLastContent(QuillUtil::getExclueEndReturnString(*s.quillController)));
  const QString show = draft ? draft->refShowContent : QString();
  if (show != ctx.state().refShowContent)
    ctx.dispatch(PbeCreator::updateRefShowContent(show));
  DraftStorageManager::instance().saveDraftContent(std::nullopt, id);
}

bool pbeIsGroup(const std::shared_ptr<Conversation>& c) {
  return c && c->chatType.value_or(0) == 1 && !c->id.isEmpty();
}

// The members of the group `id` from the local store, for the @-member list;
// dropped when another conversation was opened meanwhile.
QCoro::Task<void> pbeLoadGroupMembers(PbeCtx ctx, QString id) {
  std::vector<GroupMember> members;
  try {
    auto read = IMDbManager::instance().selectGroupMemberByGroupId(id.toStdString());
    members = co_await std::move(read);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("@列表 群成员读取失败 ") + id + QStringLiteral(" ") +
           QString::fromUtf8(e.what()));
    co_return;
  }
  if (!ctx.isAlive() || pbeConvId(ctx.state()) != id)
    co_return;
  Log::f(QStringLiteral("@列表 群成员 ") + id + QStringLiteral(" 人数:") +
         QString::number(members.size()));
  ctx.dispatch(PbeCreator::setGroupMembers(
      std::make_shared<const std::vector<GroupMember>>(std::move(members))));
}

void pbeUpdateConversation(const PbeCtx& ctx, std::shared_ptr<Conversation> c) {
  pbeHandleDraft(ctx.state());
  // Another conversation's members are never offered, not even until the
  // store answers.
  if (pbeConvId(ctx.state()) != (c ? c->id : QString()) || !pbeIsGroup(c))
    ctx.dispatch(PbeCreator::setGroupMembers(nullptr));
  ctx.dispatch(PbeCreator::setConversation(c));
  if (pbeIsGroup(c))
    platform::async::spawn(pbeLoadGroupMembers(ctx, c->id));
  ctx.dispatch(UtilsBarComponentActionCreator::updateConversation(c));
  ctx.dispatch(PbeCreator::applyDraftContent());
  pbeInitAtInfo(ctx);
  PcBottomEditorComponent::requestFocus(ctx);
}

// ---- the change listener and the event callback ----

void pbeOnChanged(const PbeCtx& ctx) {
  if (!ctx.isAlive())
    return;
  const PbeState s = ctx.state();
  if (!s.quillController)
    return;
  const QString text = QuillUtil::getExclueEndReturnString(*s.quillController);
  const QString previous = s.lastContent;
  const int base = s.quillController->baseOffset();
  const int extent = s.quillController->extentOffset();
  if (base < 0 || extent < 0)
    return;
  if (text == previous)
    return;
  ctx.dispatch(PbeCreator::updateLastContent(text));
  if (s.conversation && s.conversation->chatType.value_or(0) == 1)
    if (auto h = pbeHandler(s))
      h->textChanged({std::min(base, extent), std::max(base, extent)}, text, previous);
}

DialoguePtr pbeRow(const std::any& data) {
  if (const auto* p = std::any_cast<DialoguePtr>(&data))
    return *p;
  if (const auto* r = std::any_cast<DialogueProvider>(&data))
    return std::make_shared<DialogueProvider>(*r);
  return nullptr;
}

void pbeQuote(const PbeCtx& ctx, const DialogueProvider& row) {
  const QString content = QString::fromStdString(row.content.value_or(""));
  QString summary;
  for (const TextPart& p : ChatTextHelper::analysis(content)) {
    const QString t = p.type();
    if (t == QLatin1String("image"))
      summary += QStringLiteral("[图片]");
    else if (t == QLatin1String("emoticon"))
      summary += QStringLiteral("[表情]");
    else if (t == QLatin1String("url"))
      summary += QStringLiteral("[链接]");
    else
      summary += p.value();
  }
  const QString name = QString::fromStdString(row.name.value_or(""));
  QString rule;
  for (int i = 0; i < 19; ++i)
    rule += QStringLiteral(" -");
  ctx.dispatch(PbeCreator::updateRefContent(QStringLiteral("「") + name + QStringLiteral(": ") +
                                            content + QStringLiteral("」 \n") + rule +
                                            QStringLiteral(" \n")));
  ctx.dispatch(PbeCreator::updateRefShowContent(QStringLiteral("「") + name + QStringLiteral(": ") +
                                                summary + QStringLiteral("」")));
  PcBottomEditorComponent::requestFocus(ctx);
}

QCoro::Task<void> pbeLongPressAt(PbeCtx ctx, DialoguePtr row) {
  PcBottomEditorComponent::requestFocus(ctx);
  co_await platform::async::sleepFor(200);
  if (!ctx.isAlive() || !row)
    co_return;
  const PbeState s = ctx.state();
  auto h = pbeHandler(s);
  if (!h || !s.quillController)
    co_return;
  h->insertAitMemberInner(QString::fromStdString(row->mFrom.value_or("")),
                          QString::fromStdString(row->name.value_or("")),
                          s.quillController->baseOffset(), s.quillController->extentOffset(), true);
}

// After a screen capture: the picture it left on the clipboard goes in.
QCoro::Task<void> pbeCopyImageToEditor(PbeCtx ctx) {
  PcBottomEditorComponent::requestFocus(ctx);
  QVariant answer;
  try {
    QCoro::Task<QVariant> read = VantleKlipset::getData();
    answer = co_await std::move(read);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("copy_image_to_editor: clipboard not read: ") +
           QString::fromUtf8(e.what()));
    co_return;
  }
  const QVariantList entries = answer.toList();
  if (!ctx.isAlive() || answer.typeId() != QMetaType::QVariantList || entries.isEmpty())
    co_return;
  const PbeState s = ctx.state();
  if (s.customExtendTextSelectionControls &&
      s.customExtendTextSelectionControls->imagePasteCallback)
    s.customExtendTextSelectionControls->imagePasteCallback(entries, false);
  if (s.customExtendTextSelectionControls && s.customExtendTextSelectionControls->hideToolbar)
    s.customExtendTextSelectionControls->hideToolbar();
}

void pbeEvent(const PbeCtx& ctx, const QString& name, const std::any& data) {
  if (!ctx.isAlive())
    return;
  if (name == QLatin1String("quote_message")) {
    if (auto row = pbeRow(data))
      pbeQuote(ctx, *row);
  } else if (name == QLatin1String("long_press_at")) {
    platform::async::spawn(pbeLongPressAt(ctx, pbeRow(data)));
  } else if (name == QLatin1String("copy_image_to_editor")) {
    platform::async::spawn(pbeCopyImageToEditor(ctx));
  } else if (name == QLatin1String("send_text_with_file")) {
    if (const auto* t = std::any_cast<QString>(&data))
      platform::async::spawn(PcBottomEditorEffects::textToFileSend(ctx, *t));
  } else if (name == QLatin1String("group_members_id_update")) {
    // The open group's members came from the server: read them again.
    const auto* m = std::any_cast<QVariantMap>(&data);
    const QString id = m ? m->value(QStringLiteral("groupId")).toString() : QString();
    if (!id.isEmpty() && pbeConvId(ctx.state()) == id && pbeIsGroup(ctx.state().conversation))
      platform::async::spawn(pbeLoadGroupMembers(ctx, id));
  }
}

// ---- start and end ----

void pbeStart(const Action&, const PbeCtx& ctx) {
  PbeRuntime& rt = pbeRuntimes()[ctx.widget()];
  rt.ctx = ctx;
  for (const char* n : kPbeEvents) {
    const QString name = QString::fromLatin1(n);
    rt.handles.emplace_back(name, EventBus::instance().addEvent(
                                      name,
                                      [ctx](const QString& e, const std::any& data,
                                            const std::any&) { pbeEvent(ctx, e, data); },
                                      ctx.widget()));
  }
  // Missing preferences read as 0 and false.
  ctx.dispatch(PbeCreator::setSendMessageHotkey(
      static_cast<int>(StorageUtil::_ins().getInt(QStringLiteral("send_msg_hotkey")).value_or(0))));
  ctx.dispatch(PbeCreator::setShowSendButton(
      StorageUtil::_ins().getBool(QStringLiteral("show_send_btn")).value_or(false)));
  if (!ctx.state().customExtendTextSelectionControls)
    ctx.dispatch(makeAction(PBA::setSelectionControls,
                            std::make_shared<CustomExtendTextSelectionControls>()));
  const auto controls = ctx.state().customExtendTextSelectionControls;
  // Cleared at the end: the callback holds the context, the context the state.
  controls->imagePasteCallback = [ctx](const QVariantList& entries, bool) {
    PcBottomEditorComponent::imagePasteCallback(ctx, entries);
  };
  const PbeState s = ctx.state();
  if (s.isDisposed || !s.quillController)
    ctx.dispatch(makeAction(PBA::setQuillController, std::make_shared<QuillController>()));
  pbeInitAtInfo(ctx);
  if (auto c = ctx.state().quillController) {
    controls->quillController = c;
    rt.listener =
        QObject::connect(c.get(), &QuillController::changed, c.get(), [ctx] { pbeOnChanged(ctx); });
  }
}

void pbeDispose(const Action&, const PbeCtx& ctx) {
  auto it = pbeRuntimes().find(ctx.widget());
  if (it != pbeRuntimes().end()) {
    for (const auto& [name, h] : it->second.handles)
      EventBus::instance().removeEvent(name, h);
    QObject::disconnect(it->second.listener);
    pbeRuntimes().erase(it);
  }
  if (const auto controls = ctx.state().customExtendTextSelectionControls)
    controls->imagePasteCallback = nullptr;
  // The list follows a live editor only.
  pbeStopAtList(ctx);
  ctx.dispatch(makeAction(PBA::setDisposed, true));
}

template <class T>
platform::pages::ReducerTable<PbeState>::Reducer pbeSet(const char* name, T PbeState::*field) {
  return [name, field](const PbeState& s, const Action& a) {
    Log::f(QStringLiteral("BottomEditorComponentState ") +
           QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(" dispatch _") +
           QString::fromLatin1(name));
    PbeState n = s;
    n.*field = a.as<T>();
    return n;
  };
}

}  // namespace

void PcBottomEditorComponent::imagePasteCallback(const PbeCtx& ctx, const QVariantList& entries) {
  ctx.dispatch(PbeCreator::onPasteImageFromClipboard(entries));
}

void PcBottomEditorComponent::broadcast(const Action& a) {
  // Copied first: a handler may mount or dispose a composer.
  std::vector<PbeCtx> live;
  for (const auto& [key, rt] : pbeRuntimes())
    live.push_back(rt.ctx);
  for (const PbeCtx& ctx : live)
    if (ctx.isAlive())
      ctx.dispatch(a);
}

bool PcBottomEditorComponent::atListTimerActive() {
  return pbeAt().timer && pbeAt().timer->isActive();
}

void PcBottomEditorComponent::requestFocus(const PbeCtx& ctx) {
  const PbeState s = ctx.state();
  if (s.quillController && s.quillController->view())
    s.quillController->view()->setFocus(Qt::OtherFocusReason);
}

std::shared_ptr<const platform::pages::Component<PbeState>> PcBottomEditorComponent::create(
    bool withSending) {
  auto c = std::make_shared<platform::pages::Component<PbeState>>();
  c->addSlot<UtilsBarComponentState>("utilsBarComponent", UtilsBarComponent::create(),
                                     UtilsBarConnector());
  c->reducers.on(PBA::action, [](const PbeState& s, const Action&) { return s; })
      .on(PBA::setConversation, pbeSet(PBA::setConversation, &PbeState::conversation))
      .on(PBA::updateLastContent,
          [](const PbeState& s, const Action& a) {
            PbeState n = pbeSet(PBA::updateLastContent, &PbeState::lastContent)(s, a);
            // The tool bar's current text follows every change.
            n.utilsBarComponentState.editorText = n.lastContent;
            return n;
          })
      .on(PBA::updateRefContent, pbeSet(PBA::updateRefContent, &PbeState::refContent))
      .on(PBA::updateRefShowContent, pbeSet(PBA::updateRefShowContent, &PbeState::refShowContent))
      .on(PBA::setShowSendButton, pbeSet(PBA::setShowSendButton, &PbeState::isShowSendButton))
      .on(PBA::setSendMessageHotkey,
          pbeSet(PBA::setSendMessageHotkey, &PbeState::sendMessageHotKey))
      .on(PBA::showAndUpdateAtList,
          [](const PbeState& s, const Action& a) {
            PbeState n = pbeSet(PBA::showAndUpdateAtList, &PbeState::atList)(s, a);
            n.atListCurIndex = 0;
            return n;
          })
      .on(PBA::updateAtListIndex, pbeSet(PBA::updateAtListIndex, &PbeState::atListCurIndex))
      .on(PBA::setAtListScrollOffset,
          pbeSet(PBA::setAtListScrollOffset, &PbeState::atListScrollOffset))
      .on(PBA::setQuillController,
          [](const PbeState& s, const Action& a) {
            PbeState n = pbeSet(PBA::setQuillController, &PbeState::quillController)(s, a);
            n.isDisposed = false;
            return n;
          })
      .on(PBA::setSelectionControls,
          pbeSet(PBA::setSelectionControls, &PbeState::customExtendTextSelectionControls))
      .on(PBA::setDisposed, pbeSet(PBA::setDisposed, &PbeState::isDisposed))
      .on(PBA::setGroupMembers, pbeSet(PBA::setGroupMembers, &PbeState::groupMembers))
      // A change in the settings panel takes effect here at once.
      .on(kPbeSettingHotkey, pbeSet(PBA::setSendMessageHotkey, &PbeState::sendMessageHotKey))
      .on(kPbeSettingSendButton, pbeSet(PBA::setShowSendButton, &PbeState::isShowSendButton));
  c->effects.on(platform::pages::Lifecycle::initState, pbeStart)
      .on(platform::pages::Lifecycle::dispose, pbeDispose)
      .on(PBA::updateConversation,
          [](const Action& a, const PbeCtx& ctx) {
            pbeUpdateConversation(ctx, a.as<std::shared_ptr<Conversation>>());
          })
      .on(PBA::applyDraftContent, [](const Action&, const PbeCtx& ctx) { pbeApplyDraft(ctx); })
      .on(PBA::startAtListTimer,
          [](const Action& a, const PbeCtx& ctx) { pbeStartAtList(ctx, a.as<int>()); })
      .on(PBA::stopAtListTimer, [](const Action&, const PbeCtx& ctx) { pbeStopAtList(ctx); })
      .on(kPbeSettingHotkey,
          [](const Action& a, const PbeCtx& ctx) {
            ctx.dispatch(PbeCreator::setSendMessageHotkey(a.as<int>()));
          })
      .on(kPbeSettingSendButton,
          [](const Action& a, const PbeCtx& ctx) {
            ctx.dispatch(PbeCreator::setShowSendButton(a.as<bool>()));
          })
      .on(PBA::chooseAtListMemberByIndex,
          [](const Action& a, const PbeCtx& ctx) { pbeChooseAtMember(ctx, a.as<int>()); });
  if (withSending) {
    PcBottomEditorEffects::addSendEffects(c->effects);
    PcBottomEditorEffects::addPasteEffects(c->effects);
  }
  c->view = platform::pages::viewOf<PbeState, PcBottomEditorView>();
  return c;
}

platform::pages::Connector<HomePagePcState, PbeState> PcBottomEditorConnector() {
  return {[](const HomePagePcState& h) {
            PbeState s = h.pcBottomEditorComponentState;
            // The @-list reads the member column's members of the same group.
            const auto& m = h.groupMembersState;
            if (s.conversation && !m.groupId.isEmpty() && m.groupId == s.conversation->id &&
                !m.members->empty())
              s.groupMembers = m.members;
            return s;
          },
          [](HomePagePcState& h, const PbeState& s) { h.pcBottomEditorComponentState = s; }};
}
