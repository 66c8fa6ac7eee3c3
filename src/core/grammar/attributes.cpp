/*
 * Recognizes outer `#[...]` and inner `#![...]` attributes and records only the token indices of
 * their marks and brackets. Contents are checked inside the entered group but not stored. The
 * token after `#` decides which loop takes an attribute, so `outer_attributes` stops successfully
 * at `#!`.
 */
#include "grammar.hpp"

namespace vq::grammar {

namespace {

// A path, then nothing, a delimited group or `= expression`. What the group
// holds is the attribute's own business: it goes back untouched.
bool meta(Parser &p) {
  if (!simple_path(p))
    return false;
  if (p.eat_punct('='))
    return expression(p);
  if (p.at_group(VQ_PAREN) || p.at_group(VQ_BRACKET) || p.at_group(VQ_BRACE))
    p.bump();
  return true;
}

// `unsafe(meta)` or `meta`, inside the attribute's brackets.
bool attribute_contents(Parser &p) {
  if (p.at_word("unsafe") && p.is_group(p.peek_nth(1), VQ_PAREN)) {
    p.bump();
    p.enter();
    // This `leave` closes the parentheses of `unsafe(...)`; the one at the end closes the
    // attribute's brackets.
    if (!meta(p) || !p.leave())
      return false;
  } else if (!meta(p)) {
    return false;
  }
  return p.leave();
}

// `#` [`!`] `[` ... `]`.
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
  // Taken before `enter`, which moves the cursor inside the group.
  a.brackets = p.peek();
  p.enter();
  if (!attribute_contents(p))
    return false;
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
    // The entry is added before parsing and filled only on success, so after a failure the list
    // ends in a blank one.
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
