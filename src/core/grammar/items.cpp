/*
 * Recognizes Rust items, either one function item recorded in detail for the printer or an item of
 * any kind that is merely checked. For the latter, item_in consumes attributes and visibility,
 * kind_at classifies the item by looking ahead without consuming, allowed_in filters the result by
 * context, and item_of_kind dispatches to one function per kind. Those functions eat their leading
 * keywords without testing the result, because the lookahead has already seen them. Traits, impls,
 * modules and extern blocks come back to item_in through item_group, so nesting is recursive. The
 * parser carries the position and the error; a false return ends the parse all the way up.
 */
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
  // A group's contents start at the index right after it, and stepping by one enters an
  // undelimited group instead of skipping it. An empty group yields t.end(group), which callers
  // must test before reading the token.
  Index i = group + 1;
  while (i < t.end(group) && t.is_none_group(i))
    ++i;
  return i;
}

// Tells the parentheses of `pub(crate)` from those of a tuple type in a field such as `pub (A,
// B)`. A root word counts only when it stands alone: in `pub (crate::A)` tokens follow `crate`, so
// the parentheses are left for type() to read.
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
  // Taken before enter(), while the next token is still the brace group itself.
  out.body = p.peek();
  p.enter();
  if (!block_contents(p, out.inner_attributes, out.statements))
    return false;
  return p.leave();
}

// --- lookahead ------------------------------------------------------------

bool is_plain_identifier(const Parser &p, Index i) {
  // The lookahead twin of identifier(): it applies the same rule to any index but sets no error.
  // The two must agree, or kind_at would choose a kind whose parser then refuses the name.
  if (!p.is_ident(i))
    return false;
  const std::string_view text = p.tokens().text(i);
  return p.tokens().is_raw(i) || !is_reserved_word(text) ||
         is_edition_word(text);
}

bool is_abi_literal(const Parser &p, Index i) {
  if (!p.is_literal(i))
    return false;
  // Admits plain and raw strings only; a number, a character or a byte string after `extern` is no
  // ABI.
  const std::string_view text = p.tokens().text(i);
  return text.starts_with('"') || text.starts_with("r\"") ||
         text.starts_with("r#");
}

// Where items may stand, which decides the kinds allowed and how a word that
// could also begin an expression is read.
enum class Context { block, module, associated, foreign };

// `none` also covers what kind_at leaves to the statement grammar, such as `unsafe {` in a block.
enum class Kind {
  none,
  function,
  constant,
  static_item,
  type_alias,
  struct_item,
  enum_item,
  union_item,
  trait_item,
  impl_item,
  module,
  use_declaration,
  extern_crate,
  extern_block,
  macro_rules,
  macro_call
};

bool at_macro_path_start(const Parser &p, unsigned n) {
  const Index i = p.peek_nth(n);
  return is_plain_identifier(p, i) || p.is_word(i, "self") ||
         p.is_word(i, "super") || p.is_word(i, "crate") ||
         (p.is_punct(i, ':') && p.is_punct(p.peek_nth(n + 1), ':'));
}

// `extern` at place n: a crate, a block, or a function's ABI.
Kind extern_kind(const Parser &p, unsigned n) {
  if (p.nth_is_word(n + 1, "crate"))
    return Kind::extern_crate;
  // Places count from `extern`: in `extern "C" {` the literal is at 1 and the brace is looked for
  // at 2, while in `extern {` it is looked for at 1. Anything but a brace there is read as a
  // function, whose signature parser then reports what is wrong.
  const unsigned after_abi = is_abi_literal(p, p.peek_nth(n + 1)) ? 2 : 1;
  if (p.is_group(p.peek_nth(n + after_abi), VQ_BRACE))
    return Kind::extern_block;
  return Kind::function;
}

