// Turns the recognizer's records back into tokens: the source's own trees,
// with the groups the recognizer took apart made anew on their whole span.
#pragma once

#include "../emitter.hpp"
#include "grammar.hpp"

namespace vq::grammar {

void print_attribute(Emitter &out, const Tokens &tokens, const Attribute &a);
void print_visibility(Emitter &out, const FunctionItem &f);
void print_signature(Emitter &out, const Tokens &tokens, const FunctionItem &f);
void print_body(Emitter &out, const Tokens &tokens, const FunctionItem &f);

} // namespace vq::grammar
