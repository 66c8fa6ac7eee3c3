#include "grammar.hpp"

namespace vq::grammar {

namespace {

// Words that are keywords only from the 2018 edition on; a crate of an
// earlier edition may use them as names.
bool is_edition_word(std::string_view text) {
  return text == "async" || text == "await" || text == "dyn" || text == "try";
}

// The first token inside a group, seen through undelimited groups.
Index first_inside(const Tokens &t, Index group) {
  Index i = group + 1;
  while (i < t.end(group) && t.is_none_group(i))
    ++i;
  return i;
}

bool is_restricted_visibility(const Tokens &t, Index group) {
  const Index first = first_inside(t, group);
  if (first >= t.end(group))
    return false;
  if (t.is_word(first, "in"))
    return true;
  const bool word = t.is_word(first, "crate") || t.is_word(first, "self") ||
                    t.is_word(first, "super");
  Index next = t.end(first);
  while (next < t.end(group) && t.is_none_group(next))
    ++next;
  return word && next >= t.end(group);
}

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
bool provisional_parameters(Parser &p, FunctionItem &out) {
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

bool provisional_rest_of_signature(Parser &p, FunctionItem &out) {
  while (!p.at_end() && !p.at_group(VQ_BRACE) && !p.at_punct(';'))
    p.bump();
  out.after_parameters.end = p.pos();
  if (p.at_punct(';'))
    return p.fail_at(p.peek(), "expected curly braces");
  if (!p.at_group(VQ_BRACE))
    return p.expected("curly braces");
  return true;
}

bool body(Parser &p, FunctionItem &out) {
  out.body = p.peek();
  p.enter();
  if (!inner_attributes(p, out.inner_attributes))
    return false;
  Range rest{p.pos(), p.level_end()};
  while (!p.at_end())
    p.bump();
  if (!rest.empty())
    out.statements.push_back(rest);
  return p.leave();
}

} // namespace

bool identifier(Parser &p) {
  if (!p.at_ident())
    return p.expected("identifier");
  const Index i = p.peek();
  const std::string_view text = p.tokens().text(i);
  if (!p.tokens().is_raw(i) && is_reserved_word(text) && !is_edition_word(text))
    return p.fail_at(i, "expected identifier, found keyword `" +
                            std::string(text) + "`");
  p.bump();
  return true;
}

bool visibility(Parser &p) {
  if (!p.eat_word("pub"))
    return true;
  if (p.at_group(VQ_PAREN) && is_restricted_visibility(p.tokens(), p.peek()))
    p.bump();
  return true;
}

bool function_item_stream(Parser &p, FunctionItem &out) {
  if (!outer_attributes(p, out.outer_attributes))
    return false;
  out.visibility.begin = p.pos();
  if (!visibility(p))
    return false;
  out.visibility.end = p.pos();
  out.before_parameters.begin = p.pos();
  if (!qualifiers(p))
    return false;
  if (!p.eat_word("fn"))
    return p.expected("`fn`");
  if (!identifier(p) || !provisional_parameters(p, out))
    return false;
  out.after_parameters.begin = p.pos();
  if (!provisional_rest_of_signature(p, out) || !body(p, out))
    return false;
  if (!p.at_end())
    return p.unexpected();
  return true;
}

} // namespace vq::grammar
