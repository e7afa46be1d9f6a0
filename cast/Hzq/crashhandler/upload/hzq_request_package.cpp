#include "upload/hzq_request_package.h"

#include <atomic>
#include <cinttypes>
#include <mutex>

#include "crypto/hzq_encrypt_util.h"
#include "crypto/hzq_zip_util.h"
#include "model/hzq_archive.h"
#include "model/hzq_model_base.h"
#include "model/hzq_protocol_data_register.h"
#include "packet/uni_packet.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

namespace hzq {

void RequestPkg::writeTo(analyticsquil::VorbWriter& os) const {
  os.write(platformId, 0);
  os.write(productId, 1);
  os.write(bundleId, 2);
  os.write(productVersion, 3);
  os.write(channel, 4);
  os.write(sdkVersion, 5);
  os.write(cmd, 6);
  os.write(sBuffer, 7);
  os.write(model, 8);
  os.write(hardwareOs, 9);
  os.write(reserved, 10);
  os.write(sessionId, 11);
  os.write(strategylastUpdateTime, 12);
  os.write(sdkId, 13);
  os.write(deviceId, 14);
  os.write(apn, 15);
  os.write(reserved16, 16);
  os.write(reserved17, 17);
  os.write(jadex, 18);
  os.write(reserved19, 19);
  os.write(reserved20, 20);
  os.write(reserved21, 21);
  os.write(networkType, 22);
  os.write(idfv, 23);
}

void RequestPkg::readFrom(analyticsquil::VorbReader& is) {
  resetDefautlt();
  is.read(platformId, 0, false);
  is.read(productId, 1, false);
  is.read(bundleId, 2, false);
  is.read(productVersion, 3, false);
  is.read(channel, 4, false);
  is.read(sdkVersion, 5, false);
  is.read(cmd, 6, false);
  is.read(sBuffer, 7, false);
  is.read(model, 8, false);
  is.read(hardwareOs, 9, false);
  is.read(reserved, 10, false);
  is.read(sessionId, 11, false);
  is.read(strategylastUpdateTime, 12, false);
  is.read(sdkId, 13, false);
  is.read(deviceId, 14, false);
  is.read(apn, 15, false);
  is.read(reserved16, 16, false);
  is.read(reserved17, 17, false);
  is.read(jadex, 18, false);
  is.read(reserved19, 19, false);
  is.read(reserved20, 20, false);
  is.read(reserved21, 21, false);
  is.read(networkType, 22, false);
  is.read(idfv, 23, false);
}

void RequestPkg::resetDefautlt() {
  *this = RequestPkg();
}

void ResponsePkg::writeTo(analyticsquil::VorbWriter& os) const {
  os.write(result, 0);
  os.write(cmd, 1);
  os.write(sBuffer, 2);
  os.write(gateWayIp, 3);
  os.write(serverTime, 4);
  os.write(status, 5);
  os.write(jadex, 6);
}

void ResponsePkg::readFrom(analyticsquil::VorbReader& is) {
  resetDefautlt();
  is.read(result, 0, true);
  is.read(cmd, 1, true);
  is.read(sBuffer, 2, false);
  is.read(gateWayIp, 3, false);
  is.read(serverTime, 4, false);
  is.read(status, 5, false);
  is.read(jadex, 6, false);
}

void ResponsePkg::resetDefautlt() {
  result = 0;
  cmd = 0;
  sBuffer.clear();
  gateWayIp.clear();
  serverTime = 0;
  status.clear();
  jadex.clear();
}

}  // namespace hzq

namespace {

std::atomic<int32_t> g_requestId{0};
std::mutex g_strategySourceLock;
HzqRequestPackage::StrategyTimeSource g_strategySource;

const char* cstr(const std::optional<std::string>& s) {
  return s ? s->c_str() : "(null)";
}

}  // namespace

void HzqRequestPackage::setStrategyTimeSource(StrategyTimeSource source) {
  std::lock_guard<std::mutex> l(g_strategySourceLock);
  g_strategySource = std::move(source);
}

