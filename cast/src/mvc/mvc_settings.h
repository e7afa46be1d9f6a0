// Settings of the controller layer that the program reads from its settings file before the
// first controller starts; the defaults are the shipped values.
#pragma once

#include <string>

namespace lumora::controller {

struct ControllerSettings {
  // The device account's password. Empty: one of 8 decimal digits is made once per data folder
  // and kept in the device account's cache, so no two computers share it.
  std::string device_password;
  // Appended to a cache's JSON text before its digest; caches load only with the value they
  // were written with.
  std::string cache_check_constant = "5b6f2a8e-93d1-4c7e-b0a4-1f27c86d3e59";
  // The device account's folder; empty: $XDG_CACHE_HOME/DOZIDO/Config (~/.cache without it).
  std::string store_dir;
  // The casting service's QR-code host and the visitor page's host ("host" or "host:port", over
  // HTTPS); without them a visitor instance sends no QR-code request.
  std::string qr_host;
  std::string visitor_page_host;
};

ControllerSettings GetControllerSettings();
void SetControllerSettings(const ControllerSettings& settings);

}  // namespace lumora::controller
