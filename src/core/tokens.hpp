// Read-only view of the flat token buffer that the adapter hands over.
#pragma once

#include "abi.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vq {

using Index = uint32_t;

inline vq_span_ref call_site_span() {
  return vq_span_ref{0, VQ_CALL_SITE, 0, 0};
}

inline vq_span_ref token_span(Index token, vq_span_part part) {
  return vq_span_ref{token, static_cast<uint8_t>(part), 0, 0};
}

class Tokens {
public:
  explicit Tokens(const vq_input &input)
      : tokens_(input.tokens), count_(input.token_count),
        argument_end_(input.argument_end), text_(input.text),
        text_len_(input.text_len) {}

  Index count() const { return count_; }
  Index argument_end() const { return argument_end_; }
  Index end(Index i) const { return tokens_[i].end; }
  uint8_t kind(Index i) const { return tokens_[i].kind; }

  bool is_group(Index i) const { return kind(i) == VQ_GROUP; }
  bool is_group(Index i, vq_delimiter d) const {
    return is_group(i) && tokens_[i].detail == d;
  }
  bool is_none_group(Index i) const { return is_group(i, VQ_NONE); }
  vq_delimiter delimiter(Index i) const {
    return static_cast<vq_delimiter>(tokens_[i].detail);
  }

  bool is_ident(Index i) const { return kind(i) == VQ_IDENT; }
  bool is_raw(Index i) const { return is_ident(i) && tokens_[i].detail != 0; }
  bool is_punct(Index i) const { return kind(i) == VQ_PUNCT; }
  // well_formed() holds every punct to one character.
  bool is_punct(Index i, char c) const {
    return is_punct(i) && text_[tokens_[i].text] == c;
  }
  // The character of punct `i`.
  char punct_char(Index i) const { return text_[tokens_[i].text]; }
  bool is_joint(Index i) const {
    return is_punct(i) && tokens_[i].detail == VQ_JOINT;
  }
  bool is_literal(Index i) const { return kind(i) == VQ_LITERAL; }

  // An identifier that is written as `word`, not raw.
  bool is_word(Index i, std::string_view word) const {
    const vq_token &t = tokens_[i];
    return t.kind == VQ_IDENT && t.detail == 0 && t.len == word.size() &&
           std::memcmp(text_ + t.text, word.data(), word.size()) == 0;
  }

  // Unchecked: well_formed() has kept every text within the arena.
  std::string_view text(Index i) const {
    const vq_token &t = tokens_[i];
    return {text_ + t.text, t.len};
  }

  // A well-formed buffer nests every group inside its parent and keeps every
  // text within the arena; nothing else may be asked before it holds.
  bool well_formed() const;

private:
  const vq_token *tokens_;
  Index count_;
  Index argument_end_;
  const char *text_;
  size_t text_len_;
};

} // namespace vq