std::shared_ptr<HzqRequestPackage> HzqRequestPackage::initWithData(
    HzqModelBase* m,
    int32_t cmd,
    std::shared_ptr<const HzqObjTransToVorbBufferProtocol> body) {
  auto p = std::make_shared<HzqRequestPackage>();
  p->sdkVersion = m->sdkVersion;
  p->platformId = 4;
  p->productId = m->appId();
  p->productVersion = m->appVersion;
  p->cmd = cmd;
  p->sBuffer = std::move(body);
  p->model = m->hardwareModel;
  p->hardwareOs = m->osVer;
  p->bundleId = m->bundleId;
  p->channel = m->channel;
  p->sessionId = m->sessionId;
  p->apn = HzqInfo::sharedInfo()->networkAPN;
  p->networkType = "unknown";
  p->jadex = m->jadex();
  p->idfv = m->idfv();
  p->deviceId = m->openudid();
  p->sdkId = "com.varnisk.fenzo";
  {
    std::lock_guard<std::mutex> l(g_strategySourceLock);
    if (g_strategySource)
      p->strategylastUpdateTime = g_strategySource().value_or(0);
  }
  p->reserved = {{"A21", m->userid}, {"A22", m->openudid()}};
  hzq::logInfo("RequestPackage: cmd=%d, jadex=%s, idfv=%s, updateTime=%" PRId64, cmd,
               cstr(p->jadex), cstr(p->idfv), p->strategylastUpdateTime);
  return p;
}

std::shared_ptr<HzqRequestPackage> HzqRequestPackage::createPackageForBlockData(
    std::shared_ptr<const HzqObjTransToVorbBufferProtocol> body) {
  return initWithData(HzqModelBase::getDefualtAnaModel(), 630, std::move(body));
}

void HzqRequestPackage::createPEXModel(hzq::RequestPkg* pkg) const {
  pkg->platformId = platformId;
  pkg->cmd = cmd;
  pkg->strategylastUpdateTime = strategylastUpdateTime;
  assignText(pkg->productId, productId);
  assignText(pkg->productVersion, productVersion);
  assignText(pkg->channel, channel);
  assignText(pkg->sdkVersion, sdkVersion);
  assignText(pkg->hardwareOs, hardwareOs);
  assignText(pkg->model, model);
  assignText(pkg->bundleId, bundleId);
  assignText(pkg->sessionId, sessionId);
  assignText(pkg->sdkId, sdkId);
  assignText(pkg->deviceId, deviceId);
  assignText(pkg->apn, apn);
  assignText(pkg->jadex, jadex);
  assignText(pkg->networkType, networkType);
  assignText(pkg->idfv, idfv);
  for (const auto& [k, v] : reserved)
    pkg->reserved[k] = v;
  if (sBuffer) {
    analyticsquil::VorbWriter w;
    sBuffer->setDataToBuffer(&w);
    pkg->sBuffer = w.getByteBuffer();
  }
}

std::shared_ptr<HzqResponsePackage> HzqResponsePackage::responsePackageWithPEXModel(
    const hzq::ResponsePkg& pkg,
    HzqModelBase* model) {
  auto r = std::make_shared<HzqResponsePackage>();
  r->cmd = pkg.cmd;
  r->result = pkg.result;
  r->serverTime = pkg.serverTime;
  hzq::logInfo("ResponsePackage: result=%d, cmd=%d, jadex=%s, status=%s", pkg.result, pkg.cmd,
               pkg.jadex.c_str(), pkg.status.c_str());
  r->gateWayIp = utf8Text(pkg.gateWayIp);
  r->jadex = utf8Text(pkg.jadex);
  if (r->jadex && model)
    model->setJadex(r->jadex);
  r->status = utf8Text(pkg.status);
  if (r->status && model)
    model->setStrategyStatus(r->status);
  if (r->cmd != 0) {
    auto body = HzqProtocolDataRegister::sharedInstance()->makeResponseObject(r->cmd);
    if (!body) {
      hzq::logError("SDK internal err, not regist response analyze for type %i", r->cmd);
    } else {
      analyticsquil::VorbReader reader;
      reader.setBuffer(pkg.sBuffer);
      body->initLocalObjWithPexBuffer(&reader);
      r->sBuffer = std::move(body);
    }
  }
  return r;
}

HzqReqDataPackage::HzqReqDataPackage()
    : encKey(hzq::moduleSettings().payloadKey), encPubKey(hzq::moduleSettings().replyKey) {}

int32_t HzqReqDataPackage::nextRequestIdForTesting() {
  return g_requestId.load();
}

void HzqReqDataPackage::resetRequestIdForTesting() {
  g_requestId = 0;
}

