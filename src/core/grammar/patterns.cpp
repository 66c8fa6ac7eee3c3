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

bool pattern(Parser &p) { return one_tree(p, "pattern"); }

bool pattern_no_top_alt(Parser &p) { return one_tree(p, "pattern"); }

} // namespace vq::grammar
