#include "grammar.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vq::grammar {

namespace {

// Strict and reserved keywords of every edition, sorted for lookup.
constexpr std::array<std::string_view, 52> reserved_words = {
    "Self",   "_",     "abstract", "as",       "async",   "await", "become",
    "box",    "break", "const",    "continue", "crate",   "do",    "dyn",
    "else",   "enum",  "extern",   "false",    "final",   "fn",    "for",
    "if",     "impl",  "in",       "let",      "loop",    "macro", "match",
    "mod",    "move",  "mut",      "override", "priv",    "pub",   "ref",
    "return", "self",  "static",   "struct",   "super",   "trait", "true",
    "try",    "type",  "typeof",   "unsafe",   "unsized", "use",   "virtual",
    "where",  "while", "yield"};

static_assert(std::is_sorted(reserved_words.begin(), reserved_words.end()));

// No reserved word is longer than eight bytes, so each fits one integer and
// a lookup compares integers instead of strings.
constexpr size_t longest_word = 8;

constexpr uint64_t packed(std::string_view word) {
  uint64_t value = 0;
  for (size_t k = 0; k < word.size(); ++k)
    value |= uint64_t(static_cast<unsigned char>(word[k])) << (8 * k);
  return value;
}

constexpr std::array<uint64_t, reserved_words.size()> packed_words = [] {
  std::array<uint64_t, reserved_words.size()> out{};
  for (size_t k = 0; k < out.size(); ++k)
    out[k] = packed(reserved_words[k]);
  std::sort(out.begin(), out.end());
  return out;
}();

// A bit for each character that begins a reserved word, -1 for others.
constexpr int first_char_bit(char c) {
  if (c >= 'a' && c <= 'z')
    return c - 'a';
  return c == 'S' ? 26 : c == '_' ? 27 : -1;
}

static_assert(std::all_of(reserved_words.begin(), reserved_words.end(),
                          [](std::string_view w) {
                            return !w.empty() && w.size() <= longest_word &&
                                   first_char_bit(w[0]) >= 0;
                          }));

// The first characters of the reserved words of each length: most names
// fail this test before any comparison.
constexpr std::array<uint32_t, longest_word + 1> first_chars_by_length = [] {
  std::array<uint32_t, longest_word + 1> out{};
  for (std::string_view w : reserved_words)
    out[w.size()] |= uint32_t(1) << first_char_bit(w[0]);
  return out;
}();

} // namespace

bool is_reserved_word(std::string_view text) {
  if (text.empty() || text.size() > longest_word)
    return false;
  const int bit = first_char_bit(text[0]);
  if (bit < 0 || !(first_chars_by_length[text.size()] >> bit & 1))
    return false;
  return std::binary_search(packed_words.begin(), packed_words.end(),
                            packed(text));
}

} // namespace vq::grammar
