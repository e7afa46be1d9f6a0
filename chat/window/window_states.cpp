#include "window/window_states.h"

namespace {

std::optional<SecondaryWindowState> stateOf(const QVariant& initData,
                                            const char* className,
                                            const char* route) {
  if (initData.typeId() != QMetaType::QVariantMap)
    return std::nullopt;
  const QVariantMap map = initData.toMap();
  const QVariant cls = map.value(QStringLiteral("class"));
  if (cls.typeId() != QMetaType::QString || cls.toString() != QLatin1String(className))
    return std::nullopt;
  return SecondaryWindowState{QString::fromLatin1(className), QString::fromLatin1(route), map};
}

QString text(const QVariantMap& m, const char* key) {
  return m.value(QLatin1String(key)).toString();
}

}  // namespace

#define ZORVI_DEFINE_STATE(Name, cls, rt)                                            \
  const char* const Name::className = cls;                                           \
  const char* const Name::route = rt;                                                \
  std::optional<SecondaryWindowState> Name::fromInitData(const QVariant& initData) { \
    return stateOf(initData, className, route);                                      \
  }                                                                                  \
  QVariantMap Name::toInitData(QVariantMap map) {                                    \
    map.insert(QStringLiteral("class"), QString::fromLatin1(className));             \
    return map;                                                                      \
  }

ZORVI_DEFINE_STATE(CollectionMessageDetailWindowState,
                   "CollectionMessageDetailWindow",
                   "page/collectionMessageDetilPage")
ZORVI_DEFINE_STATE(GroupInvitationWindowState, "GroupInvitationWindow", "page/groupMember")
ZORVI_DEFINE_STATE(GroupCardInfoWindowState, "GroupCardInfoWindow", "page/groupCardInfoPage")
ZORVI_DEFINE_STATE(UserCardInfoWindowState, "UserCardInfoWindow", "page/userCardPage")
ZORVI_DEFINE_STATE(PhotoViewWindowState, "PhotoViewWindow", "page/PhotoViewGalleryPage")
ZORVI_DEFINE_STATE(AboutWindowState, "AboutWindowWindow", "")
ZORVI_DEFINE_STATE(ScreenCaptureWindowState,
                   "ScreenCaptureWindow",
                   "pcPage/screenCaptureEditorPage")

#undef ZORVI_DEFINE_STATE

QVariantMap SecondaryWindowState::routeArguments() const {
  const QString c = windowClass;
  if (c == QLatin1String(UserCardInfoWindowState::className))
    return {{"userIdDomain", text(initData, "userIdDomain")}};
  if (c == QLatin1String(GroupCardInfoWindowState::className))
    return {{"groupId", text(initData, "groupId")}, {"userId", text(initData, "userId")}};
  if (c == QLatin1String(PhotoViewWindowState::className))
    return {{"photoList", initData.value("photoList")},
            {"currentIndex", initData.value("currentIndex")},
            {"clickImgPath", initData.value("clickImgPath")}};
  if (c == QLatin1String(CollectionMessageDetailWindowState::className))
    return {{"message", initData.value("message")}};
  if (c == QLatin1String(GroupInvitationWindowState::className)) {
    const QString groupId = text(initData, "groupId");
    if (!groupId.isEmpty())
      return {{"memberOperationType", "add_member"},
              {"groupId", groupId},
              {"selfId", text(initData, "selfId")}};
    return {{"memberOperationType", "create_group"},
            {"userId", text(initData, "userId")},
            {"selfId", text(initData, "selfId")}};
  }
  // The capture editor and the about box read the initial data as it is.
  QVariantMap args = initData;
  args.remove(QStringLiteral("class"));
  return args;
}

WindowState chooseWindowState(const std::optional<QVariant>& initData) {
  if (initData) {
    using From = std::optional<SecondaryWindowState> (*)(const QVariant&);
    const From kinds[] = {
        &CollectionMessageDetailWindowState::fromInitData,
        &GroupInvitationWindowState::fromInitData,
        &GroupCardInfoWindowState::fromInitData,
        &UserCardInfoWindowState::fromInitData,
        &PhotoViewWindowState::fromInitData,
        &AboutWindowState::fromInitData,
        &ScreenCaptureWindowState::fromInitData,
    };
    for (From from : kinds)
      if (auto state = from(*initData))
        return *state;
  }
  return MainWindowState{};
}
