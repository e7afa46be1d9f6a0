#include "model/hzq_protocol_data_register.h"

HzqProtocolDataRegister* HzqProtocolDataRegister::sharedInstance() {
  static HzqProtocolDataRegister* r = new HzqProtocolDataRegister();
  return r;
}

void HzqProtocolDataRegister::registFactory(int key, Factory f) {
  std::lock_guard<std::mutex> l(lock_);
  table_[key] = std::move(f);
}

std::shared_ptr<HzqLocalObjInitWithPexProtocol> HzqProtocolDataRegister::makeResponseObject(
    int key) {
  Factory f;
  {
    std::lock_guard<std::mutex> l(lock_);
    auto it = table_.find(key);
    if (it == table_.end())
      return nullptr;
    f = it->second;
  }
  return f();
}

bool HzqProtocolDataRegister::hasResponseObjectType(int key) {
  std::lock_guard<std::mutex> l(lock_);
  return table_.count(key) != 0;
}

void HzqProtocolDataRegister::clearForTesting() {
  std::lock_guard<std::mutex> l(lock_);
  table_.clear();
}
