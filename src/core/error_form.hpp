#pragma once

#include "emitter.hpp"
#include "parser.hpp"

namespace vq {

// `::core::compile_error!{"message"}`: the path and `!` at the place's start,
// the braces and the message at its end.
void emit_error_form(Emitter &out, const ParseError &error);

} // namespace vq
