// What every answer of the core must satisfy, whatever the input: one
// outcome, operations the adapter can replay without panicking, and either
// the function given back whole with its three documentation attributes or
// one error form placed inside the input.
#pragma once

#include "../src/core/abi.h"

#include <string>
#include <string_view>

namespace vq::fuzz {

// The first broken rule, or "" when both answers hold. `argument_answer` is
// what vq_check_argument gave for the same input, `expansion` vq_expand's.
std::string check_answers(const vq_input &input,
                          const vq_result *argument_answer,
                          const vq_result *expansion);

// The message of a refusal, or "" for any other answer.
std::string refusal_message(const vq_result *result);

bool is_reserved_word(std::string_view text);

} // namespace vq::fuzz
