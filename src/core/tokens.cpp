#include "tokens.hpp"

#include <vector>

namespace vq {

bool Tokens::well_formed() const {
  if (argument_end_ > count_)
    return false;
  // Every token ends within its enclosing group and the argument stays apart
  // from the item; checked once so the parser can trust `end` everywhere.
  std::vector<Index> open;
  for (Index i = 0; i < count_; ++i) {
    while (!open.empty() && open.back() == i)
      open.pop_back();
    const vq_token &t = tokens_[i];
    if (t.kind > VQ_LITERAL || t.end <= i)
      return false;
    if (!open.empty() && t.end > open.back())
      return false;
    if (i < argument_end_ && t.end > argument_end_)
      return false;
    if (t.end > count_)
      return false;
    if (t.kind == VQ_GROUP) {
      if (t.detail > VQ_NONE)
        return false;
      open.push_back(t.end);
    } else if (t.end != i + 1) {
      return false;
    }
    if (t.kind == VQ_PUNCT && t.len != 1)
      return false;
    if (t.text > text_len_ || t.len > text_len_ - t.text)
      return false;
  }
  return true;
}

} // namespace vq
