// Rust source text to the flat token buffer that the adapter builds from the
// compiler's token streams: the same trees, kinds, spacing and text, so that
// the core can be run on real files without the compiler.
#pragma once

#include "../src/core/abi.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq::tools {

struct Position {
  uint32_t line = 0;   // from 1
  uint32_t column = 0; // from 1, in characters
};

struct Lexed {
  std::vector<vq_token> tokens;
  // Where each token starts and where it stops (one past its last
  // character; for a group, past its closing delimiter). A doc comment's
  // tokens all carry the comment's place.
  std::vector<Position> start;
  std::vector<Position> stop;
  std::string text;
  // Empty when the whole source lexed; else why not, at `error_at`.
  std::string error;
  Position error_at;
};

// Text arena entries added before the source's tokens, for the caller's own
// tokens (the driver's argument identifier).
Lexed lex(std::string_view source, std::string_view arena_prefix = {});

} // namespace vq::tools