// The kind of item whose keywords begin at place n, after its attributes
// and visibility. Qualifiers that can also begin a block expression
// (`unsafe {`, `const {`, `async move`) make no item.
Kind kind_at(const Parser &p, unsigned n, Context context) {
  // Both helpers count k from place n, so word(0, ...) is the item's first keyword.
  const auto word = [&](unsigned k, std::string_view w) {
    return p.nth_is_word(n + k, w);
  };
  const auto brace = [&](unsigned k) {
    return p.is_group(p.peek_nth(n + k), VQ_BRACE);
  };
  if (word(0, "fn"))
    return Kind::function;
  if (word(0, "use"))
    return Kind::use_declaration;
  if (word(0, "struct"))
    return Kind::struct_item;
  if (word(0, "enum"))
    return Kind::enum_item;
  if (word(0, "trait") || (word(0, "auto") && word(1, "trait")))
    return Kind::trait_item;
  if (word(0, "impl"))
    return Kind::impl_item;
  if (word(0, "mod"))
    return Kind::module;
  if (word(0, "type"))
    return Kind::type_alias;
  if (word(0, "static"))
    return Kind::static_item;
  if (word(0, "extern"))
    return extern_kind(p, n);
  // `union` is an ordinary name elsewhere, so only a name right after it makes an item; `union =
  // 1` and `union!()` fall through.
  if (word(0, "union") && is_plain_identifier(p, p.peek_nth(n + 1)))
    return Kind::union_item;
  if (word(0, "macro_rules") && p.nth_is_punct(n + 1, '!') &&
      is_plain_identifier(p, p.peek_nth(n + 2)))
    return Kind::macro_rules;
  if (word(0, "const")) {
    // `const async fn`: in a 2015 crate `async` could also name a constant.
    const bool named =
        word(1, "_") || (is_plain_identifier(p, p.peek_nth(n + 1)) &&
                         !(word(1, "async") && !p.nth_is_punct(n + 2, ':')));
    if (named)
      return Kind::constant;
    return brace(1) ? Kind::none : Kind::function;
  }
  if (word(0, "unsafe")) {
    if (word(1, "impl"))
      return Kind::impl_item;
    if (word(1, "trait") || (word(1, "auto") && word(2, "trait")))
      return Kind::trait_item;
    if (word(1, "mod"))
      return Kind::module;
    if (word(1, "static"))
      return Kind::static_item;
    // `unsafe extern "C" fn` is not a block and falls through to the function case below.
    if (word(1, "extern") && extern_kind(p, n + 1) == Kind::extern_block)
      return Kind::extern_block;
    return brace(1) ? Kind::none : Kind::function;
  }
  // In a 2015 crate `async` may name a macro.
  if (word(0, "async") && !p.nth_is_punct(n + 1, '!')) {
    if (word(1, "fn") || word(1, "unsafe") || word(1, "extern"))
      return Kind::function;
    // In a block, `async {` and `async move {` are expressions. Elsewhere no expression can stand,
    // so calling it a function lets the signature parser report the missing `fn`.
    return context == Context::block ? Kind::none : Kind::function;
  }
  // Outside blocks `safe` qualifies an item, which is refused later unless
  // it stands in an extern block; in a block it is a plain name.
  if (context != Context::block && word(0, "safe")) {
    if (word(1, "static"))
      return Kind::static_item;
    if (word(1, "fn") || word(1, "extern"))
      return Kind::function;
  }
  // In a block a macro invocation is a statement, whose grammar takes it.
  if (context != Context::block && at_macro_path_start(p, n))
    return Kind::macro_call;
  return Kind::none;
}

bool allowed_in(Kind kind, Context context) {
  // Block and module allow the same kinds here; what sets them apart, macro calls and `safe`, is
  // already settled in kind_at.
  switch (context) {
  case Context::block:
  case Context::module:
    return kind != Kind::none;
  case Context::associated:
    return kind == Kind::function || kind == Kind::constant ||
           kind == Kind::type_alias || kind == Kind::macro_call;
  case Context::foreign:
    // `type` declares a foreign type, a form that attribute macros on extern
    // blocks receive although the compiler gates it after expansion.
    return kind == Kind::function || kind == Kind::static_item ||
           kind == Kind::type_alias || kind == Kind::macro_call;
  }
  return false;
}

std::string_view what_is_expected(Context context) {
  switch (context) {
  case Context::associated:
    return "associated item";
  case Context::foreign:
    return "foreign item";
  default:
    return "item";
  }
}

// --- small pieces -----------------------------------------------------------

bool expect_punct(Parser &p, char c, std::string_view what) {
  if (p.eat_punct(c))
    return true;
  return p.expected(what);
}

