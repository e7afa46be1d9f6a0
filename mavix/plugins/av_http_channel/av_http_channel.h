// The application HTTP channel (module "av_http_channel_module", cell
// "driver.network.app_channel"): one-shot HTTPS POST requests to the cloud's application
// services (room query, device configuration, quality report). Each engine message goes in an
// SSO frame: a clear header naming the account, then a TEA-enciphered block naming the
// service command and carrying the message; the answer comes back in the same form.
//
// Users talk to the cell through two signals:
// - "s_reg": an array packed "bii**" (add, family 7/22/23, message id, handler, context);
// - "s_send": a built message of family 7, 22 or 23.
// Each request ends with its handler receiving a message: the response (sequence number of
// its request), or the request itself with its status set (-1, -107 or the connection's code).
//
// Settings, in the dict property "sso" of "preference.net" (the deployment's values; none is
// built in): "url" (the configured endpoint), "url-default" and "url-test" (the environment's
// endpoints, chosen by "preference.net.test-env"), "key" (the 16-byte TEA key as 32 hex
// digits), the command texts "cmd-multi-app", "cmd-multi-info", "cmd-putinfo", "cmd-report",
// "cmd-ptt", "cmd-ptt-report", "cmd-report-dc" and "cmd-log".
#pragma once

#include <cstdint>
#include <string>

struct mx_cell_class;
struct mx_module;

extern const mx_cell_class mx_http_channel_driver_class;
extern mx_module mx_av_http_channel_module;

// The SSO frame, apart from the channel so that it can be tested and fuzzed on its own.
struct mx_sso_request {
  uint32_t seq;
  uint32_t appid;
  uint64_t account;
  std::string command;
  std::string body;
};

struct mx_sso_response {
  uint32_t seq = 0;
  int32_t result = 0;
  std::string text;
  std::string command;
  std::string extra;
  std::string body;
};

// The whole frame (clear header and enciphered block); empty on failure.
std::string mx_sso_pack(const mx_sso_request& request, const uint8_t key[16]);
// The clear header alone, for its length: 18 bytes plus the account's decimal digits.
std::string mx_sso_clear_header(uint64_t account, uint32_t total);
// Reads a response frame: 0; -1 short header; -2 fewer bytes than the total says; -3 the
// block does not decipher; -4 a block shorter than its head; -5 a head length that does not
// match; -6 a length that runs past the block.
int32_t mx_sso_unpack(const uint8_t* data, uint32_t n, const uint8_t key[16], mx_sso_response* out);
// Parses 32 hex digits; false otherwise.
bool mx_sso_parse_key(const char* hex, uint8_t key[16]);
