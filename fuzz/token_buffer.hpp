// Builds the flat preorder token buffer that the core reads, the way the
// adapter lays out the compiler's streams: the argument first, then the item.
#pragma once

#include "../src/core/abi.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq::fuzz {

class TokenBuffer {
public:
  void ident(std::string_view text, bool raw) {
    leaf(VQ_IDENT, raw ? 1 : 0, text);
  }
  void punct(char c, bool joint) {
    leaf(VQ_PUNCT, joint ? VQ_JOINT : VQ_ALONE, std::string_view(&c, 1));
  }
  void literal(std::string_view text) { leaf(VQ_LITERAL, 0, text); }

  void open(vq_delimiter delimiter) {
    open_.push_back(count());
    leaf(VQ_GROUP, static_cast<uint8_t>(delimiter), {});
  }
  // Closes the innermost group; ignored when none is open.
  void close() {
    if (open_.empty())
      return;
    tokens_[open_.back()].end = count();
    open_.pop_back();
  }
  void close_all() {
    while (!open_.empty())
      close();
  }
  size_t depth() const { return open_.size(); }

  // Everything so far is the argument; the rest is the item.
  void end_argument() {
    close_all();
    argument_end_ = count();
    argument_ended_ = true;
  }
  bool argument_ended() const { return argument_ended_; }

  // Appends the sibling trees [begin, end) of another buffer, which shares
  // this buffer's text arena.
  void copy_trees(const vq_token *from, uint32_t begin, uint32_t end) {
    const uint32_t shift = count() - begin;
    for (uint32_t i = begin; i < end; ++i) {
      vq_token t = from[i];
      t.end += shift;
      tokens_.push_back(t);
    }
  }
  void share_text(const std::string &text) { text_ = text; }

  // Appends a whole lexed stream, its text arena after this one's.
  void append_lexed(const std::vector<vq_token> &tokens,
                    const std::string &text) {
    const uint32_t base = count();
    const auto text_base = static_cast<uint32_t>(text_.size());
    for (vq_token t : tokens) {
      t.end += base;
      t.text += text_base;
      tokens_.push_back(t);
    }
    text_ += text;
  }

  // Valid until the buffer changes; open groups are closed first.
  vq_input input() {
    close_all();
    return vq_input{tokens_.data(), count(), argument_end_, text_.data(),
                    text_.size()};
  }

  uint32_t count() const { return static_cast<uint32_t>(tokens_.size()); }
  const std::vector<vq_token> &tokens() const { return tokens_; }
  const std::string &text() const { return text_; }

private:
  void leaf(uint8_t kind, uint8_t detail, std::string_view text) {
    vq_token t{};
    t.kind = kind;
    t.detail = detail;
    t.end = count() + 1;
    t.text = static_cast<uint32_t>(text_.size());
    t.len = static_cast<uint32_t>(text.size());
    text_.append(text);
    tokens_.push_back(t);
  }

  std::vector<vq_token> tokens_;
  std::string text_;
  std::vector<uint32_t> open_;
  uint32_t argument_end_ = 0;
  bool argument_ended_ = false;
};

} // namespace vq::fuzz