bool semicolon(Parser &p) { return expect_punct(p, ';', "`;`"); }

bool name_or_underscore(Parser &p) {
  if (p.eat_word("_"))
    return true;
  return identifier(p);
}

bool expect_brace(Parser &p) {
  if (p.at_group(VQ_BRACE))
    return true;
  return p.expected("`{`");
}

bool comma_list(Parser &p, bool (*element)(Parser &)) {
  return comma_separated(p, "`,`", element);
}

// Declared early because item_group calls it, while item_in itself reaches item_group through
// traits, impls, modules and extern blocks.
bool item_in(Parser &p, Context context);

// Inner attributes, then items up to the end of the group at the parser's
// position.
bool item_group(Parser &p, Context context) {
  // The parser must be at a group already: callers either test for the brace or rely on kind_at
  // having seen it.
  p.enter();
  // Filled only because inner_attributes needs somewhere to record; nothing reads it afterwards.
  std::vector<Attribute> inner;
  if (!inner_attributes(p, inner))
    return false;
  while (!p.at_end()) {
    if (!item_in(p, context))
      return false;
  }
  return p.leave();
}

// --- fields -----------------------------------------------------------------

bool named_field(Parser &p) {
  return skip_outer_attributes(p) && visibility(p) && identifier(p) &&
         expect_punct(p, ':', "`:`") && type(p);
}

bool tuple_field(Parser &p) {
  // visibility() leaves the parentheses of `pub (A, B)` alone, so type() gets the whole tuple.
  return skip_outer_attributes(p) && visibility(p) && type(p);
}

bool named_fields(Parser &p) { return comma_list(p, named_field); }

bool tuple_fields(Parser &p) { return comma_list(p, tuple_field); }

bool variant(Parser &p) {
  if (!skip_outer_attributes(p) || !visibility(p) || !identifier(p))
    return false;
  if (p.at_group(VQ_PAREN) && !tuple_fields(p))
    return false;
  if (p.at_group(VQ_BRACE) && !named_fields(p))
    return false;
  // The discriminant is tested after the fields, so `A = 1` and `A(u8) = 1` both pass.
  if (p.eat_punct('='))
    return expression(p);
  return true;
}

// --- items --------------------------------------------------------------

bool function(Parser &p) {
  p.eat_word("safe");
  // The recorded ranges are dropped; only function_item_stream hands them on to the printer.
  Signature signature;
  if (!function_signature(p, signature))
    return false;
  // The context is not known here, so a function may end in `;` or have a body wherever it stands.
  if (p.eat_punct(';'))
    return true;
  if (!p.at_group(VQ_BRACE))
    return p.expected("`{` or `;`");
  return block(p);
}

bool constant(Parser &p) {
  p.eat_word("const");
  if (!name_or_underscore(p) || !expect_punct(p, ':', "`:`") || !type(p))
    return false;
  // The value is optional, as in a trait's `const N: u8;`.
  if (p.eat_punct('=') && !expression(p))
    return false;
  return semicolon(p);
}

bool static_item(Parser &p) {
  // At most one of the two qualifiers is eaten, so `safe unsafe static` fails at the name.
  if (!p.eat_word("safe"))
    p.eat_word("unsafe");
  p.eat_word("static");
  p.eat_word("mut");
  if (!identifier(p) || !expect_punct(p, ':', "`:`") || !type(p))
    return false;
  if (p.eat_punct('=') && !expression(p))
    return false;
  return semicolon(p);
}

// `:` and bounds, the bounds possibly empty, as on traits and associated
// types.
bool optional_bounds(Parser &p) {
  if (!p.eat_punct(':'))
    return true;
  // These tokens end an empty bound list, as in `trait A: {}` or `type B: = C;`. They are tested
  // first because type_param_bounds demands at least one bound.
  if (p.at_end() || p.at_word("where") || p.at_group(VQ_BRACE) ||
      p.at_punct('=') || p.at_punct(';'))
    return true;
  return type_param_bounds(p);
}

bool type_alias(Parser &p) {
  p.eat_word("type");
  if (!identifier(p) || !generic_params(p) || !optional_bounds(p) ||
      !where_clause(p))
    return false;
  // A where clause may stand before the `=` or after the aliased type, so it is tried in both
  // places.
  if (p.eat_punct('=') && !(type(p) && where_clause(p)))
    return false;
  return semicolon(p);
}

