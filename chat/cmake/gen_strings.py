#!/usr/bin/env python3
"""Generates the localised-strings sources from the two catalogues.

usage: gen_strings.py <intl_en.json> <intl_zh_CN.json> <output dir>

Writes l10n.h / l10n.cpp (the class S), messages_en.cpp, messages_zh_CN.cpp and
messages_all.h / messages_all.cpp (the registry). The English catalogue is the
template: its texts are the accessors' source texts, and its "@key" entries
declare the placeholders of messages with arguments.
"""
import json
import os
import re
import sys
from collections import OrderedDict

PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")
KEY = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# Keys that are C++ keywords get a trailing underscore as accessor name.
CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast
continue co_await co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false float for friend goto if inline int long mutable namespace new
noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct
switch template this thread_local throw true try typedef typeid typename union unsigned using
virtual void volatile wchar_t while xor xor_eq signals slots emit""".split())


def accessor(key):
    return key + "_" if key in CPP_KEYWORDS else key


def fail(msg):
    sys.stderr.write("gen_strings: " + msg + "\n")
    sys.exit(1)


def load(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f, object_pairs_hook=OrderedDict)
    locale = doc.get("@@locale")
    messages = OrderedDict((k, v) for k, v in doc.items() if not k.startswith("@"))
    meta = OrderedDict((k[1:], v) for k, v in doc.items() if k.startswith("@") and k != "@@locale")
    for k, v in messages.items():
        if not KEY.match(k):
            fail(f"{path}: bad key {k!r}")
        if not isinstance(v, str) or not v:
            fail(f"{path}: {k} needs a non-empty text")
    return locale, messages, meta


def cpp_string(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return 'QStringLiteral(u"' + "".join(out) + '")'


def pieces(text, params):
    """The text as a C++ expression joining literals and arguments."""
    parts, pos = [], 0
    for m in PLACEHOLDER.finditer(text):
        if m.start() > pos:
            parts.append(cpp_string(text[pos:m.start()]))
        name = m.group(1)
        if name not in params:
            fail(f"unknown placeholder {{{name}}}")
        parts.append(f"a.value({params.index(name)})")
        pos = m.end()
    if pos < len(text):
        parts.append(cpp_string(text[pos:]))
    return " + ".join(parts) if parts else "QString()"


def table_source(locale, messages, params_of, symbol):
    lines = [
        "// Generated from the catalogue of the locale %s; do not edit." % locale,
        '#include "generated/messages_all.h"',
        "",
        "// clang-format off",
        "namespace {",
        # Named per locale: the tables may be compiled in one batch.
        f"namespace locale_{locale} {{",
    ]
    functions = {}
    n = 0
    for key in sorted(params_of):
        if params_of[key]:
            functions[key] = f"m{n}"
            lines.append(f"QString m{n}(const QStringList& a) {{ return {pieces(messages[key], params_of[key])}; }}")
            n += 1
    lines.append("")
    lines.append("MessageLookup _notInlinedMessages() {")
    lines.append("  MessageLookup t;")
    lines.append(f'  t.localeName = QStringLiteral("{locale}");')
    lines.append("  t.messages = {")
    for key in sorted(messages):
        if key in functions:
            fn = functions[key]
        else:
            fn = f"[](const QStringList&) {{ return {cpp_string(messages[key])}; }}"
        lines.append(f'    {{QStringLiteral("{key}"), {fn}}},')
    lines.append("  };")
    lines.append("  return t;")
    lines.append("}")
    lines.append(f"}}  // namespace locale_{locale}")
    lines.append("}  // namespace")
    lines.append("")
    lines.append(f"const MessageLookup& {symbol}() {{")
    lines.append(f"  static const MessageLookup table = locale_{locale}::_notInlinedMessages();")
    lines.append("  return table;")
    lines.append("}")
    return "\n".join(lines) + "\n"


ALL_H = r'''// Generated from the string catalogues; do not edit.
// The registry joining the per-locale tables to the window's catalogue.
#pragma once

#include "utils/message_catalogue.h"

#include <QString>

const MessageLookup& messages_en();
const MessageLookup& messages_zh_CN();

// Registers the table of `localeName` (found by name, canonical form or language
// part); false when there is none.
bool initializeMessages(const QString& localeName);
const MessageLookup* _findExact(const QString& localeName);
bool _messagesExistFor(const QString& localeName);
const MessageLookup* _findGeneratedMessagesFor(const QString& localeName);
'''

ALL_CPP = r'''// Generated from the string catalogues; do not edit.
#include "generated/messages_all.h"

#include <functional>
#include <map>

namespace {
// Locales with a table, each with a loader (nothing to load: tables are built in).
const std::map<QString, std::function<void()>>& _deferredLibraries() {
  static const std::map<QString, std::function<void()>> libraries = {
      {QStringLiteral("en"), [] {}},
      {QStringLiteral("zh_CN"), [] {}},
  };
  return libraries;
}
}  // namespace

const MessageLookup* _findExact(const QString& localeName) {
  if (localeName == QLatin1String("en"))
    return &messages_en();
  if (localeName == QLatin1String("zh_CN"))
    return &messages_zh_CN();
  return nullptr;
}

bool _messagesExistFor(const QString& localeName) {
  try {
    return _findExact(localeName) != nullptr;
  } catch (...) {
    return false;
  }
}

const MessageLookup* _findGeneratedMessagesFor(const QString& localeName) {
  for (const QString& name : {localeName, MessageCatalogue::canonicalizedLocale(localeName),
                              MessageCatalogue::shortLocale(localeName)}) {
    if (_messagesExistFor(name))
      return _findExact(name);
  }
  return nullptr;
}

bool initializeMessages(const QString& localeName) {
  const auto& libraries = _deferredLibraries();
  QString found;
  for (const QString& name : {localeName, MessageCatalogue::canonicalizedLocale(localeName),
                              MessageCatalogue::shortLocale(localeName)}) {
    if (libraries.count(name)) {
      found = name;
      break;
    }
  }
  if (found.isEmpty())
    return false;
  libraries.at(found)();
  auto& catalogue = MessageCatalogue::instance();
  if (!catalogue.initialized())
    catalogue.initialize();
  if (!catalogue.isRegistered(found)) {
    const QString canonical = MessageCatalogue::canonicalizedLocale(found);
    const MessageLookup* table = _findGeneratedMessagesFor(canonical);
    catalogue.registerTable(found, table);
    catalogue.registerTable(canonical, table);
  }
  return true;
}
'''


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    en_path, zh_path, out = sys.argv[1:]
    en_locale, en, meta = load(en_path)
    zh_locale, zh, _ = load(zh_path)
    if en_locale != "en" or zh_locale != "zh_CN":
        fail("catalogues must be of the locales en and zh_CN")
    if set(en) != set(zh):
        missing = sorted(set(en) ^ set(zh))
        fail("the catalogues differ in their keys: " + ", ".join(missing))

    params_of = OrderedDict()
    for key, text in en.items():
        declared = list(meta.get(key, {}).get("placeholders", {}).keys())
        for locale_text in (text, zh[key]):
            used = PLACEHOLDER.findall(locale_text)
            if sorted(set(used)) != sorted(declared):
                fail(f"{key}: placeholders {used} do not match the declared {declared}")
        params_of[key] = declared

    os.makedirs(out, exist_ok=True)

    def write(name, text):
        path = os.path.join(out, name)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    write("messages_en.cpp", table_source("en", en, params_of, "messages_en"))
    write("messages_zh_CN.cpp", table_source("zh_CN", zh, params_of, "messages_zh_CN"))

    header = [
        "// Generated from the string catalogues; do not edit.",
        "// One accessor per message key; each gives the text of the window's current",
        "// locale, or its English source text when that locale has no table.",
        "#pragma once",
        "",
        "#include <QString>",
        "",
        "#include <optional>",
        "",
        "// A toolkit locale: a language code and an optional region code.",
        "struct AppLocale {",
        "  QString languageCode;",
        "  std::optional<QString> countryCode;",
        "  // \"zh_CN\", \"en\"",
        "  QString toString() const;",
        "};",
        "",
        "class S {",
        " public:",
        "  // Registers the locale's table, makes it the window's current locale and",
        "  // gives a new S (completes at once).",
        "  static S load(const AppLocale& locale);",
        "  // For code without a view of its own: the texts of the current locale.",
        "  static S current() { return S(); }",
        "",
        f"  static constexpr int keyCount = {len(en)};",
        "",
        "  // clang-format off",
    ]
    body = [
        "// Generated from the string catalogues; do not edit.",
        '#include "generated/l10n.h"',
        "",
        '#include "generated/messages_all.h"',
        "",
        "// clang-format off",
    ]
    for key, text in en.items():
        params = params_of[key]
        if params:
            sig = ", ".join(f"int {p}" for p in params)
            args = ", ".join(f"QString::number({p})" for p in params)
            header.append(f"  QString {accessor(key)}({sig}) const;")
            body.append(f"QString S::{accessor(key)}({sig}) const {{")
            body.append(f'  return MessageCatalogue::instance().lookup(QStringLiteral("{key}"), '
                        f"[&] {{ const QStringList a{{{args}}}; return {pieces(text, params)}; }}(), {{{args}}});")
            body.append("}")
        else:
            header.append(f"  QString {accessor(key)}() const;")
            body.append(f"QString S::{accessor(key)}() const {{")
            body.append(f'  return MessageCatalogue::instance().lookup(QStringLiteral("{key}"), {cpp_string(text)});')
            body.append("}")
    header += [
        "  // clang-format on",
        "};",
        "",
        "// The localisation delegate of the root: locales \"en\" and \"zh_CN\".",
        "class AppLocalizationDelegate {",
        " public:",
        "  constexpr AppLocalizationDelegate() = default;",
        "  // Language \"en\" without a region, then \"zh\" with \"CN\".",
        "  static const AppLocale* supportedLocales(int* count);",
        "  bool isSupported(const AppLocale& locale) const { return _isSupported(locale); }",
        "  S load(const AppLocale& locale) const { return S::load(locale); }",
        "  bool shouldReload(const AppLocalizationDelegate&) const { return false; }",
        "",
        " private:",
        "  static bool _isSupported(const AppLocale& locale);",
        "};",
    ]
    body += [
        "// clang-format on",
        "",
        "QString AppLocale::toString() const {",
        "  if (!countryCode)",
        "    return languageCode;",
        "  return languageCode + QLatin1Char('_') + *countryCode;",
        "}",
        "",
        "S S::load(const AppLocale& locale) {",
        "  const QString name = locale.countryCode && locale.countryCode->isEmpty()",
        "                           ? locale.languageCode",
        "                           : locale.toString();",
        "  const QString localeName = MessageCatalogue::canonicalizedLocale(name);",
        "  initializeMessages(localeName);",
        "  MessageCatalogue::instance().setCurrentLocale(localeName);",
        "  return S();",
        "}",
        "",
        "const AppLocale* AppLocalizationDelegate::supportedLocales(int* count) {",
        "  static const AppLocale locales[] = {{QStringLiteral(\"en\"), std::nullopt},",
        "                                      {QStringLiteral(\"zh\"), QStringLiteral(\"CN\")}};",
        "  if (count)",
        "    *count = 2;",
        "  return locales;",
        "}",
        "",
        "bool AppLocalizationDelegate::_isSupported(const AppLocale& locale) {",
        "  int n = 0;",
        "  const AppLocale* all = supportedLocales(&n);",
        "  for (int i = 0; i < n; ++i) {",
        "    if (all[i].languageCode == locale.languageCode)",
        "      return true;",
        "  }",
        "  return false;",
        "}",
    ]
    write("messages_all.h", ALL_H)
    write("messages_all.cpp", ALL_CPP)
    write("l10n.h", "\n".join(header) + "\n")
    write("l10n.cpp", "\n".join(body) + "\n")


if __name__ == "__main__":
    main()
