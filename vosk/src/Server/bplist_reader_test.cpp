#include "vosk/src/Server/bplist_reader.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

#include "vosk/src/Server/plist_util.h"

namespace vosk::plist {
namespace {

std::string xmlOf(plist_t node) {
  return write(node, false);
}

TEST(BinaryPlistReader, ReadsWhatTheLibraryWrites) {
  plist_t streams = plist_new_array();
  plist_t s = plist_new_dict();
  plist_dict_set_item(s, "type", plist_new_uint(110));
  plist_dict_set_item(s, "streamConnectionID", plist_new_uint(0xFFFFFFFFFFFFFF85ull));  // -123
  plist_array_append_item(streams, s);
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "streams", streams);
  plist_dict_set_item(root, "ekey", plist_new_data("\x00\x01\x02", 3));
  plist_dict_set_item(root, "name", plist_new_string("Bildschirm \xE2\x80\x93 \xE5\xB1\x8F"));
  plist_dict_set_item(root, "rate", plist_new_real(0.05));
  plist_dict_set_item(root, "on", plist_new_bool(1));
  plist_dict_set_item(root, "big", plist_new_uint(1ull << 40));
  const std::string bin = write(root, true);
  plist_t back = readBinary(bin);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(xmlOf(back), xmlOf(root));
  plist_free(back);
  plist_free(root);
}

TEST(BinaryPlistReader, RefusesMalformedInput) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "k", plist_new_string("v"));
  const std::string good = write(root, true);
  plist_free(root);
  plist_t control = readBinary(good);
  ASSERT_NE(control, nullptr);
  plist_free(control);

  auto with = [&](std::size_t at, char byte) {
    std::string s = good;
    s[at] = byte;
    return s;
  };
  const std::size_t trailer = good.size() - 32;
  struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"magic only", "bplist00"},
      {"truncated", good.substr(0, good.size() - 1)},
      {"wrong magic", with(0, 'x')},
      {"offset size 0", with(trailer + 6, 0)},
      {"ref size 9", with(trailer + 7, 9)},
      {"top object past the count", with(trailer + 23, 50)},
      {"offset table past the end", with(trailer + 31, 120)},
      {"key ref past the objects", with(8 + 1, 3)},
      {"self-referencing dict", with(8 + 2, 0)},  // value ref points at the dict itself
      {"unknown marker", with(8, static_cast<char>(0x70))},
      // A 1-entry dict whose key is an integer object.
      {"integer key",
       std::string("bplist00\xD1\x01\x02\x10\x05\x10\x06", 13) + std::string("\x08\x0b\x0d", 3) +
           std::string(6, '\0') + std::string("\x01\x01", 2) + std::string(7, '\0') + "\x03" +
           std::string(7, '\0') + std::string(1, '\0') + std::string(7, '\0') + "\x0f"},
  };
  for (const auto& c : cases) {
    plist_t p = readBinary(c.input);
    EXPECT_EQ(p, nullptr) << c.what;
    if (p)
      plist_free(p);
  }
}

TEST(BinaryPlistReader, BoundsTheTreeSharedReferencesWouldBuild) {
  // Object i is an array holding object i+1 twice: 40 levels would make 2^40 nodes.
  const int levels = 40;
  std::string objects;
  std::vector<std::size_t> offsets;
  for (int i = 0; i < levels; ++i) {
    offsets.push_back(8 + objects.size());
    objects += "\xA2";
    objects += static_cast<char>(i + 1);
    objects += static_cast<char>(i + 1);
  }
  offsets.push_back(8 + objects.size());
  objects += "\x08";  // false
  std::string table;
  for (auto o : offsets)
    table += static_cast<char>(o);
  std::string trailer(32, '\0');
  trailer[6] = 1;
  trailer[7] = 1;
  trailer[15] = static_cast<char>(offsets.size());
  trailer[31] = static_cast<char>(8 + objects.size());
  plist_t p = readBinary("bplist00" + objects + table + trailer);
  EXPECT_EQ(p, nullptr);
  if (p)
    plist_free(p);
}

}  // namespace
}  // namespace vosk::plist
