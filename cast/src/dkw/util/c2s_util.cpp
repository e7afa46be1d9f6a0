#include "dkw/util/c2s_util.h"

#include <json/json.h>

#include <string>

#include "base/log/log_writer.h"
#include "dkw/message/envelopes.h"
#include "dkw/message/json_io.h"
#include "dkw/util/http_util.h"
#include "dkw/util/log_mask.h"

namespace lumora::platform {
namespace {

constexpr int kAttempts = 3;
constexpr int kRetCodeKeepText = 21008;

// The update query's traffic stays out of the detail level that is written by default.
bool Quiet(const std::string& url) {
  return url.find("/version/update") != std::string::npos;
}

// Parses `text` as a JSON object that carries "ret"; logs and answers false otherwise.
bool ParseEnvelope(const std::string& text, Json::Value& root) {
  std::string errors;
  if (!message::internal::ParseJson(text.data(), text.data() + text.size(), root, errors) ||
      !root.isObject()) {
    DKW_LOG_E << "receiver invalid json msg: " << MaskForLog(text) << "not a json error:" << errors;
    return false;
  }
  if (!root.isMember("ret")) {
    DKW_LOG_E << "receiver invalid msg: " << MaskForLog(text) << " error:"
              << "ret not found";
    return false;
  }
  return true;
}

int ReadRet(const Json::Value& root) {
  const Json::Value& ret = root["ret"];
  return ret.isInt() ? ret.asInt() : kC2SInvalidReply;
}

}  // namespace

void C2SUtil::SendToHttpServer(const std::shared_ptr<base::Looper>& looper,
                               const std::shared_ptr<message::HttpMessage>& req,
                               const std::shared_ptr<message::HttpResp>& resp,
                               const HttpDone& done) {
  DoSendToHttpServer(looper, req, resp, done, kAttempts - 1);
}

void C2SUtil::DoSendToHttpServer(const std::shared_ptr<base::Looper>& looper,
                                 const std::shared_ptr<message::HttpMessage>& req,
                                 const std::shared_ptr<message::HttpResp>& resp,
                                 const HttpDone& done,
                                 int attempts_left) {
  HttpUtil* util = GetHttpUtil(looper);
  const std::string url = req->url();
  util->SetUpCallBack(
      [looper, req, resp, done, attempts_left, url](int code, const char* data, size_t length) {
        std::string text = data && length > 0 ? std::string(data, length) : std::string();
        std::string masked = MaskForLog(text);
        if (!Quiet(url))
          DKW_LOG_W << "C2SUtil " << url << " rsp:" << masked;
        DKW_LOG_D << "C2SUtil " << url << " rsp:" << masked;
        if (code != 0) {
          DKW_LOG_E << "C2SUtil " << url << " rsp failed:" << code
                    << " try times:" << kAttempts - attempts_left;
          if (attempts_left > 0) {
            DoSendToHttpServer(looper, req, resp, done, attempts_left - 1);
            return;
          }
          if (done)
            done(code, resp);
          return;
        }
        int result = kC2SInvalidReply;
        Json::Value root;
        if (ParseEnvelope(text, root)) {
          int ret = ReadRet(root);
          if (ret == 0) {
            std::string error;
            if (resp->Deserialize(root, error)) {
              result = resp->ret();
              resp->raw_reply_json = root;
            } else {
              DKW_LOG_E << "http resp parse failed:" << error;
            }
          } else {
            result = ret;
            resp->raw_reply_json = root;
            if (ret == kRetCodeKeepText)
              resp->raw_reply_text = text;
          }
        }
        if (done)
          done(result, resp);
      });
  std::string body, error;
  if (req->Serialize(body, error)) {
    std::string masked = MaskForLog(body);
    if (!Quiet(url))
      DKW_LOG_W << "c2s send to http:" << url << " content:" << masked;
    DKW_LOG_D << "c2s send to http:" << url << " content:" << masked;
  }
  util->Send(req);
}

void C2SUtil::SendToWsHttpServer(const std::shared_ptr<base::Looper>& looper,
                                 const std::shared_ptr<message::HttpMessage>& req,
                                 const std::shared_ptr<message::WssResp>& resp,
                                 const WsHttpDone& done) {
  HttpUtil* util = GetHttpUtil(looper);
  util->SetUpCallBack([resp, done](int code, const char* data, size_t length) {
    std::string text = data && length > 0 ? std::string(data, length) : std::string();
    DKW_LOG_W << "C2SUtil on recv from wshttp:" << MaskForLog(text);
    int result = kC2SInvalidReply;
    Json::Value root;
    if (code != 0) {
      DKW_LOG_E << "send to wshttp failed:" << code;
      result = code;
    } else if (ParseEnvelope(text, root)) {
      int ret = ReadRet(root);
      if (ret != 0) {
        result = ret;
      } else if (!root.isMember("data")) {
        DKW_LOG_E << "receiver invalid msg: " << MaskForLog(text) << " error:"
                  << "wsdata not found";
      } else {
        std::string error;
        if (resp->Deserialize(root["data"], error))
          result = resp->ret();
        else
          DKW_LOG_E << "wshttp resp parse failed:" << error;
      }
    }
    if (done)
      done(result, resp);
  });
  std::string body, error;
  if (req->Serialize(body, error))
    DKW_LOG_W << "c2s send to wshttp:" << req->url() << " content:" << MaskForLog(body);
  util->Send(req);
}

}  // namespace lumora::platform
