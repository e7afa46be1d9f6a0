// Which class decodes the body of a reply with a given command number.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "model/hzq_local_strategy.h"
#include "util/hzq_log.h"

class HzqProtocolDataRegister {
 public:
  using Factory = std::function<std::shared_ptr<HzqLocalObjInitWithPexProtocol>()>;

  static HzqProtocolDataRegister* sharedInstance();

  template <typename T>
  void registResponseObjectType(int key) {
    if constexpr (std::is_base_of_v<HzqLocalObjInitWithPexProtocol, T>) {
      registFactory(key, [] { return std::make_shared<T>(); });
    } else {
      hzq::logError(
          "HzqProtocolDataRegister::: clazz %s did not implemnt protocol "
          "HzqLocalObjInitWithPexProtocol",
          typeid(T).name());
    }
  }
  // A new object of the class registered under the command, or nullptr.
  std::shared_ptr<HzqLocalObjInitWithPexProtocol> makeResponseObject(int key);
  bool hasResponseObjectType(int key);
  void clearForTesting();

 private:
  void registFactory(int key, Factory f);
  std::mutex lock_;
  std::map<int, Factory> table_;
};
