/*
 * Looks up catalogue entries by linear search over the generated tables and renders them: text
 * picks a language's form, the counted overload also chooses the plural form and substitutes the
 * number, and fill replaces named placeholders in one left-to-right pass.
 */
#include "app/messages.hpp"

namespace tovalin::app::messages {

const ErrorTexts* find_error(std::string_view code, std::string_view variant) {
  for (const auto& e : error_table()) {
    if (e.code == code && e.variant == variant) return &e;
  }
  return nullptr;
}

namespace {

const Message* find_message(std::string_view key) {
  for (const auto& m : message_table()) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

const PluralForms& forms_in(const Message& m, Language language) {
  return language == Language::Chinese ? m.zh : m.en;
}

}  // namespace

std::string text(std::string_view key, Language language) {
  const Message* m = find_message(key);
  // An unknown key comes back as the key itself, so a missing entry still shows something
  // readable.
  return m ? std::string(forms_in(*m, language).other) : std::string(key);
}

std::string text(std::string_view key, Language language, std::uint64_t count) {
  const Message* m = find_message(key);
  if (!m) return std::string(key);
  const PluralForms& forms = forms_in(*m, language);
  // English (the only language with two forms) uses "one" for exactly 1.
  std::string out(count == 1 && !forms.one.empty() ? forms.one : forms.other);
  const std::string number = std::to_string(count);
  // Searching resumes after the inserted number, so the number is never re-scanned; 7 is the
  // length of "{count}".
  for (std::size_t at = out.find("{count}"); at != std::string::npos; at = out.find("{count}", at + number.size())) {
    out.replace(at, 7, number);
  }
  return out;
}

std::string fill(std::string_view text, std::initializer_list<Param> params) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const Param* match = nullptr;
    for (const auto& p : params) {
      // When two params share a name, the last one wins.
      if (p.name == name) match = &p;
    }
    out.append(text.substr(at, open - at));
    if (match) {
      out += match->value;
      at = close + 1;
    } else {
      out.push_back('{');
      at = open + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace tovalin::app::messages
