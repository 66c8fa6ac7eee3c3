/*
 * Recognizes the two optional generic parts of a declaration, the `<...>` parameter list and the
 * `where` clause. Both entry points return true and consume nothing when their opening token is
 * absent, so callers can chain them unconditionally. Each loops over comma-separated entries, and
 * helpers tell lifetimes, consts and types apart by the next token. A false return is passed
 * straight up to the caller.
 */
#include "grammar.hpp"

namespace vq::grammar {

namespace {

// `'a + 'b`, possibly empty, a trailing `+` allowed.
bool lifetime_bounds(Parser &p) {
  while (at_lifetime(p)) {
    if (!lifetime(p))
      return false;
    if (!p.eat_punct('+'))
      break;
  }
  return true;
}

// Unlike type_param_bounds, this accepts no bounds at all, so `T:` passes in a parameter list and
// in a where clause.
bool optional_bounds(Parser &p) {
  return !at_bound_start(p) || type_param_bounds(p);
}

// A const parameter's default: a block, a literal (negative too) or a path.
bool const_default(Parser &p) {
  if (p.at_group(VQ_BRACE))
    return block(p);
  // Only a literal may follow the minus: `-1` passes, `-N` fails.
  if (p.eat_punct('-')) {
    if (!p.at_literal())
      return p.expected("literal");
    p.bump();
    return true;
  }
  if (p.at_literal() || p.at_word("true") || p.at_word("false")) {
    p.bump();
    return true;
  }
  if (!at_path_start(p))
    return p.expected("const argument");
  return path_in_expression(p);
}

bool const_param(Parser &p) {
  p.bump(); // `const`
  if (!identifier(p))
    return false;
  if (!p.eat_punct(':'))
    return p.expected("`:`");
  if (!type(p))
    return false;
  return !p.eat_punct('=') || const_default(p);
}

bool type_param(Parser &p) {
  if (!p.at_ident())
    return p.expected("generic parameter");
  if (!identifier(p))
    return false;
  if (p.eat_punct(':') && !optional_bounds(p))
    return false;
  return !p.eat_punct('=') || type(p);
}

bool generic_param(Parser &p) {
  if (!skip_outer_attributes(p))
    return false;
  if (at_lifetime(p)) {
    if (!lifetime(p))
      return false;
    return !p.eat_punct(':') || lifetime_bounds(p);
  }
  if (p.at_word("const"))
    return const_param(p);
  return type_param(p);
}

bool where_predicate(Parser &p) {
  if (at_lifetime(p)) {
    if (!lifetime(p))
      return false;
    if (!p.eat_punct(':'))
      return p.expected("`:`");
    return lifetime_bounds(p);
  }
  if (!for_lifetimes(p) || !type(p))
    return false;
  if (!p.eat_punct(':'))
    return p.expected("`:`");
  return optional_bounds(p);
}

// Where a where clause ends: the body, a `;`, a type alias's `=`.
bool at_where_clause_end(const Parser &p) {
  return p.at_end() || p.at_group(VQ_BRACE) || p.at_punct(';') ||
         p.at_punct('=');
}

} // namespace

bool generic_params(Parser &p) {
  if (!p.at_punct('<'))
    return true;
  if (!p.room_to_descend())
    return false;
  p.bump();
  // Testing for `>` before each parameter admits `<>` and a trailing comma, as in `<T,>`.
  while (!p.eat_punct('>')) {
    if (!generic_param(p))
      return false;
    if (p.eat_punct('>'))
      break;
    if (!p.eat_punct(','))
      return p.expected("`,` or `>`");
  }
  return true;
}

bool where_clause(Parser &p) {
  if (!p.eat_word("where"))
    return true;
  while (!at_where_clause_end(p)) {
    if (!where_predicate(p))
      return false;
    // A predicate with no comma after it ends the clause; the caller judges the token that
    // follows.
    if (!p.eat_punct(','))
      break;
  }
  return true;
}

} // namespace vq::grammar
