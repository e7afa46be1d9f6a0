// Flags fixed at start-up and the values derived from them.
#pragma once

#include <QString>

class Constants {
 public:
  // Assigned once at start-up.
  static inline bool IS_MULTIPLE_OPEN = false;  // started with "AUTO_LOGIN=OFF"
  static inline QString PUSH_IDENTIFIER;        // "PUSH_IDENTIFIER_..." argument, or empty
  static inline bool IS_MAIN_WINDOW = false;
  static constexpr bool IS_NATIVE_SHELL = true;

  // Common preference keys of the remembered login of the current mode.
  static QString PARAM_USERNAME();
  static QString PARAM_PASSWORD();
  static QString PARAM_TOKEN();

  // Half the primary screen's width in device pixels, computed at first use.
  static double IMAGE_PLACE_HOLDER_WIDTH();
  // Equal to the width on purpose (not derived from the screen height).
  static double IMAGE_PLACE_HOLDER_HEIGHT();
  // The placeholder side for a screen: logicalWidth * pixelRatio / 2.
  static double placeholderFor(double logicalWidth, double pixelRatio);
};
