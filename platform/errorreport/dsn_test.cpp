#include "platform/errorreport/dsn.h"
#include "platform/errorreport/stack_trace.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform::errorreport {
namespace {

TEST(Dsn, ParsesOnlyHttpsWithKeyHostAndProject) {
  const QString key = QStringLiteral("0123456789abcdef0123456789ABCDEF");
  struct Case {
    QString text;
    bool ok;
    QString url;  // envelope address when ok
  } cases[] = {
      {"https://" + key + "@report.example.com/2", true,
       "https://report.example.com/api/2/envelope/"},
      {"https://" + key + "@127.0.0.1:8443/42/", true, "https://127.0.0.1:8443/api/42/envelope/"},
      {"https://" + key + "@h/prefix/7", true, "https://h/api/7/envelope/"},
      {"http://" + key + "@report.example.com/2", false, {}},  // never in the clear
      {"https://report.example.com/2", false, {}},             // no key
      {"https://abc@report.example.com/2", false, {}},         // key too short
      {"https://" + key + ":secret@h/2", false, {}},
      {"https://" + key + "@h/", false, {}},  // no project
      {"https://" + key + "@h/two", false, {}},
      {"https://" + key + "@h/2?x=1", false, {}},
      {"", false, {}},
      {"not a url at all", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const auto dsn = Dsn::parse(c.text);
    ASSERT_EQ(dsn.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(dsn->envelopeUrl().toString(), c.url);
      EXPECT_EQ(dsn->publicKey, key);
    }
  }
}

TEST(StackTrace, NamesTheThrownTypeAndKeepsFrames) {
  const auto text = describeException(std::make_exception_ptr(std::out_of_range("far")));
  EXPECT_EQ(text.type, "std::out_of_range");
  EXPECT_EQ(text.value, "far");
  const auto other = describeException(std::make_exception_ptr(42));
  EXPECT_EQ(other.type, "int");
  EXPECT_EQ(other.value, "unknown");
  EXPECT_EQ(describeException(nullptr).type, "unknown");
  EXPECT_GT(currentStackTrace().size(), 1);
}

}  // namespace
}  // namespace platform::errorreport
