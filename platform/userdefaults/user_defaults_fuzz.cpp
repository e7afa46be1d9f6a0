// Feeds arbitrary bytes as a settings file: loading and reading every key with each reader
// must neither throw nor crash, a file refused as malformed leaves an empty document, and a
// file that loads (comments too) is written back as one that loads again to the same document
// (the next start reads it), or the write is refused and the file left as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/jsontext/json_text.h"
#include "platform/userdefaults/user_defaults.h"

namespace {
void Quiet(const std::string&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::jsontext::setLogSink(&Quiet);
  // One scratch folder per process, removed at its end.
  static const struct Scratch {
    std::string dir, path;
    Scratch() {
      char name[] = "/tmp/userdefaults-fuzz-XXXXXX";
      if (!::mkdtemp(name))
        std::abort();
      dir = name;
      path = dir + "/settings.json";
    }
    ~Scratch() {
      ::unlink(path.c_str());
      ::rmdir(dir.c_str());
    }
  } scratch;
  const std::string& path = scratch.path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  platform::userdefaults::UserDefaults d(path);
  const bool loaded = d.load();
  if (!loaded && (!d.document().isObject() || d.document().size() != 0))
    std::abort();
  for (const std::string& key : d.document().getMemberNames()) {
    d.stringValue(key);
    d.boolValue(key, false);
    d.intValue(key, 0);
    d.value(key);
  }
  if (loaded) {
    // A write is refused only when the reader would refuse what it writes, and then the file
    // stays as it was.
    if (!d.save()) {
      if (d.saveError().rfind("the text would not load again", 0) != 0)
        std::abort();
      FILE* in = std::fopen(path.c_str(), "rb");
      std::string kept(size + 1, '\0');
      const size_t got = in ? std::fread(kept.data(), 1, kept.size(), in) : 0;
      if (in)
        std::fclose(in);
      if (got != size || kept.compare(0, size, reinterpret_cast<const char*>(data), size) != 0)
        std::abort();
      return 0;
    }
    platform::userdefaults::UserDefaults again(path);
    if (!again.load() || again.document() != d.document())
      std::abort();
  }
  return 0;
}
