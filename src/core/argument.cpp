#include "argument.hpp"

#include "grammar/grammar.hpp"

namespace vq {

bool parse_argument(Parser &p, Index &identifier) {
  if (!p.at_ident())
    return p.expected("identifier");
  const Index i = p.peek();
  const std::string_view text = p.tokens().text(i);
  // Unlike names inside the item, the argument refuses every reserved word
  // whatever the edition.
  if (!p.tokens().is_raw(i) && grammar::is_reserved_word(text))
    return p.fail_at(i, "expected identifier, found keyword `" +
                            std::string(text) + "`");
  identifier = p.bump();
  if (!p.at_end())
    return p.unexpected();
  return true;
}

std::string identifier_text(const Tokens &tokens, Index identifier) {
  std::string text = tokens.is_raw(identifier) ? "r#" : "";
  text += tokens.text(identifier);
  return text;
}

} // namespace vq
