// The image picker's own texts, in the window's language at the time the
// picker asks; the picker keeps its defaults for every other text.
#pragma once

#include <QString>

class CustomImagePickerTextDelegate {
 public:
  QString edit() const;
  QString loadFailed() const;
  QString select() const;
  QString confirm() const;
};
