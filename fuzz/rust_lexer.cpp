/*
 * Blanks out the place markers, lexes the source and appends the tokens to the buffer, which stays
 * untouched when lexing fails.
 */
#include "rust_lexer.hpp"

#include "../tools/lexer.hpp"

namespace vq::fuzz {

namespace {

std::string without_markers(std::string_view source) {
  std::string out(source);
  // Two spaces replace the two bytes of a marker, so positions in the source do not shift.
  for (const std::string_view marker : {"\xc2\xab", "\xc2\xbb"})
    for (size_t at = out.find(marker); at != std::string::npos;
         at = out.find(marker, at))
      out.replace(at, marker.size(), "  ");
  return out;
}

} // namespace

bool lex_rust(std::string_view source, TokenBuffer &out,
              std::vector<unsigned> *lines, std::string *error) {
  const tools::Lexed lexed = tools::lex(without_markers(source));
  if (!lexed.error.empty()) {
    if (error != nullptr)
      *error = lexed.error + " at line " + std::to_string(lexed.error_at.line);
    return false;
  }
  if (lines != nullptr) {
    // Pads for tokens already in the buffer, so that `lines` shares its indices; this must come
    // before the append changes the count.
    lines->resize(out.count());
    for (const tools::Position &p : lexed.start)
      lines->push_back(p.line);
  }
  out.append_lexed(lexed.tokens, lexed.text);
  return true;
}

} // namespace vq::fuzz
