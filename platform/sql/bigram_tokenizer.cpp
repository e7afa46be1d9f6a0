#include "platform/sql/bigram_tokenizer.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace platform::sql {

namespace {

// The library's tokenizer interface (version 0 is enough: no language ids).
struct sqlite3_tokenizer_module;
struct sqlite3_tokenizer {
  const sqlite3_tokenizer_module* pModule;
};
struct sqlite3_tokenizer_cursor {
  sqlite3_tokenizer* pTokenizer;
};
struct sqlite3_tokenizer_module {
  int iVersion;
  int (*xCreate)(int argc, const char* const* argv, sqlite3_tokenizer** ppTokenizer);
  int (*xDestroy)(sqlite3_tokenizer* pTokenizer);
  int (*xOpen)(sqlite3_tokenizer* pTokenizer,
               const char* pInput,
               int nBytes,
               sqlite3_tokenizer_cursor** ppCursor);
  int (*xClose)(sqlite3_tokenizer_cursor* pCursor);
  int (*xNext)(sqlite3_tokenizer_cursor* pCursor,
               const char** ppToken,
               int* pnBytes,
               int* piStartOffset,
               int* piEndOffset,
               int* piPosition);
};

// One code point read as SQLite's LIKE reads it: a lead byte takes every
// continuation byte after it; overlong forms, surrogates and the two
// non-characters become U+FFFD. `at` moves past it.
std::uint32_t readChar(const unsigned char* text, int size, int& at) {
  std::uint32_t c = text[at++];
  if (c < 0xc0)
    return c;
  if (c < 0xe0)
    c &= 0x1f;
  else if (c < 0xf0)
    c &= 0x0f;
  else if (c < 0xf8)
    c &= 0x07;
  else if (c < 0xfc)
    c &= 0x03;
  else if (c < 0xfe)
    c &= 0x01;
  else
    c = 0;
  while (at < size && (text[at] & 0xc0) == 0x80)
    c = (c << 6) + (text[at++] & 0x3f);
  if (c < 0x80 || (c & 0xfffff800) == 0xd800 || (c & 0xfffffffe) == 0xfffe)
    c = 0xfffd;
  return c;
}

// LIKE folds ASCII letters only.
std::uint32_t fold(std::uint32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Word characters: every non-ASCII character, ASCII letters and digits.
bool isWord(std::uint32_t c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// UTF-8 extended to 31 bits: prefix-free, so two characters written one after
// the other stay a distinct token.
void appendChar(std::string& out, std::uint32_t c) {
  if (c > 0x7fffffff)
    c = 0xfffd;
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : c < 0x200000 ? 3 : c < 0x4000000 ? 4 : 5;
  const unsigned char lead[] = {0, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc};
  out += static_cast<char>(lead[extra] | (c >> (6 * extra)));
  while (extra-- > 0)
    out += static_cast<char>(0x80 | ((c >> (6 * extra)) & 0x3f));
}

// Walks a text's pairs; shared by the tokenizer and the query builder.
class PairReader {
 public:
  PairReader(const char* text, int size)
      : text_(reinterpret_cast<const unsigned char*>(text)), size_(size) {}

  // The next pair within a run of word characters; false at the end.
  bool next(std::string& token, int& start, int& end) {
    while (at_ < size_) {
      const int begin = at_;
      const std::uint32_t c = fold(readChar(text_, size_, at_));
      if (!isWord(c)) {
        havePrevious_ = false;
        continue;
      }
      if (havePrevious_) {
        token.clear();
        appendChar(token, previous_);
        appendChar(token, c);
        start = previousStart_;
        end = at_;
        previous_ = c;
        previousStart_ = begin;
        return true;
      }
      havePrevious_ = true;
      previous_ = c;
      previousStart_ = begin;
    }
    return false;
  }

 private:
  const unsigned char* text_;
  int size_;
  int at_ = 0;
  bool havePrevious_ = false;
  std::uint32_t previous_ = 0;
  int previousStart_ = 0;
};

struct Cursor {
  sqlite3_tokenizer_cursor base;
  PairReader reader;
  std::string token;
  int position = 0;
};

int create(int, const char* const*, sqlite3_tokenizer** out) {
  auto* t = new (std::nothrow) sqlite3_tokenizer{};
  if (!t)
    return SQLITE_NOMEM;
  *out = t;
  return SQLITE_OK;
}

int destroy(sqlite3_tokenizer* t) {
  delete t;
  return SQLITE_OK;
}

int open(sqlite3_tokenizer*, const char* input, int size, sqlite3_tokenizer_cursor** out) {
  if (!input)
    size = 0;
  else if (size < 0)
    size = static_cast<int>(std::strlen(input));
  auto* c = new (std::nothrow) Cursor{{}, PairReader(input, size), {}, 0};
  if (!c)
    return SQLITE_NOMEM;
  *out = &c->base;
  return SQLITE_OK;
}

int close(sqlite3_tokenizer_cursor* cursor) {
  delete reinterpret_cast<Cursor*>(cursor);
  return SQLITE_OK;
}

int next(sqlite3_tokenizer_cursor* cursor,
         const char** token,
         int* size,
         int* start,
         int* end,
         int* position) {
  auto* c = reinterpret_cast<Cursor*>(cursor);
  try {
    if (!c->reader.next(c->token, *start, *end))
      return SQLITE_DONE;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  *token = c->token.data();
  *size = static_cast<int>(c->token.size());
  *position = c->position++;
  return SQLITE_OK;
}

const sqlite3_tokenizer_module kModule = {0, create, destroy, open, close, next};

}  // namespace

int registerBigramTokenizer(sqlite3* db) {
  // The two-argument form of fts3_tokenizer() hands the library a pointer; it
  // stays switched off except for this one call.
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr);
  if (rc != SQLITE_OK)
    return rc;
  sqlite3_stmt* st = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT fts3_tokenizer(?, ?)", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    const sqlite3_tokenizer_module* module = &kModule;
    sqlite3_bind_text(st, 1, kBigramTokenizer, -1, SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, &module, sizeof module, SQLITE_TRANSIENT);
    rc = sqlite3_step(st);
    rc = rc == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
  }
  sqlite3_finalize(st);
  const int off = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  return rc != SQLITE_OK ? rc : off;
}

std::vector<std::string> bigramTokens(std::string_view text) {
  std::vector<std::string> out;
  PairReader reader(text.data(), static_cast<int>(text.size()));
  std::string token;
  int start = 0;
  int end = 0;
  while (reader.next(token, start, end))
    out.push_back(token);
  return out;
}

std::string bigramMatchQuery(std::string_view keyword) {
  // The pairs of one run overlap (each starts at the second character of the
  // one before); a pair that starts at or after the last one's end begins a
  // new run. A run is quoted as it stands in the keyword: it holds no quote,
  // space, star or other character of the query syntax. A long run is cut into
  // phrases of at most four pairs (every pair in one of them): the library
  // reads such a phrase's rows a few at a time, so a caller that needs only
  // the first rows does not decode every row of a common pair.
  constexpr int kPairsPerPhrase = 4;
  std::string query;
  PairReader reader(keyword.data(), static_cast<int>(keyword.size()));
  std::string token;
  int start = 0;
  int end = 0;
  int phraseStart = -1;
  int phraseEnd = -1;
  int pairs = 0;
  const auto flush = [&] {
    if (phraseStart < 0)
      return;
    if (!query.empty())
      query += ' ';
    query += '"';
    query.append(keyword.substr(static_cast<std::size_t>(phraseStart),
                                static_cast<std::size_t>(phraseEnd - phraseStart)));
    query += '"';
  };
  while (reader.next(token, start, end)) {
    if (phraseStart >= 0 && start < phraseEnd && pairs < kPairsPerPhrase) {
      phraseEnd = end;
      ++pairs;
      continue;
    }
    flush();
    phraseStart = start;
    phraseEnd = end;
    pairs = 1;
  }
  flush();
  return query;
}

}  // namespace platform::sql
