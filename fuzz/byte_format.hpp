// The fuzzer's input format: a byte string that always decodes to a
// well-formed token buffer. Most bytes pick a word, an operator, a literal or
// a whole Rust-shaped template, so that mutations stay close to real code;
// a few take operands (raw words, free text, deep nesting, repetition).
#pragma once

#include "token_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vq::fuzz {

// Above this many tokens the decoder stops adding: inputs stay fast to run.
constexpr uint32_t max_decoded_tokens = 1u << 16;

// Decodes `data` into `out`. Tokens before the first end-of-argument byte are
// the argument; without one the argument is the identifier `vq_digest_init`.
void decode(const uint8_t *data, size_t size, TokenBuffer &out);

// Encodes the sibling trees [begin, end) of `tokens` so that decoding gives
// them back (long free texts are shortened).
void encode_trees(const vq_input &input, uint32_t begin, uint32_t end,
                  std::string &out);
void encode_end_of_argument(std::string &out);

} // namespace vq::fuzz