bool struct_item(Parser &p) {
  p.eat_word("struct");
  if (!identifier(p) || !generic_params(p))
    return false;
  // A tuple struct has its where clause after the fields and needs a `;`. The other forms have it
  // before the body, so the parentheses must be tested first.
  if (p.at_group(VQ_PAREN))
    return tuple_fields(p) && where_clause(p) && semicolon(p);
  const Index before_where = p.pos();
  if (!where_clause(p))
    return false;
  if (p.at_group(VQ_BRACE))
    return named_fields(p);
  if (p.eat_punct(';'))
    return true;
  // An unchanged position means no where clause was read, so `(` was still possible and is named
  // in the message. After `struct A<T> where T: B` only `{` or `;` can follow.
  return p.expected(p.pos() == before_where ? "`{`, `(` or `;`" : "`{` or `;`");
}

bool enum_item(Parser &p) {
  p.eat_word("enum");
  return identifier(p) && generic_params(p) && where_clause(p) &&
         expect_brace(p) && comma_list(p, variant);
}

bool union_item(Parser &p) {
  p.eat_word("union");
  return identifier(p) && generic_params(p) && where_clause(p) &&
         expect_brace(p) && named_fields(p);
}

bool trait_item(Parser &p) {
  p.eat_word("unsafe");
  p.eat_word("auto");
  p.eat_word("trait");
  return identifier(p) && generic_params(p) && optional_bounds(p) &&
         where_clause(p) && expect_brace(p) &&
         item_group(p, Context::associated);
}

// `impl<` opens generic parameters unless it opens a qualified path such as
// `impl <T as Trait>::Output {}`.
bool at_impl_generics(const Parser &p) {
  if (!p.at_punct('<'))
    return false;
  // The token after `<` settles most cases: `>`, `#`, an apostrophe or `const` can only open
  // parameters. After a plain name the next token decides: `impl<T>` and `impl<T: A>` have `>` and
  // `:`, but `impl <T as A>::B` has `as`, which makes it a type.
  const Index first = p.peek_nth(1);
  if (p.is_punct(first, '>') || p.is_punct(first, '#') ||
      p.is_punct(first, '\'') || p.is_word(first, "const"))
    return true;
  if (!is_plain_identifier(p, first))
    return false;
  const Index next = p.peek_nth(2);
  return p.is_punct(next, '>') || p.is_punct(next, ',') ||
         p.is_punct(next, ':') || p.is_punct(next, '=');
}

bool impl_item(Parser &p) {
  p.eat_word("unsafe");
  p.eat_word("impl");
  if (at_impl_generics(p) && !generic_params(p))
    return false;
  // `!` before a trait makes a negative impl; before `{` it is the type.
  if (p.at_punct('!') && !p.is_group(p.peek_nth(1), VQ_BRACE)) {
    p.bump();
    if (!type_path(p))
      return false;
    if (!p.eat_word("for"))
      return p.expected("`for`");
    if (!type(p))
      return false;
  } else {
    // Whether this is a trait or the implementing type is unknown until `for` is seen, so type()
    // reads it either way.
    if (!type(p))
      return false;
    if (p.eat_word("for") && !type(p))
      return false;
  }
  return where_clause(p) && expect_brace(p) &&
         item_group(p, Context::associated);
}

bool module(Parser &p) {
  p.eat_word("unsafe");
  p.eat_word("mod");
  if (!identifier(p))
    return false;
  if (p.eat_punct(';'))
    return true;
  if (!p.at_group(VQ_BRACE))
    return p.expected("`{` or `;`");
  return item_group(p, Context::module);
}

bool use_path_segment(Parser &p) {
  if (p.eat_word("self") || p.eat_word("super") || p.eat_word("crate") ||
      p.eat_word("$crate"))
    return true;
  return identifier(p);
}

bool use_tree(Parser &p);

bool use_group(Parser &p) { return comma_list(p, use_tree); }

