#include "grammar.hpp"

namespace vq::grammar {

namespace {

// `#` [`!`] `[` ... `]`. The contents are the attribute's own business: the
// compiler checked them, and they go back untouched.
bool attribute(Parser &p, bool inner, Attribute *out) {
  Attribute a;
  a.hash = p.bump();
  if (inner) {
    if (!p.at_punct('!'))
      return p.expected("`!`");
    a.bang = p.bump();
  }
  if (!p.at_group(VQ_BRACKET))
    return p.expected("`[`");
  a.brackets = p.bump();
  if (out != nullptr)
    *out = a;
  return true;
}

bool at_outer_attribute(const Parser &p) {
  return p.at_punct('#') && !p.nth_is_punct(1, '!');
}

} // namespace

bool outer_attributes(Parser &p, std::vector<Attribute> &out) {
  while (at_outer_attribute(p)) {
    if (!attribute(p, false, &out.emplace_back()))
      return false;
  }
  return true;
}

bool inner_attributes(Parser &p, std::vector<Attribute> &out) {
  while (p.at_punct('#') && p.nth_is_punct(1, '!')) {
    if (!attribute(p, true, &out.emplace_back()))
      return false;
  }
  return true;
}

bool skip_outer_attributes(Parser &p) {
  while (at_outer_attribute(p)) {
    if (!attribute(p, false, nullptr))
      return false;
  }
  return true;
}

} // namespace vq::grammar