std::optional<std::vector<char>> HzqReqDataPackage::createReqData(HzqError* error) {
  if (!requestPackage) {
    HzqErrorPopulator::populateError(error, 8, "error requestPackage is nil ");
    return std::nullopt;
  }
  hzq::RequestPkg pkg;
  try {
    requestPackage->createPEXModel(&pkg);
  } catch (const std::exception& e) {
    hzq::logError("packet request data occur error: %s", e.what());
    HzqErrorPopulator::populateError(error, 7,
                                     std::string("packet request data occur error: ") + e.what());
    return std::nullopt;
  } catch (...) {
    hzq::logError("packet request data occur unknown error");
    HzqErrorPopulator::populateError(error, 7, "packet request data occur unknown error");
    return std::nullopt;
  }
  if (!pkg.sBuffer.empty()) {
    HzqZip* zip = HzqZipUtil::getHzqZipUtil(HzqZipUtil::kGzip);
    if (!zip) {
      HzqErrorPopulator::populateError(error, 5, "error got zip util");
      return std::nullopt;
    }
    auto zipped = zip->zip(pkg.sBuffer);
    if (!zipped) {
      hzq::logError("error zip data");
      HzqErrorPopulator::populateError(error, 5, "error zip data");
      return std::nullopt;
    }
    HzqEncrypt* des = HzqEncryptUtil::getEncrypt(HzqEncryptUtil::kDes);
    if (!des) {
      HzqErrorPopulator::populateError(error, 5, "error got encrypt util");
      return std::nullopt;
    }
    auto sealed = des->encrypt(*zipped, encKey);
    if (!sealed) {
      hzq::logError("error encrypt data");
      HzqErrorPopulator::populateError(error, 5, "error encrypt data");
      return std::nullopt;
    }
    pkg.sBuffer = std::move(*sealed);
  }
  std::string out;
  try {
    analyticspex::UniPacket packet;
    packet.requestId = g_requestId.fetch_add(1);
    packet.servantName = reqServant;
    packet.funcName = reqFunc;
    packet.put(reqKey, pkg);
    packet.encode(out);
  } catch (const std::exception& e) {
    hzq::logError("encode request data occur error: %s", e.what());
    HzqErrorPopulator::populateError(error, 7,
                                     std::string("encode request data occur error: ") + e.what());
    return std::nullopt;
  } catch (...) {
    hzq::logError("encode request data occur unknown error");
    HzqErrorPopulator::populateError(error, 7, "encode request data occur unknown error");
    return std::nullopt;
  }
  return std::vector<char>(out.begin(), out.end());
}

namespace {
// The largest reply body the server's commands make (a strategy, a few texts) is far below this.
constexpr size_t kMaxReplyBody = 4 * 1024 * 1024;
}  // namespace

std::shared_ptr<HzqResponsePackage> HzqReqDataPackage::createRspData(const std::vector<char>* reply,
                                                                     HzqError* error) {
  if (!reply || reply->size() < 4)
    return nullptr;
  hzq::ResponsePkg pkg;
  try {
    analyticspex::UniPacket packet;
    packet.decode(reply->data(), reply->size());
    packet.get(reqKey, pkg);
  } catch (const std::exception& e) {
    hzq::logError("decode response data occur error: %s", e.what());
    HzqErrorPopulator::populateError(error, 7,
                                     std::string("decode response data occur error: ") + e.what());
    return nullptr;
  } catch (...) {
    hzq::logError("decode response data occur unknown error");
    HzqErrorPopulator::populateError(error, 7, "decode response data occur unknown error");
    return nullptr;
  }
  if (!pkg.sBuffer.empty()) {
    HzqEncrypt* des = HzqEncryptUtil::getEncrypt(HzqEncryptUtil::kDes);
    if (!des) {
      HzqErrorPopulator::populateError(error, 5, "error got encrypt util");
      return nullptr;
    }
    std::vector<char> plain;
    if (auto opened =
            des->decrypt(pkg.sBuffer, encPubKey.value_or(hzq::moduleSettings().replyKey))) {
      plain = std::move(*opened);
    } else {
      hzq::logError("error decrypt  data");
      HzqErrorPopulator::populateError(error, 5, "error encrypt data");
    }
    HzqZip* zip = HzqZipUtil::getHzqZipUtil(HzqZipUtil::kGzip);
    if (!zip) {
      HzqErrorPopulator::populateError(error, 5, "error got zip util");
      return nullptr;
    }
    bool tooLarge = false;
    auto unzipped = zip->unzip(plain, kMaxReplyBody, &tooLarge);
    if (tooLarge) {
      // A reply that inflates past any the server sends is refused whole.
      HzqErrorPopulator::populateError(error, 5, "error unzip data");
      return nullptr;
    }
    if (!unzipped) {
      hzq::logError("error unzip  data");
      HzqErrorPopulator::populateError(error, 5, "error unzip data");
    }
    pkg.sBuffer = unzipped.value_or(std::vector<char>{});
  }
  try {
    return HzqResponsePackage::responsePackageWithPEXModel(
        pkg, model ? model : HzqModelBase::getDefualtAnaModel());
  } catch (const std::exception& e) {
    hzq::logError("packet response data occur error: %s", e.what());
    HzqErrorPopulator::populateError(error, 7,
                                     std::string("packet response data occur error: ") + e.what());
  } catch (...) {
    hzq::logError("packet response data occur unknown error");
    HzqErrorPopulator::populateError(error, 7, "");
  }
  return nullptr;
}
