// The one road from the platform to its HTTPS servers: a request message out, the reply
// envelope ("ret" beside the message's own members) parsed back into a response message.
// Transfer failures are tried again up to two more times; server results and envelope
// errors are final. Request and reply logs are masked.
#pragma once

#include <functional>
#include <memory>

namespace lumora::base {
class Looper;
}

namespace lumora::message {
class HttpMessage;
class HttpResp;
class WssResp;
}  // namespace lumora::message

namespace lumora::platform {

// The result when a reply is not a JSON object, lacks "ret" or does not parse.
constexpr int kC2SInvalidReply = 71001;

class C2SUtil {
 public:
  using HttpDone = std::function<void(int, std::shared_ptr<message::HttpResp>)>;
  using WsHttpDone = std::function<void(int, std::shared_ptr<message::WssResp>)>;

  // The callback runs once on `looper` with the result and `resp` (also on failure).
  static void SendToHttpServer(const std::shared_ptr<base::Looper>& looper,
                               const std::shared_ptr<message::HttpMessage>& req,
                               const std::shared_ptr<message::HttpResp>& resp,
                               const HttpDone& done);
  // One attempt; the reply's "data" holds the WebSocket answer parsed into `resp`.
  static void SendToWsHttpServer(const std::shared_ptr<base::Looper>& looper,
                                 const std::shared_ptr<message::HttpMessage>& req,
                                 const std::shared_ptr<message::WssResp>& resp,
                                 const WsHttpDone& done);

 private:
  static void DoSendToHttpServer(const std::shared_ptr<base::Looper>& looper,
                                 const std::shared_ptr<message::HttpMessage>& req,
                                 const std::shared_ptr<message::HttpResp>& resp,
                                 const HttpDone& done,
                                 int attempts_left);
};

}  // namespace lumora::platform
