// A window's preference store in a private folder, for tests of code that
// reads preferences (with the real keyring of the test session), and a log
// that writes there on a clock the test drives.
#pragma once

#include "common/constants.h"
#include "models/zorvi_base_info.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "peers/harness/temp_dir.h"
#include "platform/async/clock.h"

#include <QString>

#include <stdexcept>

namespace testing_support {

class TempPreferences {
 public:
  TempPreferences() {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
    ZorviBaseInfo::_instance().reset();
    Constants::IS_MULTIPLE_OPEN = false;
    QString error;
    auto store = PreferenceStore::open(QString::fromStdString(dir.file("prefs.json")), &error);
    if (!store)
      throw std::runtime_error(error.toStdString());
    StorageUtil::_ins().init(std::move(store));
  }
  ~TempPreferences() {
    if (StorageUtil::_ins().isOpen())
      StorageUtil::_ins().clear();
    StorageUtil::_ins().close();
    ZorviBaseInfo::_instance().reset();
  }
  // A stored login of the code-login type, as a signed-in window has it.
  void signIn(const QString& user) {
    StorageUtil::_ins().putString(Constants::PARAM_USERNAME(), user, true);
    StorageUtil::_ins().putString(Constants::PARAM_TOKEN(), QStringLiteral("tok-") + user, true);
    ZorviBaseInfo::_instance().userName = user;
  }
  QString folder(const char* name) const { return QString::fromStdString(dir.file(name)); }

  peers::TempDir dir{"prefs-test"};
};

}  // namespace testing_support
