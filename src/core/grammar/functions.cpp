#include "grammar.hpp"

namespace vq::grammar {

namespace {

bool qualifiers(Parser &p) {
  p.eat_word("const");
  p.eat_word("async");
  p.eat_word("unsafe");
  if (p.eat_word("extern") && p.at_literal()) {
    const std::string_view abi = p.tokens().text(p.peek());
    if (abi.starts_with('"') || abi.starts_with("r\"") || abi.starts_with("r#"))
      p.bump();
  }
  return true;
}

// Until the signature grammar stands: the generic parameters and the
// parameter list's parentheses, found by bracket depth.
bool provisional_parameters(Parser &p, Signature &out) {
  int angle = 0;
  while (!p.at_end()) {
    if (angle == 0 && p.at_group(VQ_PAREN)) {
      out.parameters = p.peek();
      out.before_parameters.end = p.pos();
      p.bump();
      return true;
    }
    if (p.at_op("->")) {
      p.eat_op("->");
      continue;
    }
    if (p.at_punct('<'))
      ++angle;
    else if (p.at_punct('>'))
      --angle;
    p.bump();
  }
  return p.expected("`(`");
}

bool provisional_rest_of_signature(Parser &p, Signature &out) {
  while (!p.at_end() && !p.at_group(VQ_BRACE) && !p.at_punct(';'))
    p.bump();
  out.after_parameters.end = p.pos();
  return true;
}

} // namespace

bool function_signature(Parser &p, Signature &out) {
  out.before_parameters.begin = p.pos();
  if (!qualifiers(p))
    return false;
  if (!p.eat_word("fn"))
    return p.expected("`fn`");
  if (!identifier(p) || !provisional_parameters(p, out))
    return false;
  out.after_parameters.begin = p.pos();
  return provisional_rest_of_signature(p, out);
}

} // namespace vq::grammar
