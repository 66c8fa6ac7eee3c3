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
bool expression(Parser &p);
// Where a struct literal may not stand: `if`, `while`, `match`, `for`.
bool expression_no_struct(Parser &p);

// --- patterns.cpp ---
// Alternatives with an optional leading `|`.
bool pattern(Parser &p);
bool pattern_no_top_alt(Parser &p);

// --- types.cpp ---
bool type(Parser &p);
bool type_no_bounds(Parser &p);
bool type_param_bounds(Parser &p);

// --- paths.cpp ---
// `a::b::<T>` in expressions and patterns, `a::b<T>` in types.
bool path_in_expression(Parser &p);
bool type_path(Parser &p);
bool simple_path(Parser &p);

// --- generics.cpp ---
// Each of these is optional and consumes nothing when absent.
bool generic_params(Parser &p);
bool where_clause(Parser &p);

} // namespace vq::grammar
