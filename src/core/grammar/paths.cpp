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

bool path_in_expression(Parser &p) { return one_tree(p, "path"); }

bool type_path(Parser &p) { return one_tree(p, "path"); }

bool simple_path(Parser &p) { return one_tree(p, "path"); }

} // namespace vq::grammar
