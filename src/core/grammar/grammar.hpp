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

struct FunctionItem {
  std::vector<Attribute> outer_attributes;
  Range visibility;
  // From the qualifiers to the body, the parameter list's parentheses cut out
  // so that the printer can make them anew.
  Range before_parameters;
  Index parameters = 0;
  Range after_parameters;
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

// --- identifiers ---
// A plain identifier: any non-reserved word, or a raw identifier.
bool identifier(Parser &p);

} // namespace vq::grammar
