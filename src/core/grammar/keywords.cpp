#include "grammar.hpp"

#include <algorithm>
#include <array>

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

} // namespace

bool is_reserved_word(std::string_view text) {
  return std::binary_search(reserved_words.begin(), reserved_words.end(), text);
}

} // namespace vq::grammar
