#include "grammar.hpp"

namespace vq::grammar {

namespace {

// `const async unsafe extern "ABI"`, each where written, in this order.
// `safe` stands only in extern blocks, but the tokens cannot tell.
bool qualifiers(Parser &p) {
  p.eat_word("const");
  p.eat_word("async");
  if (!p.eat_word("unsafe") && p.at_word("safe") &&
      (p.nth_is_word(1, "fn") || p.nth_is_word(1, "extern")))
    p.bump();
  if (p.eat_word("extern"))
    return abi(p);
  return true;
}

// `self`, `mut self`, `&self`, `&mut self`, `&'a self`, `&'a mut self`,
// each of the first two with an optional `: Type`.
unsigned receiver_length(const Parser &p) {
  unsigned n = 0;
  if (p.nth_is_punct(n, '&')) {
    ++n;
    if (p.nth_is_punct(n, '\'') && p.is_ident(p.peek_nth(n + 1)))
      n += 2;
  }
  if (p.nth_is_word(n, "mut"))
    ++n;
  if (!p.nth_is_word(n, "self"))
    return 0;
  // `self::CONST` would be a path pattern.
  if (p.nth_is_punct(n + 1, ':') && p.tokens().is_joint(p.peek_nth(n + 1)) &&
      p.nth_is_punct(n + 2, ':'))
    return 0;
  return n + 1;
}

bool receiver(Parser &p, unsigned length) {
  const bool by_value = !p.at_punct('&');
  for (unsigned k = 0; k < length; ++k)
    p.bump();
  if (by_value && p.eat_punct(':'))
    return type(p);
  return true;
}

// Whether the parameter ahead is `pattern: type`: a `:` that is not part of
// `::` before the parameter's end, outside generic arguments. Without one,
// it is a type alone, as 2015-edition trait methods may write it.
bool has_pattern(const Parser &p) {
  const Tokens &t = p.tokens();
  const Index end = p.level_end();
  int angles = 0;
  Index i = p.peek();
  while (i < end) {
    if (t.is_none_group(i)) {
      ++i;
      continue;
    }
    if (t.is_punct(i, ':')) {
      const Index next = t.end(i);
      if (t.is_joint(i) && next < end && t.is_punct(next, ':')) {
        i = t.end(next);
        continue;
      }
      if (angles == 0)
        return true;
    } else if (t.is_punct(i, '-') && t.is_joint(i) && t.end(i) < end &&
               t.is_punct(t.end(i), '>')) {
      i = t.end(i);
    } else if (t.is_punct(i, '<')) {
      ++angles;
    } else if (t.is_punct(i, '>')) {
      if (angles > 0)
        --angles;
    } else if (t.is_punct(i, ',') && angles == 0) {
      return false;
    }
    i = t.end(i);
  }
  return false;
}

bool parameter(Parser &p, bool first) {
  if (!skip_outer_attributes(p))
    return false;
  if (first) {
    if (const unsigned length = receiver_length(p))
      return receiver(p, length);
  }
  if (p.eat_op("..."))
    return true;
  if (!has_pattern(p))
    return type(p);
  if (!pattern_no_top_alt(p))
    return false;
  if (!p.eat_punct(':'))
    return p.expected("`:`");
  if (p.eat_op("..."))
    return true;
  return type(p);
}

bool parameters(Parser &p, Signature &out) {
  if (!p.at_group(VQ_PAREN))
    return p.expected("`(`");
  out.before_parameters.end = p.pos();
  out.parameters = p.peek();
  bool first = true;
  return comma_separated(p, "`,` or `)`", [&first](Parser &q) {
    const bool ok = parameter(q, first);
    first = false;
    return ok;
  });
}

} // namespace

bool function_signature(Parser &p, Signature &out) {
  out.before_parameters.begin = p.pos();
  if (!qualifiers(p))
    return false;
  if (!p.eat_word("fn"))
    return p.expected("`fn`");
  if (!identifier(p) || !generic_params(p) || !parameters(p, out))
    return false;
  out.after_parameters.begin = p.pos();
  if (p.eat_op("->") && !type(p))
    return false;
  if (!where_clause(p))
    return false;
  out.after_parameters.end = p.pos();
  return true;
}

} // namespace vq::grammar
