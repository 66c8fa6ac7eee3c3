#pragma once

#include "emitter.hpp"
#include "grammar/grammar.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace vq {

// Host of the Velquor documentation site that the manual links point to.
inline constexpr std::string_view documentation_host = "www.velquor.org";

// `{N}` in the template stands for argument N; `{{` and `}}` for braces.
std::string format_positional(std::string_view pattern,
                              std::initializer_list<std::string_view> args);

// "This corresponds to [`NAME`](<manual page of NAME>)."
std::string documentation_line(std::string_view name);

// The function again, with the three documentation attributes after its
// outer attributes.
void emit_documented_function(Emitter &out, const Tokens &tokens,
                              const grammar::FunctionItem &function,
                              std::string_view name);

} // namespace vq
