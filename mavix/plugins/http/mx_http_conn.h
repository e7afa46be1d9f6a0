// The cell class "network.http" (module "module.http"): an HTTP/1.1 client for one server that
// sends requests carrying an engine message as their body over a child network channel (a
// conn.libuv TCP connection, TLS verified against chain and host name when the scheme is
// https), matches each response to its request by the message's sequence number and applies
// per-attempt time-outs to the connection and to each request.
//
// Signals: s_conn (code: 0 connected, else the final failure), s_preparse ({"msg",
// "head_len", "content_len"}: its slot returns 0 when the body is understood and sets the
// message's sequence number), s_response ({"ipv6", "err", "status", "header", "body"}); the
// slot s_request takes {"method", "head", "body", "local_path"}.
#pragma once

#include <cstdint>
#include <string>

struct mx_cell_class;
struct mx_module;

extern const mx_cell_class mx_http_conn_class;
extern mx_module mx_http_module;

struct mx_http_url {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
  std::string path;
  std::string query;
  bool secure = false;
};

// Parses an http or https URL; the port defaults to 443 (https) or 80. False when it does not
// parse or has another scheme.
bool mx_http_parse_url(const char* url, mx_http_url* out);

// Measures an HTTP response at the head of `data`: 0 while incomplete (more bytes needed),
// -1 on a parse error, else 1 with the header length, the content length and the status.
int32_t mx_http_measure(const char* data,
                        uint32_t n,
                        uint32_t* head_len,
                        uint32_t* content_len,
                        uint32_t* status);
