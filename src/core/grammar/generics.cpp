#include "grammar.hpp"

namespace vq::grammar {

// Until this part of the grammar stands: nothing is consumed.
bool generic_params(Parser &) { return true; }

bool where_clause(Parser &) { return true; }

} // namespace vq::grammar
