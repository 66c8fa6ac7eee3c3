#pragma once

#include "parser.hpp"

#include <string>

namespace vq {

// The attribute's argument: exactly one identifier that is not a reserved
// word. Sets `identifier` to its token.
bool parse_argument(Parser &p, Index &identifier);

// NAME: the identifier as the compiler prints it, "r#" included.
std::string identifier_text(const Tokens &tokens, Index identifier);

} // namespace vq
