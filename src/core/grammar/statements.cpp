#include "grammar.hpp"

namespace vq::grammar {

bool block_contents(Parser &p, std::vector<Attribute> &inner,
                    std::vector<Range> &statements) {
  if (!inner_attributes(p, inner))
    return false;
  // Until the statement grammar stands: the rest is one range.
  Range rest{p.pos(), p.level_end()};
  while (!p.at_end())
    p.bump();
  if (!rest.empty())
    statements.push_back(rest);
  return true;
}

bool block(Parser &p) {
  if (!p.at_group(VQ_BRACE))
    return p.expected("`{`");
  p.enter();
  std::vector<Attribute> inner;
  std::vector<Range> statements;
  return block_contents(p, inner, statements) && p.leave();
}

} // namespace vq::grammar
