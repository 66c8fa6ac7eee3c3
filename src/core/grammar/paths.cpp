#include "grammar.hpp"

namespace vq::grammar {

namespace {

// Words that are keywords only from the 2018 edition on; a path of an
// earlier edition may use them as names.
bool is_edition_word(std::string_view text) {
  return text == "async" || text == "await" || text == "dyn" || text == "try";
}

bool is_root_word(std::string_view text) {
  return text == "super" || text == "self" || text == "Self" || text == "crate";
}

// An identifier that names something: raw, or not a keyword of every
// edition.
bool is_plain_identifier(const Parser &p, Index i) {
  if (!p.is_ident(i))
    return false;
  if (p.tokens().is_raw(i))
    return true;
  const std::string_view text = p.tokens().text(i);
  return !is_reserved_word(text) || is_edition_word(text);
}

bool is_segment_word(const Parser &p, Index i) {
  return is_plain_identifier(p, i) || (p.is_ident(i) && !p.tokens().is_raw(i) &&
                                       is_root_word(p.tokens().text(i)));
}

// `::` joined, and the token after it.
bool at_path_separator(const Parser &p) { return p.at_op("::"); }
Index after_separator(const Parser &p) { return p.peek_nth(2); }

bool segment_name(Parser &p) {
  if (is_segment_word(p, p.peek())) {
    p.bump();
    return true;
  }
  if (!p.at_ident())
    return p.expected("identifier");
  return identifier(p);
}

// `:` standing alone, not the first half of `::`.
bool at_single_colon(const Parser &p, unsigned n) {
  const Index i = p.peek_nth(n);
  if (!p.is_punct(i, ':'))
    return false;
  return !(p.tokens().is_joint(i) && p.is_punct(p.peek_nth(n + 1), ':'));
}

bool at_binding_equals(const Parser &p) {
  return p.at_punct('=') && !p.at_op("==");
}

// `Fn(A, B) -> C` sugar of a type path segment.
bool parenthesized_args(Parser &p) {
  if (!comma_separated(p, "`,` or `)`", type))
    return false;
  if (p.eat_op("->"))
    return type_no_bounds(p);
  return true;
}

// What may follow a type path segment's name: generic arguments or the
// parenthesised sugar, each with an optional `::` before it.
bool type_segment_args(Parser &p) {
  if (at_path_separator(p)) {
    const Index next = after_separator(p);
    if (p.is_punct(next, '<') || p.is_group(next, VQ_PAREN))
      p.eat_op("::");
  }
  // `<=` never opens generic arguments: `x as u64 <= y` compares.
  if (p.at_punct('<') && !p.at_op("<="))
    return generic_args(p);
  if (p.at_group(VQ_PAREN))
    return parenthesized_args(p);
  return true;
}

// The segments after a qualified path's `>` or after a first segment.
bool type_segments_after(Parser &p) {
  while (at_path_separator(p)) {
    p.eat_op("::");
    if (!segment_name(p) || !type_segment_args(p))
      return false;
  }
  return true;
}

bool expression_segments_after(Parser &p, bool &generic) {
  while (at_path_separator(p)) {
    p.eat_op("::");
    if (p.at_punct('<')) {
      generic = true;
      if (!generic_args(p))
        return false;
      continue;
    }
    if (!segment_name(p))
      return false;
  }
  return true;
}

bool qualified_path_type(Parser &p) {
  p.bump(); // `<`
  if (!type(p))
    return false;
  const bool cast = p.eat_word("as");
  if (cast && !type_path(p))
    return false;
  if (!p.eat_punct('>'))
    return p.expected(cast ? "`>`" : "`as` or `>`");
  if (!at_path_separator(p))
    return p.expected("`::`");
  return true;
}

// `Name = Type`, `Name: Bounds`, with generic arguments on `Name`; or, when
// neither follows, a type path that began with `Name<...>`.
bool binding_or_type(Parser &p) {
  p.bump(); // the name
  if (p.at_punct('<') && !generic_args(p))
    return false;
  if (at_binding_equals(p)) {
    p.bump();
    return type(p);
  }
  if (at_single_colon(p, 0)) {
    p.bump();
    return type_param_bounds(p);
  }
  return type_segments_after(p) && type_after_path(p, true);
}

bool const_argument_literal(Parser &p) {
  if (p.at_punct('-')) {
    p.bump();
    if (!p.at_literal())
      return p.expected("literal");
  }
  p.bump();
  return true;
}

bool generic_arg(Parser &p) {
  // A macro fragment: a type, an expression or a lifetime, whole.
  if (p.at_undelimited()) {
    if (!p.room_to_descend())
      return false;
    p.enter_undelimited();
    return generic_arg(p) && p.leave();
  }
  // `'a + Trait`: a trait object whose first bound is a lifetime.
  if (at_lifetime(p))
    return lifetime(p) && (!p.at_punct('+') || more_bounds(p));
  if (p.at_group(VQ_BRACE))
    return block(p);
  if (p.at_literal() || p.at_punct('-') || p.at_word("true") ||
      p.at_word("false"))
    return const_argument_literal(p);
  if (is_plain_identifier(p, p.peek())) {
    const Index next = p.peek_nth(1);
    if (p.is_punct(next, '<') ||
        (p.is_punct(next, '=') && !p.is_punct(p.peek_nth(2), '=')) ||
        at_single_colon(p, 1))
      return binding_or_type(p);
  }
  return type(p);
}

} // namespace

bool at_path_start(const Parser &p) {
  return at_path_separator(p) || is_segment_word(p, p.peek());
}

bool generic_args(Parser &p) {
  if (!p.room_to_descend())
    return false;
  if (!p.eat_punct('<'))
    return p.expected("`<`");
  while (!p.eat_punct('>')) {
    if (!generic_arg(p))
      return false;
    if (p.eat_punct('>'))
      return true;
    if (!p.eat_punct(','))
      return p.expected("`,` or `>`");
  }
  return true;
}

bool path_in_expression(Parser &p, bool &lone_identifier) {
  if (!p.room_to_descend())
    return false;
  const bool global = p.eat_op("::");
  const bool plain = is_plain_identifier(p, p.peek());
  // A plain identifier is a segment name: no need to classify it again.
  if (plain)
    p.bump();
  else if (!segment_name(p))
    return false;
  bool generic = false;
  const bool more = at_path_separator(p);
  if (!expression_segments_after(p, generic))
    return false;
  lone_identifier = plain && !global && !more;
  return true;
}

bool path_in_expression(Parser &p) {
  bool lone = false;
  return path_in_expression(p, lone);
}

bool type_path(Parser &p) {
  if (!p.room_to_descend())
    return false;
  p.eat_op("::");
  if (!segment_name(p) || !type_segment_args(p))
    return false;
  return type_segments_after(p);
}

bool simple_path(Parser &p) {
  p.eat_op("::");
  if (p.at_word("Self"))
    return p.fail_at(p.peek(), "expected identifier, found keyword `Self`");
  if (!segment_name(p))
    return false;
  // A `::` before `{` or `*` belongs to whoever reads the path (use trees).
  while (at_path_separator(p) && p.is_ident(after_separator(p)) &&
         !p.is_word(after_separator(p), "Self")) {
    p.eat_op("::");
    if (!segment_name(p))
      return false;
  }
  return true;
}

bool qualified_path_in_expression(Parser &p) {
  if (!p.room_to_descend() || !qualified_path_type(p))
    return false;
  bool generic = false;
  return expression_segments_after(p, generic);
}

bool qualified_path_in_type(Parser &p) {
  if (!p.room_to_descend() || !qualified_path_type(p))
    return false;
  return type_segments_after(p);
}

} // namespace vq::grammar
