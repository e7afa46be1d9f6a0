// What the crash module knows of the program itself: its identity (from the module settings, a
// desktop program having no bundle), the install-wide device identifiers in the module's key
// store, the transport-security setting, the store-build test, and password items in the
// Secret Service.
#pragma once

#include <optional>
#include <string>

struct HzqError;
class HzqModelBase;

class HzqBundleUtil {
 public:
  static std::string getBundleId();
  static std::string getBundleName();
  static std::string getBundleVersion();
  static std::string getBundleExe();
  static std::string getBundleShortVer();
  static std::string getKVBCIBuildUUID();

  // The key store is the shared model's unless a model is given.
  static std::string getJadex(HzqModelBase* model = nullptr);
  static void saveJadex(const std::string& jadex);
  static std::string getAnaOpenUdid(HzqModelBase* model = nullptr);
  static std::string createOpenUdid();

  static bool isATSAllowsArbitraryLoads();
  static bool isTheAppStoreEnvironment();

  // Password items: account = user name, service and label = service name. A missing argument
  // is nullopt. Errors are in the domain "HZQKeychainUtilsErrorDomain".
  static constexpr const char* kKeychainErrorDomain = "HZQKeychainUtilsErrorDomain";
  static constexpr int kMissingArgument = -2000;
  static constexpr int kNoPasswordData = -1999;
  // What the store reports for an item that does not exist.
  static constexpr int kItemNotFound = -25300;
  // When the item may be read; the Secret Service knows one class (its collection unlocked).
  enum class Accessibility { WhenUnlocked };

  static std::optional<std::string> getPasswordForUsername(
      const std::optional<std::string>& username,
      const std::optional<std::string>& serviceName,
      HzqError* error);
  static bool storeUsername(const std::optional<std::string>& username,
                            const std::optional<std::string>& password,
                            const std::optional<std::string>& serviceName,
                            bool updateExisting,
                            HzqError* error);
  static bool storeUsername(const std::optional<std::string>& username,
                            const std::optional<std::string>& password,
                            const std::optional<std::string>& serviceName,
                            bool updateExisting,
                            Accessibility accessibility,
                            HzqError* error);
  static bool deleteItemForUsername(const std::optional<std::string>& username,
                                    const std::optional<std::string>& serviceName,
                                    HzqError* error);
};
