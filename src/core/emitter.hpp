// Builds the list of operations that the adapter replays into the compiler's
// token stream: input trees moved whole, and tokens made anew.
#pragma once

#include "tokens.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vq {

class Emitter {
public:
  explicit Emitter(const Tokens &tokens) : tokens_(tokens) {}

  // The input trees covering [begin, end) at one level. An undelimited group
  // that lies wholly inside goes through whole; one that the range cuts is
  // passed through as its contents.
  void trees(Index begin, Index end);
  void tree(Index token) { trees(token, tokens_.end(token)); }

  void punct(char c, vq_spacing spacing, vq_span_ref span);
  void ident(std::string_view text, vq_span_ref span);
  void string(std::string_view value, vq_span_ref span);
  void lex(std::string_view text);
  void open(vq_delimiter delimiter, vq_span_ref span);
  void close();

  // Hands the operations over; the emitter is spent afterwards.
  vq_result *finish(vq_status status);

private:
  void run(Index first, Index last);
  uint32_t add_text(std::string_view text);
  vq_op &push(vq_op_kind kind, vq_span_ref span);

  const Tokens &tokens_;
  std::vector<vq_op> ops_;
  std::string text_;
};

// A result that carries no operations, only what went wrong in the core.
vq_result *failed_result(std::string_view why) noexcept;

} // namespace vq
