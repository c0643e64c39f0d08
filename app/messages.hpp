#pragma once
// The message catalogue of the service and the command-line program, generated
// at build time from i18n/messages.json (the interface's table comes from the
// same file): error records by code, with optional variants, and interface
// strings with their plural forms.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tovalin::app::messages {

enum class Language { Chinese, English };  // "zh-CN", "en-US"

struct Texts {
  std::string_view message;
  std::string_view suggestion;
};

struct ErrorTexts {
  std::string_view code;
  std::string_view variant;  // empty for the code's main texts
  Texts zh;
  Texts en;
  const Texts& in(Language language) const { return language == Language::Chinese ? zh : en; }
};

// ICU-like plural forms; `one` is empty where a language has a single form.
struct PluralForms {
  std::string_view one;
  std::string_view other;
};

struct Message {
  std::string_view key;
  PluralForms zh;
  PluralForms en;
};

// The generated tables, in the data file's order.
std::span<const ErrorTexts> error_table();
std::span<const Message> message_table();

// The texts of a code (or of one of its variants), or null when the
// catalogue has none.
const ErrorTexts* find_error(std::string_view code, std::string_view variant = {});

// The interface string for a key, its plural form chosen by `count` and every
// {name} placeholder of `count` filled in; the key itself when it is unknown.
std::string text(std::string_view key, Language language);
std::string text(std::string_view key, Language language, std::uint64_t count);

// A placeholder's name and its value.
struct Param {
  std::string_view name;
  std::string value;
};

// `text` with every {name} of `params` replaced by its value (values are not
// searched again); other placeholders stay as they are.
std::string fill(std::string_view text, std::initializer_list<Param> params);

}  // namespace tovalin::app::messages
