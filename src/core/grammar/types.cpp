#include "grammar.hpp"

namespace vq::grammar {

namespace {

// Until this part of the grammar stands: one token tree.
bool one_tree(Parser &p, std::string_view what) {
  if (p.at_end())
    return p.expected(what);
  p.bump();
  return true;
}

} // namespace

bool type(Parser &p) { return one_tree(p, "type"); }

bool type_no_bounds(Parser &p) { return one_tree(p, "type"); }

bool type_param_bounds(Parser &p) { return one_tree(p, "bound"); }

} // namespace vq::grammar
