#include "manager/draft_storage_manager.h"

#include "cache/cache_data.h"
#include "generated/l10n.h"
#include "utils/message_catalogue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

class DraftStore : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageCatalogue::instance().reset();
    S::load({"zh", QString("CN")});
    DraftStorageManager::instance().clear();
    CacheData::resizeImageOriginPath = {
        {"/t/e1.jpg", QString::fromUtf8("≤1≠ab≥")},
        {"/t/e2.jpg", QString::fromUtf8("≤1≠cd≥")},
        {"/t/p.jpg", QString::fromUtf8("≮0cc175b9c0f1b6a831c399e269772661≠100x80≯")},
    };
  }
  void TearDown() override {
    CacheData::resizeImageOriginPath.clear();
    DraftStorageManager::instance().clear();
    MessageCatalogue::instance().reset();
  }
  static DraftInfo desktop(const char* deltaJson, QString ref = {}) {
    DraftInfo d;
    d.delta = Json::parse(deltaJson);
    d.refContent = std::move(ref);
    return d;
  }
};

TEST_F(DraftStore, StoreByConversation) {
  auto& store = DraftStorageManager::instance();
  DraftInfo a;
  a.text = "first";
  store.saveDraftContent(a, "c1");
  a.text = "second";
  store.saveDraftContent(a, "c1");
  ASSERT_TRUE(store.getDraftContent("c1"));
  EXPECT_EQ(store.getDraftContent("c1")->text, "second");
  EXPECT_FALSE(store.getDraftContent("c2"));

  store.saveDraftContent(a, "");
  EXPECT_FALSE(store.getDraftContent("")) << "the empty id has no draft";

  store.saveDraftContent(std::nullopt, "c1");
  EXPECT_FALSE(store.getDraftContent("c1"));
}

TEST_F(DraftStore, Description) {
  const struct {
    const char* what;
    DraftInfo draft;
    QString desc;
  } cases[] = {
      {"emoticons and a picture after the quote",
       desktop(R"([{"insert": "hi "}, {"insert": {"image": "/t/e1.jpg"}}, {"insert": " and "},
                   {"insert": {"image": "/t/p.jpg"}}, {"insert": {"image": "/t/e2.jpg"}},
                   {"insert": "\n"}])",
               QString::fromUtf8("「q」")),
       QString::fromUtf8("「q」hi [表情] and [图片][表情]\n")},
      {"marker characters typed as text stay text", desktop(R"([{"insert": "a≤1≠x≥b ≮k≯\n"}])"),
       QString::fromUtf8("a≤1≠x≥b ≮k≯\n")},
      {"an embed the editor no longer knows is a picture",
       desktop(
           R"([{"insert": {"image": "/t/other.jpg"}}, {"insert": {"image": ""}}, {"insert": "\n"}])"),
       QString::fromUtf8("[图片][图片]\n")},
      {"the document always ends with a line break", desktop(R"([{"insert": "x"}])"), "x\n"},
      {"operations of another shape add nothing",
       desktop(
           R"([{"retain": 3}, 7, {"insert": 5}, {"insert": {"video": "v"}}, {"insert": "ok\n"}])"),
       "ok\n"},
      {"a delta that is no list", desktop(R"({"insert": "x"})", "q"), "q\n"},
      {"a mobile draft: the quote and an empty document",
       [] {
         DraftInfo d;
         d.text = "typed";
         d.refContent = "q";
         return d;
       }(),
       "q\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.draft.draftDesc().toStdString(), c.desc.toStdString()) << c.what;
}

TEST_F(DraftStore, ReplaceSpecialCharsInTheCurrentLanguage) {
  const QString tokens = QString::fromUtf8("≤1≠ab≥x≮k≠1x1≯ ≤≤1≠ab≥≥ ≤≥");
  EXPECT_EQ(DraftInfo::replaceSpecialChars(tokens), QString::fromUtf8("[表情]x[图片] ≤1≠ab≥ ≤≥"));
  S::load({"en", std::nullopt});
  EXPECT_EQ(DraftInfo::replaceSpecialChars(tokens),
            QString::fromUtf8("[Sticker]x[Photo] ≤1≠ab≥ ≤≥"));
}

}  // namespace
