// The recognizer of Rust syntax. Each function consumes one construct at the
// parser's position, records what the printer needs, and returns false with
// the parser's error set when the tokens are not that construct.
#pragma once

#include "../parser.hpp"

#include <string_view>
#include <vector>

namespace vq::grammar {

struct Attribute {
  Index hash = 0;
  Index bang = 0; // the `!` of an inner attribute, else 0
  Index brackets = 0;
  bool inner() const { return bang != 0; }
};

// From the qualifiers to the body, the parameter list's parentheses cut out
// so that the printer can make them anew.
struct Signature {
  Range before_parameters;
  Index parameters = 0;
  Range after_parameters;
};

struct FunctionItem {
  std::vector<Attribute> outer_attributes;
  Range visibility;
  Signature signature;
  Index body = 0;
  std::vector<Attribute> inner_attributes;
  std::vector<Range> statements;
};

// Elements separated by commas, a trailing comma allowed, filling the
// delimited group at the parser's position; `separator` names what was
// expected after an element that is not the last.
template <typename Element>
bool comma_separated(Parser &p, std::string_view separator, Element element) {
  p.enter();
  while (!p.at_end()) {
    if (!element(p))
      return false;
    if (p.at_end())
      break;
    if (!p.eat_punct(','))
      return p.expected(separator);
  }
  return p.leave();
}

// --- keywords.cpp ---
// Words that can never be an identifier, in every edition, `_` among them.
bool is_reserved_word(std::string_view text);

// --- attributes.cpp ---
bool outer_attributes(Parser &p, std::vector<Attribute> &out);
bool inner_attributes(Parser &p, std::vector<Attribute> &out);
// Skips attributes whose contents nothing reads (on fields, parameters,
// statements): the same checks, nothing recorded.
bool skip_outer_attributes(Parser &p);

// --- items.cpp ---
// The whole item stream as exactly one function item.
bool function_item_stream(Parser &p, FunctionItem &out);
bool visibility(Parser &p);
// A plain identifier: any non-reserved word, or a raw identifier.
bool identifier(Parser &p);
// One item of any kind, its outer attributes and visibility included, as it
// stands in a module, a block or an extern block.
bool item(Parser &p);
// Whether an item begins here in a block, looking past outer attributes.
// A macro invocation, `macro_rules!` definitions aside, is left to the
// statement grammar, and so are `unsafe {`, `const {` and `async` blocks.
bool at_item_start(const Parser &p);

// --- functions.cpp ---
// Qualifiers, `fn`, the name, generic parameters, the parameter list, the
// return type and the where clause; stops before the body or `;`.
bool function_signature(Parser &p, Signature &out);

// --- statements.cpp ---
// A block's contents, once inside its braces: inner attributes, then each
// statement's range.
bool block_contents(Parser &p, std::vector<Attribute> &inner,
                    std::vector<Range> &statements);
// A `{ ... }` block at the parser's position.
bool block(Parser &p);

// --- expressions.cpp ---
// What the statements that restrict an expression need to know of it.
struct ExpressionShape {
  // It ended right after a block-like expression at its start.
  bool block_like = false;
  // Its outermost operator is `&&` or `||`.
  bool lazy_boolean = false;
};

bool expression(Parser &p);
bool expression(Parser &p, ExpressionShape &shape);
// An expression where a statement stands: a block-like expression (or a
// macro call in braces) at its start ends it unless `.` or `?` follow.
bool statement_expression(Parser &p, ExpressionShape &shape);
// Where a struct literal may not stand: `if`, `while`, `match`, `for`.
bool expression_no_struct(Parser &p);

// --- patterns.cpp ---
// Alternatives with an optional leading `|`.
bool pattern(Parser &p);
bool pattern_no_top_alt(Parser &p);

// --- types.cpp ---
bool type(Parser &p);
bool type_no_bounds(Parser &p);
// One or more bounds joined by `+`, a trailing `+` allowed.
bool type_param_bounds(Parser &p);
// `+ Bound` repeated after a first bound, a trailing `+` allowed.
bool more_bounds(Parser &p);
bool at_bound_start(const Parser &p);
// What may follow a type path: a macro invocation's `!` and group, or, in a
// type with bounds, `+` and more bounds (a trait object without `dyn`).
bool type_after_path(Parser &p, bool bounds);
// "expected WHAT" at the next token, naming the keyword found there if it
// is one.
bool expected_construct(Parser &p, std::string_view what);
// `'a`, `'static`, `'_`: an apostrophe joined to an identifier.
bool at_lifetime(const Parser &p);
bool lifetime(Parser &p);
// `for<'a, ...>`; consumes nothing when absent.
bool for_lifetimes(Parser &p);
// The optional ABI string after `extern`.
bool abi(Parser &p);

// --- paths.cpp ---
// `a::b::<T>` in expressions and patterns, `a::b<T>` in types.
bool path_in_expression(Parser &p);
bool type_path(Parser &p);
bool simple_path(Parser &p);
// Whether the next token can begin a path: `::`, an identifier, or one of
// the words that name a path's root.
bool at_path_start(const Parser &p);
// `<T as Trait>::name::...` in expressions and patterns.
bool qualified_path_in_expression(Parser &p);
// `<T as Trait>::Name<..>::...` in types.
bool qualified_path_in_type(Parser &p);
// `<...>` of a path segment, the `<` at the parser's position.
bool generic_args(Parser &p);
// A path in an expression or pattern, telling whether it was a single
// plain identifier (a binding, not a path, in a pattern).
bool path_in_expression(Parser &p, bool &lone_identifier);

// --- generics.cpp ---
// Each of these is optional and consumes nothing when absent.
bool generic_params(Parser &p);
bool where_clause(Parser &p);

} // namespace vq::grammar
