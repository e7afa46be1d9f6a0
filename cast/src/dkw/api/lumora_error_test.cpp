#include "dkw/lumora_error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lumora::error {
namespace {

TEST(LastErrorText, EmptyUntilSetThenTheLastTextWholeEvenUnderConcurrentUse) {
  EXPECT_EQ(Msg(), "");
  SetMsg("not login");
  EXPECT_EQ(Msg(), "not login");
  SetMsg("already in casting");
  EXPECT_EQ(Msg(), "already in casting");

  // Writers of two long texts and readers at once: a reader sees one text or the other,
  // never a mix (the text is replaced and copied under the lock).
  const std::string a(4096, 'a'), b(4096, 'b');
  std::vector<std::thread> threads;
  bool torn = false;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 2000; ++n)
        SetMsg(i == 0 ? a : b);
    });
  std::thread reader([&] {
    for (int n = 0; n < 2000; ++n) {
      std::string t = Msg();
      if (t != a && t != b && t != "already in casting")
        torn = true;
    }
  });
  for (std::thread& t : threads)
    t.join();
  reader.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace lumora::error