bool use_tree(Parser &p) {
  // Nested braces recurse through use_group, so each level asks for room before going deeper.
  if (!p.room_to_descend())
    return false;
  p.eat_op("::");
  for (;;) {
    // `*` and a brace group end the tree at once, with no `as` after them. For `a::{b, c::*}` the
    // loop takes `a` and `::`, then use_group runs this function again for `b` and for `c::*`.
    if (p.eat_punct('*'))
      return true;
    if (p.at_group(VQ_BRACE))
      return use_group(p);
    // Reached at the start and after each `::`, so a path that stops at `a::` fails here.
    if (!use_path_segment(p))
      return false;
    if (!p.eat_op("::"))
      break;
  }
  if (p.eat_word("as"))
    return name_or_underscore(p);
  return true;
}

bool use_declaration(Parser &p) {
  p.eat_word("use");
  return use_tree(p) && semicolon(p);
}

bool extern_crate(Parser &p) {
  p.eat_word("extern");
  p.eat_word("crate");
  if (!p.eat_word("self") && !identifier(p))
    return false;
  if (p.eat_word("as") && !name_or_underscore(p))
    return false;
  return semicolon(p);
}

bool extern_block(Parser &p) {
  p.eat_word("unsafe");
  p.eat_word("extern");
  // No brace test is needed, since extern_kind returned extern_block only after finding one behind
  // the optional ABI.
  return abi(p) && item_group(p, Context::foreign);
}

// The delimited group that a macro invocation or definition ends with; the
// parenthesised and bracketed forms need a `;` after them.
bool macro_tokens(Parser &p) {
  if (p.at_group(VQ_BRACE)) {
    // Steps over the whole group as one token; a macro's contents are not examined.
    p.bump();
    return true;
  }
  if (!p.at_group(VQ_PAREN) && !p.at_group(VQ_BRACKET))
    return p.expected("`(`, `[` or `{`");
  p.bump();
  return semicolon(p);
}

bool macro_rules_definition(Parser &p) {
  p.eat_word("macro_rules");
  p.eat_punct('!');
  return identifier(p) && macro_tokens(p);
}

bool macro_call(Parser &p) {
  if (!simple_path(p))
    return false;
  if (!p.eat_punct('!'))
    return p.expected("`!`");
  return macro_tokens(p);
}

bool item_of_kind(Parser &p, Kind kind, Context context) {
  switch (kind) {
  case Kind::function:
    return function(p);
  case Kind::constant:
    return constant(p);
  case Kind::static_item:
    return static_item(p);
  case Kind::type_alias:
    return type_alias(p);
  case Kind::struct_item:
    return struct_item(p);
  case Kind::enum_item:
    return enum_item(p);
  case Kind::union_item:
    return union_item(p);
  case Kind::trait_item:
    return trait_item(p);
  case Kind::impl_item:
    return impl_item(p);
  case Kind::module:
    return module(p);
  case Kind::use_declaration:
    return use_declaration(p);
  case Kind::extern_crate:
    return extern_crate(p);
  case Kind::extern_block:
    return extern_block(p);
  case Kind::macro_rules:
    return macro_rules_definition(p);
  case Kind::macro_call:
    return macro_call(p);
  // item_in turns `none` away through allowed_in before it dispatches, as no context admits it.
  case Kind::none:
    break;
  }
  return p.expected(what_is_expected(context));
}

// `default` before an item of an impl, or before an impl: unstable, but
// the compiler parses it where a `cfg` then removes it, as crates write it.
bool at_default_qualifier(const Parser &p) {
  // `default` is also an ordinary name, as in `default!()`, so it counts as a qualifier only when
  // one of these keywords follows.
  if (!p.at_word("default"))
    return false;
  for (const std::string_view word :
       {"fn", "const", "type", "unsafe", "async", "extern", "impl"}) {
    if (p.nth_is_word(1, word))
      return true;
  }
  return false;
}

