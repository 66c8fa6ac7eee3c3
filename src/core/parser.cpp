/*
 * Walks a flat token buffer with a cursor and a stack of frames, one for each group stepped into.
 * enter() and enter_undelimited() push a frame, leave() pops it, and level_end_ follows the top
 * frame's end. That end must be set before move_to() runs, because looking past undelimited groups
 * stops at it. The refusal methods return false so that a rule can return their result directly.
 */
#include "parser.hpp"

#include <limits>

namespace vq {

namespace {

constexpr Index no_group = std::numeric_limits<Index>::max();

} // namespace

Parser::Parser(const Tokens &tokens, Index begin, Index end,
               uintptr_t stack_floor)
    : tokens_(tokens), pos_(begin), level_end_(end), next_(end),
      next_punct_(no_punct), stack_floor_(stack_floor) {
  // Enough for the nesting of ordinary code in one allocation.
  frames_.reserve(16);
  // The bottom frame has no group and is not one to leave(); in it end_span() falls back to the
  // call site.
  frames_.push_back(Frame{no_group, end});
  move_to(begin);
}

Index Parser::peek_nth(unsigned n) const {
  Index i = peek();
  const Index end = level_end();
  for (; n > 0 && i < end; --n)
    i = skip_invisible(tokens_.end(i));
  return i;
}

bool Parser::joint_rest(Index i, std::string_view op) const {
  // For `..=` token `i` is the first dot: it must be joint with a dot at i + 1, which must be
  // joint with `=` at i + 2.
  for (size_t k = 1; k < op.size(); ++k) {
    // Joined punctuation is adjacent in its stream: no group between.
    if (!tokens_.is_joint(i) || !is_punct(i + 1, op[k]))
      return false;
    ++i;
  }
  return true;
}

void Parser::enter() {
  const Index group = peek();
  level_end_ = tokens_.end(group);
  frames_.push_back(Frame{group, level_end_});
  // For an empty group at 5 the end is 6, so this lands on the end and at_end() holds at once.
  move_to(group + 1);
}

void Parser::enter_undelimited() {
  // Taken from pos_, not peek(), which has already looked past this header.
  const Index group = pos_;
  level_end_ = tokens_.end(group);
  frames_.push_back(Frame{group, level_end_});
  move_to(group + 1);
}

bool Parser::leave() {
  if (!at_end())
    return unexpected();
  const Index group = frames_.back().group;
  frames_.pop_back();
  level_end_ = frames_.back().end;
  move_to(tokens_.end(group));
  return true;
}

vq_span_ref Parser::end_span() const {
  const Index group = frames_.back().group;
  return group == no_group ? call_site_span() : token_span(group, VQ_CLOSE);
}

bool Parser::expected(std::string_view what) {
  std::string message = "expected ";
  message += what;
  const Index i = peek();
  if (i >= level_end())
    return fail_span(end_span(), end_span(),
                     "unexpected end of input, " + message);
  const vq_span_part part = tokens_.is_group(i) ? VQ_OPEN : VQ_WHOLE;
  return fail_span(token_span(i, part), token_span(i, part), message);
}

bool Parser::unexpected() {
  const Index i = peek();
  if (i >= level_end())
    return fail_span(end_span(), end_span(), "unexpected end of input");
  return fail_at(i, "unexpected token");
}

bool Parser::fail_at(Index token, std::string message) {
  return fail_span(token_span(token, VQ_WHOLE), token_span(token, VQ_WHOLE),
                   std::move(message));
}

bool Parser::fail_span(vq_span_ref begin, vq_span_ref end,
                       std::string message) {
  // The first refusal is the one reported; later ones are its echoes.
  if (!error_)
    error_ = ParseError{std::move(message), begin, end};
  return false;
}

bool Parser::refuse_descent() {
  const Index i = peek();
  if (i >= level_end())
    return fail_span(end_span(), end_span(), "nesting too deep");
  return fail_at(i, "nesting too deep");
}

} // namespace vq
