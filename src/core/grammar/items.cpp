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

bool body(Parser &p, FunctionItem &out) {
  out.body = p.peek();
  p.enter();
  if (!block_contents(p, out.inner_attributes, out.statements))
    return false;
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
  if (!function_signature(p, out.signature))
    return false;
  if (p.at_punct(';'))
    return p.fail_at(p.peek(), "expected curly braces");
  if (!p.at_group(VQ_BRACE))
    return p.expected("curly braces");
  if (!body(p, out))
    return false;
  if (!p.at_end())
    return p.unexpected();
  return true;
}

bool at_item_start(const Parser &p) { return p.at_word("fn"); }

bool item(Parser &p) {
  // Until the item grammar stands: only functions, bodies as blocks.
  Signature signature;
  if (!skip_outer_attributes(p) || !visibility(p) ||
      !function_signature(p, signature))
    return false;
  if (!p.at_group(VQ_BRACE))
    return p.expected("curly braces");
  return block(p);
}

} // namespace vq::grammar
