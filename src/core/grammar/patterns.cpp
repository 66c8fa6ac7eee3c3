/*
 * Recognises patterns by moving the parser over them, and returns false as soon as a step fails.
 * `pattern` takes alternatives joined by `|` and hands each to `pattern_no_top_alt`, which picks a
 * form from the next tokens and recurses for nested patterns. A `range` flag travels with that
 * choice: beneath `&` and `box` it is false, so a range operator after the operand stays unread.
 */
#include "grammar.hpp"

namespace vq::grammar {

namespace {

// `..=` and `...` begin with the same two dots, so both are ruled out.
bool at_rest_op(const Parser &p) {
  return p.at_op("..") && !p.at_op("..=") && !p.at_op("...");
}

bool at_literal_start(const Parser &p) {
  return p.at_literal() || p.at_word("true") || p.at_word("false") ||
         (p.at_punct('-') && p.is_literal(p.peek_nth(1)));
}

// The start of a range pattern's bound: a literal or a path.
bool at_range_bound_start(const Parser &p) {
  return at_literal_start(p) || p.at_punct('<') || at_path_start(p);
}

// Call only once `at_literal_start` holds: the token after the optional `-` is taken unchecked.
bool literal(Parser &p) {
  p.eat_punct('-');
  p.bump();
  return true;
}

bool range_bound(Parser &p) {
  if (at_literal_start(p))
    return literal(p);
  if (p.at_punct('<'))
    return qualified_path_in_expression(p);
  if (!at_path_start(p))
    return p.expected("range bound");
  return path_in_expression(p);
}

// After a pattern that can be a range's lower bound: `..=hi`, `...hi`,
// `..hi` or an open `..`.
bool range_tail(Parser &p) {
  // The longer operators go first: in `1..=5`, trying `..` first would leave `=5` behind. Only a
  // plain `..` may lack an upper bound.
  if (p.eat_op("..=") || p.eat_op("..."))
    return range_bound(p);
  if (p.eat_op(".."))
    return !at_range_bound_start(p) || range_bound(p);
  return true;
}

// A parenthesised or bracketed list of patterns, trailing comma allowed.
bool pattern_list(Parser &p, std::string_view closing) {
  p.enter();
  while (!p.at_end()) {
    if (!pattern(p))
      return false;
    // The list may end after a pattern or after a comma, so `()`, `(a)` and `(a, b,)` all pass.
    if (p.at_end())
      break;
    if (!p.eat_punct(','))
      return p.expected(closing);
  }
  return p.leave();
}

bool at_single_colon(const Parser &p) {
  const Index i = p.peek_nth(1);
  return p.is_punct(i, ':') &&
         !(p.tokens().is_joint(i) && p.is_punct(p.peek_nth(2), ':'));
}

bool field_pattern(Parser &p) {
  if (!skip_outer_attributes(p))
    return false;
  // A tuple struct's field by number, as in `0: x`; the two bumps take the literal and the colon.
  if (p.at_literal() && at_single_colon(p)) {
    p.bump();
    p.bump();
    return pattern(p);
  }
  // These words mark the shorthand form, where the field's name is also the binding, so no `:
  // pattern` is read after it.
  if (p.at_word("ref") || p.at_word("mut") || p.at_word("box")) {
    p.eat_word("box");
    p.eat_word("ref");
    p.eat_word("mut");
    return identifier(p);
  }
  if (!identifier(p))
    return false;
  if (!p.eat_punct(':'))
    return true;
  return pattern(p);
}

// `{ a, b: pattern, 0: pattern, .. }`
bool struct_fields(Parser &p) {
  p.enter();
  while (!p.at_end()) {
    if (!skip_outer_attributes(p))
      return false;
    // The rest must close the list: even a comma after `..` is refused.
    if (at_rest_op(p)) {
      p.eat_op("..");
      if (!p.at_end())
        return p.expected("`}`");
      break;
    }
    if (!field_pattern(p))
      return false;
    if (p.at_end())
      break;
    if (!p.eat_punct(','))
      return p.expected("`,` or `}`");
  }
  return p.leave();
}

bool at_macro_bang(const Parser &p) {
  // The index is checked against the level's end before the token there is looked up.
  const Index group = p.peek_nth(1);
  return p.at_punct('!') && group < p.level_end() &&
         p.tokens().is_group(group) && !p.tokens().is_none_group(group);
}

// `ref mut name @ subpattern`
bool binding(Parser &p) {
  p.eat_word("ref");
  p.eat_word("mut");
  if (!identifier(p))
    return false;
  // The subpattern stops at a top-level `|`, so `x @ 1 | 2` reads as `x @ 1` or `2`.
  return !p.eat_punct('@') || pattern_no_top_alt(p);
}

// What follows a path: a macro's group, a tuple struct's or a struct's
// fields, an `@` subpattern after a lone name, or a range.
bool after_path(Parser &p, bool lone_identifier, bool range) {
  if (at_macro_bang(p)) {
    p.bump();
    p.bump();
    return true;
  }
  if (p.at_group(VQ_PAREN))
    return pattern_list(p, "`,` or `)`");
  if (p.at_group(VQ_BRACE))
    return struct_fields(p);
  // `@` is taken only after a bare name; after `a::b` it is left unread.
  if (lone_identifier && p.eat_punct('@'))
    return pattern_no_top_alt(p);
  return !range || range_tail(p);
}

bool pattern_without_range_or_tail(Parser &p, bool range);

bool pattern_without_range(Parser &p) {
  return pattern_without_range_or_tail(p, false);
}

bool reference(Parser &p) {
  // Takes a single `&`; for `&&x` the recursion reads the second as another reference.
  p.bump(); // `&`
  p.eat_word("mut");
  return pattern_without_range(p);
}

bool pattern_without_range_or_tail(Parser &p, bool range) {
  if (!p.room_to_descend())
    return false;
  // A macro fragment holds a whole pattern, yet may still be a range's lower bound, so the tail is
  // looked for after leaving the group.
  if (p.at_undelimited()) {
    p.enter_undelimited();
    if (!pattern(p) || !p.leave())
      return false;
    return !range || range_tail(p);
  }
  if (p.at_punct('&'))
    return reference(p);
  if (p.at_group(VQ_PAREN))
    return pattern_list(p, "`,` or `)`");
  if (p.at_group(VQ_BRACKET))
    return pattern_list(p, "`,` or `]`");
  if (p.eat_word("_"))
    return true;
  if (p.eat_op("..=") || p.eat_op("..."))
    return range_bound(p);
  if (p.eat_op(".."))
    return !range || !at_range_bound_start(p) || range_bound(p);
  if (p.at_word("const") && p.is_group(p.peek_nth(1), VQ_BRACE)) {
    p.bump();
    return block(p);
  }
  if (at_literal_start(p))
    return literal(p) && (!range || range_tail(p));
  if (p.at_word("ref") || p.at_word("mut"))
    return binding(p);
  if (p.at_word("box")) {
    p.bump();
    return pattern_without_range(p);
  }
  if (p.at_punct('<'))
    return qualified_path_in_expression(p) && after_path(p, false, range);
  if (!at_path_start(p))
    return expected_construct(p, "pattern");
  bool lone = false;
  if (!path_in_expression(p, lone))
    return false;
  return after_path(p, lone, range);
}

} // namespace

bool pattern_no_top_alt(Parser &p) {
  return pattern_without_range_or_tail(p, true);
}

bool pattern(Parser &p) {
  if (!p.room_to_descend())
    return false;
  p.eat_punct('|');
  if (!pattern_no_top_alt(p))
    return false;
  // `||` is not read as a separator with an empty alternative; it ends the pattern.
  while (p.at_punct('|') && !p.at_op("||")) {
    p.bump();
    if (!pattern_no_top_alt(p))
      return false;
  }
  return true;
}

} // namespace vq::grammar