bool item_in(Parser &p, Context context) {
  // Items nest through modules, impls and traits, so each one asks for room before it recurses.
  if (!p.room_to_descend())
    return false;
  const Index start = p.peek();
  if (!skip_outer_attributes(p))
    return false;
  // A moved position means attributes were consumed, and they must have an item to belong to.
  if (p.peek() != start && (p.at_end() || p.at_punct(';')))
    return p.expected("item after attributes");
  // Kept both to detect a visibility, by whether the position moves, and to point the macro error
  // at it: `pub m!();` is reported at `pub`.
  const Index first = p.peek();
  if (!visibility(p))
    return false;
  const bool has_visibility = p.peek() != first;
  if (at_default_qualifier(p))
    p.bump();
  // Place 0 is right because attributes, visibility and `default` are already consumed;
  // at_item_start passes an offset instead.
  const Kind kind = kind_at(p, 0, context);
  if (!allowed_in(kind, context))
    return p.expected(what_is_expected(context));
  if (has_visibility && (kind == Kind::macro_call || kind == Kind::macro_rules))
    return p.fail_at(first, "unexpected visibility on a macro");
  return item_of_kind(p, kind, context);
}

// The next token at the parser's level after token i, seen through
// undelimited groups.
Index next_at_level(const Parser &p, Index i) {
  // end(i) jumps past a whole group, so the walk stays at this level except for undelimited
  // groups, which are entered.
  Index next = p.tokens().end(i);
  while (next < p.level_end() && p.tokens().is_none_group(next))
    ++next;
  return next;
}

// Places past the outer attributes that begin at the parser's position,
// counted in one pass.
unsigned outer_attribute_tokens(const Parser &p) {
  unsigned n = 0;
  // Each attribute takes two places, `#` and its bracket group, so in `#[a] #[b] fn` the result is
  // 4 and `fn` is at place 4. An inner attribute's `#!` breaks out before n grows.
  for (Index i = p.peek(); p.is_punct(i, '#'); n += 2) {
    const Index brackets = next_at_level(p, i);
    if (!p.is_group(brackets, VQ_BRACKET))
      break;
    i = next_at_level(p, brackets);
  }
  return n;
}

} // namespace

bool identifier(Parser &p) {
  if (!p.at_ident())
    return p.expected("identifier");
  const Index i = p.peek();
  const std::string_view text = p.tokens().text(i);
  // A raw identifier may spell a keyword, and the edition words pass because the crate's edition
  // is not consulted here.
  if (!p.tokens().is_raw(i) && is_reserved_word(text) && !is_edition_word(text))
    return p.fail_at(i, "expected identifier, found keyword `" +
                            std::string(text) + "`");
  p.bump();
  return true;
}

bool visibility(Parser &p) {
  if (!p.eat_word("pub"))
    return true;
  // Other parentheses are left unconsumed and the bare `pub` stands, since in a tuple field they
  // may begin the type.
  if (!p.at_group(VQ_PAREN) || !is_restricted_visibility(p.tokens(), p.peek()))
    return true;
  p.enter();
  // `in` names a module by its path; the other forms are one word.
  if (p.eat_word("in")) {
    if (!simple_path(p))
      return false;
  } else {
    // is_restricted_visibility has already proved that this single word is all the group holds.
    p.bump();
  }
  return p.leave();
}

bool function_item_stream(Parser &p, FunctionItem &out) {
  if (!outer_attributes(p, out.outer_attributes))
    return false;
  // With no visibility the position does not move, so the recorded range is empty.
  out.visibility.begin = p.pos();
  if (!visibility(p))
    return false;
  out.visibility.end = p.pos();
  if (!function_signature(p, out.signature))
    return false;
  // A signature without a body is a valid item elsewhere, but here the body is required, so `;`
  // gets its own message.
  if (p.at_punct(';'))
    return p.fail_at(p.peek(), "expected curly braces");
  if (!p.at_group(VQ_BRACE))
    return p.expected("curly braces");
  if (!body(p, out))
    return false;
  // Nothing may follow the body, so a stream of two functions fails at the second.
  if (!p.at_end())
    return p.unexpected();
  return true;
}

bool at_item_start(const Parser &p) {
  const unsigned n = outer_attribute_tokens(p);
  // No expression begins with `pub`, so this is an item even if what follows is malformed, and the
  // item parser can report the error.
  if (p.nth_is_word(n, "pub"))
    return true;
  const Kind kind = kind_at(p, n, Context::block);
  return kind != Kind::none && kind != Kind::macro_call;
}

// Module context reads `m! {}` as an item and `async {` as a function, so in a block at_item_start
// has to be asked first.
bool item(Parser &p) { return item_in(p, Context::module); }

} // namespace vq::grammar
