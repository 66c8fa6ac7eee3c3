// The recognizer's cursor over the token buffer, its one error, and the
// guard that keeps deep nesting within the thread's stack.
#pragma once

#include "tokens.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

struct ParseError {
  std::string message;
  vq_span_ref begin;
  vq_span_ref end;
};

// A half-open range of raw buffer positions at one level of nesting. Ranges
// start before any undelimited group that opens there, so that the printer
// can pass such groups through whole.
struct Range {
  Index begin = 0;
  Index end = 0;
  bool empty() const { return begin == end; }
};

class Parser {
public:
  // `stack_floor`: see vq::stack_floor(), taken once per expansion.
  Parser(const Tokens &tokens, Index begin, Index end, uintptr_t stack_floor);

  const Tokens &tokens() const { return tokens_; }

  // --- cursor -------------------------------------------------------------
  // Raw position: may point at the header of an undelimited group.
  Index pos() const { return pos_; }
  // The next token, seen through undelimited groups; level_end() at the end.
  Index peek() const { return next_; }
  // The token `n` places after peek(), or level_end().
  Index peek_nth(unsigned n) const;
  // The token after token `i` at this level, seen through undelimited
  // groups; level_end() at the end. Walks lookahead in constant time a step.
  Index next_after(Index i) const {
    return i < level_end() ? skip_invisible(tokens_.end(i)) : level_end();
  }
  bool at_end() const { return peek() >= level_end(); }
  Index level_end() const { return level_end_; }

  // Consumes the next token (a group whole) and returns its index.
  Index bump() {
    const Index i = next_;
    if (i < level_end_)
      move_to(tokens_.end(i));
    return i;
  }

  bool at_punct(char c) const { return next_punct_ == c; }
  bool at_word(std::string_view w) const { return is_word(peek(), w); }
  bool at_group(vq_delimiter d) const { return is_group(peek(), d); }
  bool at_ident() const { return is_ident(peek()); }
  bool at_literal() const { return is_literal(peek()); }
  // A multi-character operator such as "::" or "..=": joint punctuation.
  bool at_op(std::string_view op) const {
    return at_punct(op[0]) && joint_rest(next_, op);
  }
  bool nth_is_punct(unsigned n, char c) const {
    return is_punct(peek_nth(n), c);
  }
  bool nth_is_word(unsigned n, std::string_view w) const {
    return is_word(peek_nth(n), w);
  }

  bool eat_punct(char c) {
    if (!at_punct(c))
      return false;
    bump();
    return true;
  }
  bool eat_word(std::string_view w) {
    if (!at_word(w))
      return false;
    bump();
    return true;
  }
  bool eat_op(std::string_view op) {
    if (!at_op(op))
      return false;
    // at_op() saw its characters as adjacent leaves.
    move_to(next_ + Index(op.size()));
    return true;
  }

  // Token tests that are safe at level_end().
  bool is_punct(Index i, char c) const {
    return i < level_end() && tokens_.is_punct(i, c);
  }
  bool is_word(Index i, std::string_view w) const {
    return i < level_end() && tokens_.is_word(i, w);
  }
  bool is_group(Index i, vq_delimiter d) const {
    return i < level_end() && tokens_.is_group(i, d);
  }
  bool is_ident(Index i) const {
    return i < level_end() && tokens_.is_ident(i);
  }
  bool is_literal(Index i) const {
    return i < level_end() && tokens_.is_literal(i);
  }

  // --- groups -------------------------------------------------------------
  // Consumes the delimited group at peek() and moves inside it.
  void enter();
  // Leaves the innermost group; refuses any token still inside it.
  bool leave();
  // An undelimited group that opens at pos(): a macro fragment that the
  // compiler parsed as one unit, so its contents must be one construct.
  bool at_undelimited() const {
    return pos_ < level_end() && tokens_.is_none_group(pos_) &&
           tokens_.end(pos_) > pos_ + 1;
  }
  // Moves inside the undelimited group at pos(); leave() steps out of it.
  void enter_undelimited();

  // --- errors -------------------------------------------------------------
  // "expected <what>" at the next token (a group's opening delimiter), or
  // "unexpected end of input, expected <what>" at the end of the level.
  bool expected(std::string_view what);
  // "unexpected token" at the next token, a group whole.
  bool unexpected();
  // Any message at one token, or at a range from one token to another.
  bool fail_at(Index token, std::string message);
  bool fail_span(vq_span_ref begin, vq_span_ref end, std::string message);
  // Where the end of the current level is reported.
  vq_span_ref end_span() const;

  bool failed() const { return error_.has_value(); }
  // Drops the refusal so that a better-placed one can take its place.
  void forget_error() { error_.reset(); }
  const ParseError &error() const { return *error_; }

  // --- nesting ------------------------------------------------------------
  // False, with a refusal at the next token, when the thread's stack is too
  // close to its end for another level of descent.
  bool room_to_descend() {
    volatile char probe = 0;
    return reinterpret_cast<uintptr_t>(&probe) > stack_floor_ ||
           refuse_descent();
  }

private:
  struct Frame {
    Index group; // delimited group whose contents we are in, or none
    Index end;
  };

  Index skip_invisible(Index i) const {
    while (i < level_end_ && tokens_.is_none_group(i))
      ++i;
    return i < level_end_ ? i : level_end_;
  }
  bool refuse_descent();
  // Every step of the cursor goes through here, so that peek() is a read.
  void move_to(Index raw) {
    pos_ = raw;
    next_ = skip_invisible(raw);
    next_punct_ = next_ < level_end_ && tokens_.is_punct(next_)
                      ? tokens_.punct_char(next_)
                      : no_punct;
  }
  // Whether op[1..] follows punct `i`, each joined to the one before it.
  bool joint_rest(Index i, std::string_view op) const;

  const Tokens &tokens_;
  Index pos_;
  // frames_.back().end, and the token that peek() returns: both are read far
  // more often than the cursor moves.
  Index level_end_;
  Index next_;
  // The character of the punct at next_, or no_punct: the most asked look.
  static constexpr char no_punct = '\0';
  char next_punct_;
  std::vector<Frame> frames_;
  std::optional<ParseError> error_;
  uintptr_t stack_floor_;
};

// Lowest stack address this thread may reach before the recognizer refuses
// to nest further.
uintptr_t stack_floor();

} // namespace vq
