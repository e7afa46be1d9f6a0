#include "app/lumora_common.h"

namespace lumora::app {

std::optional<QString> LumoraCommon::UIErrorInfoForUIErrorCode(int code) {
  switch (code) {
    case 0:
      return QString();
    case 1:
    case 7:
    case 9:
    case 10:
    case 11:
    case 999:
      return QStringLiteral("网络异常，请检查网络");
    case 2:
      return QStringLiteral("投屏码输入有误，请检查后重新输入");
    case 3:
    case 4:
    case 8:
      return QStringLiteral("投屏已断开，请重新连接");
    case 5:
      return QStringLiteral("投屏已断开（电脑睡眠），请重新连接");
    case 6:
      return QStringLiteral("投屏已断开（锁屏），请重新连接");
    case 12:
    case 19:
      return QStringLiteral("添加的投屏设备应用版本过低，请升级后使用");
    case 13:
      return QStringLiteral("pin码输错次数过多，请稍后再试");
    case 15:
      return QStringLiteral("请更新版本");
    case 16:
      return QStringLiteral("当前投屏设备正在使用");
    case 18:
      return QStringLiteral("重连失败");
    case 20:
      return QStringLiteral("该投屏设备已在投屏中");
    default:
      return std::nullopt;
  }
}

}  // namespace lumora::app
