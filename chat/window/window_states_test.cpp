#include "window/window_states.h"

#include <gtest/gtest.h>

namespace {

QString shown(const std::optional<QVariant>& initData) {
  const WindowState s = chooseWindowState(initData);
  if (const auto* sec = std::get_if<SecondaryWindowState>(&s))
    return sec->windowClass;
  const auto& main = std::get<MainWindowState>(s);
  EXPECT_TRUE(main.pageName.isEmpty());
  EXPECT_FALSE(main.arguments.has_value());
  return QStringLiteral("MainWindow");
}

TEST(WindowStateChooser, TheInitialDataClassPicksTheWindow) {
  struct Case {
    std::optional<QVariant> data;
    QString expected;
  } cases[] = {
      {std::nullopt, "MainWindow"},  // the main window has no initial data
      {QVariant(), "MainWindow"},
      {QVariant(QVariantMap{{"class", "PhotoViewWindow"}}), "PhotoViewWindow"},
      {QVariant(QVariantMap{{"class", "UserCardInfoWindow"}}), "UserCardInfoWindow"},
      {QVariant(QVariantMap{{"class", "GroupCardInfoWindow"}}), "GroupCardInfoWindow"},
      {QVariant(QVariantMap{{"class", "GroupInvitationWindow"}}), "GroupInvitationWindow"},
      {QVariant(QVariantMap{{"class", "CollectionMessageDetailWindow"}}),
       "CollectionMessageDetailWindow"},
      {QVariant(QVariantMap{{"class", "AboutWindowWindow"}}), "AboutWindowWindow"},
      {QVariant(QVariantMap{{"class", "ScreenCaptureWindow"}}), "ScreenCaptureWindow"},
      {QVariant(QVariantMap{{"class", "MainWindow"}}), "MainWindow"},
      {QVariant(QVariantMap{{"class", "photoviewwindow"}}), "MainWindow"},  // exact names only
      {QVariant(QVariantMap{{"class", "AboutWindow"}}), "MainWindow"},
      {QVariant(QVariantMap{{"class", 7}}), "MainWindow"},
      {QVariant(QVariantMap{{"photoList", QVariantList{"a"}}}), "MainWindow"},
      {QVariant(QString("PhotoViewWindow")), "MainWindow"},  // not a map
      {QVariant(QVariantList{QVariantMap{{"class", "PhotoViewWindow"}}}), "MainWindow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.toStdString() + " from " +
                 (c.data ? c.data->toString().toStdString() : std::string("none")));
    EXPECT_EQ(shown(c.data), c.expected);
  }
}

TEST(WindowStateChooser, EachKindBuildsItsRouteArguments) {
  auto state = [](QVariantMap m) {
    return std::get<SecondaryWindowState>(chooseWindowState(QVariant(m)));
  };
  const auto photo = state(PhotoViewWindowState::toInitData(
      {{"photoList", QVariantList{"a.png"}}, {"currentIndex", 0}, {"newWindowWidth", 400}}));
  EXPECT_EQ(photo.route, "page/PhotoViewGalleryPage");
  EXPECT_EQ(photo.routeArguments().keys(),
            (QStringList{"clickImgPath", "currentIndex", "photoList"}));
  const auto add =
      state(GroupInvitationWindowState::toInitData({{"groupId", "g1"}, {"selfId", "me"}}));
  EXPECT_EQ(add.routeArguments().value("memberOperationType"), "add_member");
  const auto create = state(GroupInvitationWindowState::toInitData({{"userId", "u1"}}));
  EXPECT_EQ(create.routeArguments().value("memberOperationType"), "create_group");
  EXPECT_EQ(create.routeArguments().value("selfId"), "");
  const auto card = state(UserCardInfoWindowState::toInitData({{"userIdDomain", "bob@d"}}));
  EXPECT_EQ(card.route, "page/userCardPage");
  EXPECT_EQ(card.routeArguments(), (QVariantMap{{"userIdDomain", "bob@d"}}));
  EXPECT_TRUE(state(AboutWindowState::toInitData({})).route.isEmpty());  // drawn by itself
}

}  // namespace
