#include "widgets/picker_image_text_delegate.h"

#include "generated/l10n.h"

QString CustomImagePickerTextDelegate::edit() const {
  return S::current().image_editor();
}

QString CustomImagePickerTextDelegate::loadFailed() const {
  return S::current().load_failed();
}

QString CustomImagePickerTextDelegate::select() const {
  return S::current().select();
}

QString CustomImagePickerTextDelegate::confirm() const {
  return S::current().send();
}
