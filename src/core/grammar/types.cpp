/*
 * Recognises types and trait bounds in a token stream without building a tree: a rule advances the
 * shared Parser cursor and returns true, or records a refusal there and returns false. type() and
 * type_no_bounds() both lead to type_with(), which looks at the next token and hands over to one
 * rule. The `bounds` flag carried along says whether a `+` after the type belongs to it; where it
 * is false, the `+` is left for the caller. Rules that step into a group leave it again before
 * they succeed, and room_to_descend() guards the recursion.
 */
#include "grammar.hpp"

namespace vq::grammar {

namespace {

bool is_root_word(std::string_view text) {
  return text == "super" || text == "self" || text == "Self" || text == "crate";
}

// After `dyn`: does a bound follow (a trait object), or is `dyn` itself the
// name of a type, as it may be in a 2015-edition crate?
bool dyn_starts_object(const Parser &p) {
  const Index next = p.peek_nth(1);
  if (p.is_punct(next, '?') || p.is_group(next, VQ_PAREN) ||
      p.is_word(next, "for"))
    return true;
  if (p.is_punct(next, '\''))
    return p.is_ident(p.peek_nth(2));
  // `dyn ::path::Trait` opens an object, while the lone colon of `dyn: T` leaves `dyn` a name.
  if (p.is_punct(next, ':'))
    return p.tokens().is_joint(next) && p.is_punct(p.peek_nth(2), ':');
  if (!p.is_ident(next))
    return false;
  const std::string_view text = p.tokens().text(next);
  // Reserved words cannot begin a bound here, except path roots such as `crate`; `r#fn` is raw and
  // so a plain name.
  return p.tokens().is_raw(next) || !is_reserved_word(text) ||
         is_root_word(text);
}

// `(T)`, `(T,)`, `(A, B)`, `()`; `(Trait) + Send` continues as bounds.
bool parenthesized_or_tuple(Parser &p, bool bounds) {
  p.enter();
  if (p.at_end())
    return p.leave();
  if (!type(p))
    return false;
  if (p.at_end()) {
    if (!p.leave())
      return false;
    // One type with no comma is just parenthesised, so a `+` may follow. With bounds off, as in
    // `&(A) + B`, the `+ B` stays unread.
    return !bounds || !p.at_punct('+') || more_bounds(p);
  }
  while (p.eat_punct(',')) {
    if (p.at_end())
      break;
    if (!type(p))
      return false;
  }
  if (!p.at_end())
    return p.expected("`,` or `)`");
  return p.leave();
}

// `[T]` or `[T; LENGTH]`.
bool slice_or_array(Parser &p) {
  p.enter();
  if (!type(p))
    return false;
  if (p.eat_punct(';') && !expression(p))
    return false;
  if (!p.at_end())
    return p.expected("`;` or `]`");
  return p.leave();
}

bool reference(Parser &p) {
  p.bump(); // `&`
  if (at_lifetime(p) && !lifetime(p))
    return false;
  p.eat_word("mut");
  return type_no_bounds(p);
}

bool raw_pointer(Parser &p) {
  p.bump(); // `*`
  if (!p.eat_word("const") && !p.eat_word("mut"))
    return p.expected("`const` or `mut`");
  return type_no_bounds(p);
}

// A parameter name of a function pointer type: `name:` or `_:`.
bool at_named_parameter(const Parser &p) {
  if (!p.at_ident())
    return false;
  const Index colon = p.peek_nth(1);
  // The joint test tells `a: T` from the path `a::T`, whose first colon is joined to a second.
  return p.is_punct(colon, ':') &&
         !(p.tokens().is_joint(colon) && p.is_punct(p.peek_nth(2), ':'));
}

bool function_pointer_parameters(Parser &p) {
  p.enter();
  while (!p.at_end()) {
    if (!skip_outer_attributes(p))
      return false;
    // `...` must come last: after an optional comma the loop ends, and leave() refuses whatever
    // still follows.
    if (p.eat_op("...")) {
      p.eat_punct(',');
      break;
    }
    if (at_named_parameter(p)) {
      p.bump();
      p.bump();
    }
    if (!type(p))
      return false;
    if (p.at_end())
      break;
    if (!p.eat_punct(','))
      return p.expected("`,` or `)`");
  }
  return p.leave();
}

// `unsafe extern "C" fn(A, B, ...) -> R`, after any `for<...>`.
bool function_pointer(Parser &p) {
  p.eat_word("unsafe");
  if (p.eat_word("extern") && !abi(p))
    return false;
  if (!p.eat_word("fn"))
    return p.expected("`fn`");
  if (!p.at_group(VQ_PAREN))
    return p.expected("`(`");
  if (!function_pointer_parameters(p))
    return false;
  if (p.eat_op("->"))
    return type_no_bounds(p);
  return true;
}

bool at_function_pointer(const Parser &p) {
  return p.at_word("fn") || p.at_word("unsafe") || p.at_word("extern");
}

// `? Path`, `for<'a> Path`, or a plain path: a trait bound, unparenthesised.
bool trait_bound(Parser &p) {
  // After a `?` for_lifetimes() is not called; without one it succeeds even when there is no
  // `for`.
  if (!p.eat_punct('?') && !for_lifetimes(p))
    return false;
  return type_path(p);
}

// `use<'a, T, Self>`: the generic parameters an opaque type captures.
bool use_bound(Parser &p) {
  p.bump(); // `use`
  if (!p.eat_punct('<'))
    return p.expected("`<`");
  // The loop test accepts `use<>` and a trailing comma; the check after each parameter accepts a
  // close without one.
  while (!p.eat_punct('>')) {
    if (at_lifetime(p)) {
      if (!lifetime(p))
        return false;
    } else if (p.at_word("Self")) {
      p.bump();
    } else if (!p.at_ident()) {
      return p.expected("lifetime or type parameter");
    } else if (!identifier(p)) {
      return false;
    }
    if (p.eat_punct('>'))
      break;
    if (!p.eat_punct(','))
      return p.expected("`,` or `>`");
  }
  return true;
}

bool bound(Parser &p) {
  if (!p.room_to_descend())
    return false;
  if (at_lifetime(p))
    return lifetime(p);
  if (p.at_word("use"))
    return use_bound(p);
  if (p.at_group(VQ_PAREN)) {
    p.enter();
    return trait_bound(p) && p.leave();
  }
  if (!p.at_punct('?') && !p.at_word("for") && !at_path_start(p))
    return expected_construct(p, "bound");
  return trait_bound(p);
}

bool bounds_or_one(Parser &p, bool bounds) {
  return bounds ? type_param_bounds(p) : bound(p);
}

// `dyn` or `impl` and their bounds.
bool bounded_type(Parser &p, bool bounds) {
  p.bump();
  return bounds_or_one(p, bounds);
}

// `for<'a>` before a function pointer or before a trait: the latter a
// trait object without `dyn`.
bool higher_ranked(Parser &p, bool bounds) {
  if (!for_lifetimes(p))
    return false;
  if (at_function_pointer(p))
    return function_pointer(p);
  if (!at_path_start(p))
    return expected_construct(p, "type");
  if (!type_path(p))
    return false;
  return !bounds || more_bounds(p);
}

bool path_type(Parser &p, bool bounds) {
  return type_path(p) && type_after_path(p, bounds);
}

bool type_with(Parser &p, bool bounds) {
  if (!p.room_to_descend())
    return false;
  // Tested first because the checks below look through undelimited groups. The contents are read
  // with bounds allowed even when `bounds` is false, since the group already holds them together:
  // `&` before a group of `A + B` is accepted.
  if (p.at_undelimited()) {
    p.enter_undelimited();
    if (!type(p) || !p.leave())
      return false;
    return !bounds || !p.at_punct('+') || more_bounds(p);
  }
  if (p.at_group(VQ_PAREN))
    return parenthesized_or_tuple(p, bounds);
  if (p.at_group(VQ_BRACKET))
    return slice_or_array(p);
  if (p.at_punct('&'))
    return reference(p);
  if (p.at_punct('*'))
    return raw_pointer(p);
  if (p.eat_punct('!') || p.eat_word("_"))
    return true;
  if (p.at_punct('<'))
    return qualified_path_in_type(p);
  if (p.at_punct('?') || (bounds && at_lifetime(p)))
    return bounds_or_one(p, bounds);
  if (p.at_word("impl") || (p.at_word("dyn") && dyn_starts_object(p)))
    return bounded_type(p, bounds);
  if (p.at_word("for"))
    return higher_ranked(p, bounds);
  if (at_function_pointer(p))
    return function_pointer(p);
  if (at_path_start(p))
    return path_type(p, bounds);
  return expected_construct(p, "type");
}

} // namespace

// Takes up after a first bound. A trailing `+`, as in `A +`, is consumed and accepted.
bool more_bounds(Parser &p) {
  while (p.eat_punct('+')) {
    if (!at_bound_start(p))
      break;
    if (!bound(p))
      return false;
  }
  return true;
}

bool type(Parser &p) { return type_with(p, true); }

bool type_no_bounds(Parser &p) { return type_with(p, false); }

// Called once a path has been read. `name!(...)` is a macro call in type position: the `!` and its
// whole group are passed over with no look inside. The level_end() test must precede is_group(),
// which reads the buffer unchecked.
bool type_after_path(Parser &p, bool bounds) {
  if (p.at_punct('!') && p.peek_nth(1) < p.level_end() &&
      p.tokens().is_group(p.peek_nth(1)) &&
      !p.tokens().is_none_group(p.peek_nth(1))) {
    p.bump();
    p.bump();
    return true;
  }
  if (bounds && p.at_punct('+'))
    return more_bounds(p);
  return true;
}

bool at_bound_start(const Parser &p) {
  return at_lifetime(p) || p.at_punct('?') || p.at_word("for") ||
         p.at_word("use") || p.at_group(VQ_PAREN) || at_path_start(p);
}

bool type_param_bounds(Parser &p) {
  if (!p.room_to_descend() || !bound(p))
    return false;
  return more_bounds(p);
}

// A plain identifier here is reported as a keyword, so callers must have ruled out a name or path
// first. Raw identifiers, other tokens and the end of the level get the ordinary message.
bool expected_construct(Parser &p, std::string_view what) {
  const Index i = p.peek();
  if (!p.is_ident(i) || p.tokens().is_raw(i))
    return p.expected(what);
  return p.fail_at(i, "expected " + std::string(what) + ", found keyword `" +
                          std::string(p.tokens().text(i)) + "`");
}

bool at_lifetime(const Parser &p) {
  return p.at_punct('\'') && p.is_ident(p.peek_nth(1));
}

bool lifetime(Parser &p) {
  if (!at_lifetime(p))
    return p.expected("lifetime");
  p.bump();
  p.bump();
  return true;
}

bool for_lifetimes(Parser &p) {
  if (!p.eat_word("for"))
    return true;
  // The `<` is checked but left in place for generic_params().
  if (!p.at_punct('<'))
    return p.expected("`<`");
  return generic_params(p);
}

// Optional: with no literal, or one that is not a plain or raw string, such as `b"C"`, nothing is
// consumed and the result is still true.
bool abi(Parser &p) {
  if (!p.at_literal())
    return true;
  const std::string_view text = p.tokens().text(p.peek());
  if (text.starts_with('"') || text.starts_with("r\"") ||
      text.starts_with("r#"))
    p.bump();
  return true;
}

} // namespace vq::grammar
