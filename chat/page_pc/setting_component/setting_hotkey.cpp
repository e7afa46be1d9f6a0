// Recording a new global hot key from the raw keys of a focused hot-key button.
#include "manager/pc_hotkey_manager.h"
#include "page_pc/setting_component/setting_component.h"
#include "utils/log.h"
#include "utils/storage_util.h"

using platform::pages::makeAction;
namespace ShkA = SettingComponentAction;

namespace {

bool shkModifierKey(int key) {
  return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
         key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R ||
         key == Qt::Key_AltGr;
}

// Ctrl is recorded as "control" and Super (Qt's Meta on X11) as "super".
bool shkAnyModifier(Qt::KeyboardModifiers m) {
  return m & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
}

}  // namespace

SettingComponent::Recorded SettingComponent::combination(int qtKey, Qt::KeyboardModifiers held) {
  Recorded r;
  if (held & Qt::AltModifier)
    r.modifiers << QStringLiteral("alt");
  if (held & Qt::ShiftModifier)
    r.modifiers << QStringLiteral("shift");
  if (held & Qt::ControlModifier)
    r.modifiers << QStringLiteral("control");
  if (held & Qt::MetaModifier)
    r.modifiers << QStringLiteral("super");
  if (!shkModifierKey(qtKey))
    r.keyCode = HotKeyRecord::keyNameOfQtKey(qtKey);
  r.text = HotKeyRecord::displayText(r.keyCode, r.modifiers);
  return r;
}

void SettingComponent::handleRawKey(const SettingCtx& ctx, const SettingRawKey& key) {
  const SettingComponentState s = ctx.state();
  if (!s.isScreenShotHotkeyEdit && !s.isShowOrHideHotkeyEdit)
    return;
  if (!key.down) {
    // A release never ends the recording; the text follows what is still held.
    ctx.dispatch(makeAction(ShkA::setTempHotkeys, shkAnyModifier(key.modifiers)
                                                      ? combination(key.qtKey, key.modifiers).text
                                                      : QString()));
    return;
  }
  if (!shkAnyModifier(key.modifiers)) {
    Log::f(std::string_view("hot key without a modifier ignored"));
    return;
  }
  const Recorded r = combination(key.qtKey, key.modifiers);
  ctx.dispatch(makeAction(ShkA::setTempHotkeys, r.text));
  if (!r.keyCode.isEmpty()) {
    const HotKeyRecord record =
        HotKeyRecord::make(r.keyCode, r.modifiers, QStringLiteral("system"));
    const bool screenShot = s.isScreenShotHotkeyEdit;
    ctx.dispatch(makeAction(
        screenShot ? ShkA::isScreenShotHotkeyEdit : ShkA::isShowOrHideHotkeyEdit, false));
    ctx.dispatch(
        makeAction(screenShot ? ShkA::setScreenShotHotkeys : ShkA::setShowOrHideHotkeys, r.text));
    Log::f(record.toJson().toStdString());
    StorageUtil::_ins().putString(screenShot ? QStringLiteral("hotkeys_screenshot")
                                             : QStringLiteral("hotkeys_showorhide_window"),
                                  record.toJson(), /*isCommon=*/true);
    PCHotKeyManager::instance().resetHotkey();
    (screenShot ? s.screenShotFocusNode : s.showOrHideFocusNode)->unfocus();
  }
  Log::f((HotKeyRecord::keyLabel(r.keyCode) + QStringLiteral(" ") + r.text).toStdString());
}

void SettingComponent::addFocusListeners(const SettingCtx& ctx) {
  const SettingComponentState s = ctx.state();
  auto listen = [ctx](std::weak_ptr<SettingFocusNode> weak, const char* mine, const char* other) {
    return [ctx, weak, mine, other] {
      auto node = weak.lock();
      if (!node)
        return;
      Log::f(std::string(mine) + (node->hasFocus() ? " focus" : " no focus"));
      if (node->hasFocus()) {
        ctx.dispatch(makeAction(mine, true));
        ctx.dispatch(makeAction(other, false));
      } else {
        ctx.dispatch(makeAction(mine, false));
      }
    };
  };
  s.showOrHideFocusNode->listeners.push_back(
      listen(s.showOrHideFocusNode, ShkA::isShowOrHideHotkeyEdit, ShkA::isScreenShotHotkeyEdit));
  s.screenShotFocusNode->listeners.push_back(
      listen(s.screenShotFocusNode, ShkA::isScreenShotHotkeyEdit, ShkA::isShowOrHideHotkeyEdit));
}
