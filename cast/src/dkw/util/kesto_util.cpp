#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "base/fs/fs.h"
#include "base/log/log_writer.h"
#include "dkw/lumora_config.h"
#include "dkw/message/json_io.h"
#include "dkw/util/http_util.h"
#include "dkw/util/zip_util.h"

namespace lumora::platform {
namespace {

constexpr const char* kKestoBoundary = "376cb20a6e2e11e8adc0fa7ae01bbebc";

// The access URL of a {"code":0,"data":{"access_url":…}} body; empty after logging otherwise.
std::string AccessUrl(const std::vector<uint8_t>& body, bool log_message) {
  const char* begin = reinterpret_cast<const char*>(body.data());
  Json::Value root;
  std::string errors;
  if (!message::internal::ParseJson(begin, begin + body.size(), root, errors) || !root.isObject()) {
    DKW_LOG_E << "do kesto upload  json parse error:" << errors;
    return std::string();
  }
  const Json::Value& code = root["code"];
  if (code.isIntegral() && code.asInt64() == 0) {
    const Json::Value& url = root["data"]["access_url"];
    return url.isString() ? url.asString() : std::string();
  }
  DKW_LOG_E << "do kesto upload error:" << code.toStyledString();
  if (log_message && root["message"].isString())
    DKW_LOG_E << "do kesto upload error:" << root["message"].asString();
  return std::string();
}

}  // namespace

std::string KestoUtil::DoKestotUpload(const std::string& archive,
                                      const std::string& signature,
                                      HttpUtil* util) {
  if (!util || !fs::IsExist(archive))
    return std::string();
  config::LumoraConfig& c = config::GetConfig();
  std::string base = c.file_scheme.get() + "://" + c.file_host.get() + c.file_path.get();
  std::string path = archive;
  for (char& ch : path) {
    if (ch == '\\')
      ch = '/';
  }
  size_t cut = path.find_last_of('/');
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  std::map<std::string, std::string> headers = {
      {"Connection", "Keep-Alive"},
      {"Authorization", signature},
      {"Content-Type", std::string("multipart/form-data; boundary=") + kKestoBoundary}};
  util->AddRequestMultiForm(kKestoBoundary, "op", "upload");
  util->AddRequestMultiForm(kKestoBoundary, "insertOnly", "0");
  util->AddRequestMultiFormFile(kKestoBoundary, "filecontent", name, archive);
  util->AddRequestMultiFormEnd(kKestoBoundary);
  int code = 0;
  std::vector<uint8_t> body;
  util->SendMultiFormSync(base + "/" + name, headers, code, body);
  if (code != 0)
    DKW_LOG_E << "do kesto upload http error:" << code;
  return AccessUrl(body, code != 0);
}

}  // namespace lumora::platform
