// The capture editor ("pcPage/screenCaptureEditorPage"), filling the capture
// window: the captured screen dimmed, a selection with eight handles, a
// toolbar with rectangle and arrow tools, undo, cancel and confirm. Confirm
// crops the rendering to the selection and hands it to the main window.
#pragma once

#include "page_pc/screen_capture_editor_page/screen_capture_editor_state.h"

#include "platform/pages/page.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class ScreenCaptureEditorPage {
 public:
  static std::shared_ptr<platform::pages::Page<ScreenCaptureEditorState>> create();

  // The toolbar's size and its gap to the selection.
  static QSizeF toolbarSize();
  static constexpr double kToolbarGap = 8;

  // How the editor reaches the main window and ends its window; tests put
  // their own in (empty: the window's real ones).
  using MethodCall = std::function<QCoro::Task<QVariant>(QString name, QVariant argument)>;
  static void setWindowMethodsForTest(MethodCall call, std::function<void()> closeWindow);
};

void registerScreenCaptureEditorPage();
