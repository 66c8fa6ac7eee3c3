#include "grammar.hpp"

#include <algorithm>
#include <array>

namespace vq::grammar {

namespace {

// Strict and reserved keywords of every edition, sorted to be read easily.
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

constexpr size_t longest_word = 8;

static_assert(std::all_of(reserved_words.begin(), reserved_words.end(),
                          [](std::string_view w) {
                            return !w.empty() && w.size() <= longest_word;
                          }));

// A word's slot in a table of the reserved words: its length and its first,
// last and second-to-last characters, weighted so that no two reserved
// words share a slot. A lookup is one hash and at most one comparison.
constexpr size_t slot_count = 256;

struct Weights {
  unsigned first = 0;
  unsigned second_to_last = 0;
};

constexpr size_t slot(std::string_view word, Weights w) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(word[k]); };
  const size_t n = word.size();
  return (n + w.first * at(0) + w.second_to_last * at(n > 1 ? n - 2 : 0) +
          at(n - 1)) %
         slot_count;
}

constexpr bool separates_all(Weights w) {
  std::array<bool, slot_count> taken{};
  for (std::string_view word : reserved_words) {
    const size_t k = slot(word, w);
    if (taken[k])
      return false;
    taken[k] = true;
  }
  return true;
}

constexpr Weights find_weights() {
  constexpr unsigned limit = 64;
  for (unsigned first = 1; first < limit; ++first)
    for (unsigned second_to_last = 1; second_to_last < limit; ++second_to_last)
      if (separates_all(Weights{first, second_to_last}))
        return Weights{first, second_to_last};
  return Weights{};
}

constexpr Weights weights = find_weights();
static_assert(weights.first != 0, "no weights separate the reserved words");

constexpr std::array<std::string_view, slot_count> slots = [] {
  std::array<std::string_view, slot_count> out{};
  for (std::string_view word : reserved_words)
    out[slot(word, weights)] = word;
  return out;
}();

} // namespace

bool is_reserved_word(std::string_view text) {
  if (text.empty() || text.size() > longest_word)
    return false;
  return slots[slot(text, weights)] == text;
}

} // namespace vq::grammar
