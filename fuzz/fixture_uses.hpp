// Finds the uses of the attribute in a lexed Rust file, and the calls of the
// test probe's `direct!`, each as the argument and item the core would get.
#pragma once

#include "token_buffer.hpp"

#include <cstdint>
#include <vector>

namespace vq::fuzz {

struct Use {
  // Sibling trees of the file's buffer.
  uint32_t argument_begin = 0, argument_end = 0;
  uint32_t item_begin = 0, item_end = 0;
  uint32_t at = 0; // the token where the use starts
};

std::vector<Use> find_uses(const vq_input &file);

// The core's input for one use: the file's trees copied, its text shared.
TokenBuffer input_of(const vq_input &file, const std::string &text,
                     const Use &use);

} // namespace vq::fuzz
