// For tests of the message list against the store and the REST peer: the
// senders' cards as the server has them, and a wait for the list's background
// work (card refreshes, the conversation's title, reads) to end, so that none
// of it reaches the next test, a destroyed harness or a closed store.
#pragma once

#include "testing/qt_test_support.h"
#include "tools/dio_manager.h"

#include "peers/chat_rest/rest_peer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Users (user part, display name) of one domain answered by the card lookup.
inline void routeListCards(peers::RestPeer& peer,
                           const std::string& domain,
                           const std::vector<std::pair<std::string, std::string>>& users) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [user, name] : users)
    list.push_back(
        {{"username", user}, {"webname", name}, {"imageurl", "avatar_" + user + ".png"}});
  const nlohmann::json cards = nlohmann::json::array({{{"domain", domain}, {"users", list}}});
  peer.route("/package/newapi/domain/get_vcard_info.belmo",
             {{"status", 200},
              {"json", {{"ret", true}, {"errcode", 0}, {"errmsg", ""}, {"data", cards}}}});
}

// Rounds of: no request in flight, then the store answered what was issued.
inline void quietList(const std::function<void()>& settleStore) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(pumpUntil([] { return DioManager::instance().pendingRequests() == 0; }));
    settleStore();
  }
}

}  // namespace testing_support
