// A full-text tokenizer for substring search in SQLCipher's FTS4 ("bigram").
//
// The library has no trigram tokenizer, and its own tokenizers cut Chinese
// text into whole runs. This one reads text the way LIKE does (code points as
// SQLite decodes them, ASCII letters folded to lower case) and emits every
// pair of neighbouring characters within a run of word characters; ASCII
// punctuation, spaces and control characters end a run, so no token holds a
// character of the full-text query syntax. A text that contains a keyword
// then holds, in the keyword's runs of two or more characters, the same pairs
// at consecutive positions: `bigramMatchQuery` of the keyword finds every row
// that `LIKE '%keyword%'` finds (and possibly more, never fewer), so callers
// check the rows it yields with the exact condition.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace platform::sql {

inline constexpr const char* kBigramTokenizer = "bigram";

// Makes the tokenizer known to `db` under kBigramTokenizer. Every connection
// that writes a table indexed with it needs this first; connections opened by
// openDatabase have it. Returns SQLite's result code.
int registerBigramTokenizer(sqlite3* db);

// The tokens of `text` in order (for tests and checks).
std::vector<std::string> bigramTokens(std::string_view text);

// A MATCH expression that every text containing `keyword` satisfies: quoted
// phrases for each run of two or more word characters (a run of more than
// five characters in phrases of five, the last one shorter). Empty when the
// keyword has no such run (a single character, punctuation only): then the
// index cannot narrow the search and the caller reads the rows themselves.
std::string bigramMatchQuery(std::string_view keyword);

}  // namespace platform::sql
