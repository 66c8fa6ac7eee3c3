// Rust source into the token buffer, through the project's lexer; the
// fixtures' «» place markers are not part of the code and are dropped.
#pragma once

#include "token_buffer.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vq::fuzz {

// Appends the tokens of `source` to `out`; doc comments become `#[doc = ..]`
// attributes, as the compiler turns them. `lines`, when given, receives the
// 1-based source line of each token appended. False, with `error` set, when
// the source does not lex.
bool lex_rust(std::string_view source, TokenBuffer &out,
              std::vector<unsigned> *lines = nullptr,
              std::string *error = nullptr);

} // namespace vq::fuzz
