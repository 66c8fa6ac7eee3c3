#include "tokens.hpp"

#include <vector>

namespace vq {

bool Tokens::well_formed() const {
  if (argument_end_ > count_)
    return false;
  // Ends of the levels around the current token, innermost last: the item,
  // the argument, then each open group. Every token ends within its level,
  // so the parser can trust `end` everywhere.
  std::vector<Index> open = {count_, argument_end_};
  Index level_end = argument_end_;
  for (Index i = 0; i < count_; ++i) {
    while (i == level_end) {
      open.pop_back();
      level_end = open.back();
    }
    const vq_token &t = tokens_[i];
    if (t.end <= i || t.end > level_end)
      return false;
    if (uint64_t(t.text) + t.len > text_len_)
      return false;
    switch (t.kind) {
    case VQ_GROUP:
      if (t.detail > VQ_NONE)
        return false;
      open.push_back(t.end);
      level_end = t.end;
      break;
    case VQ_PUNCT:
      if (t.len != 1 || t.end != i + 1)
        return false;
      break;
    case VQ_IDENT:
    case VQ_LITERAL:
      if (t.end != i + 1)
        return false;
      break;
    default:
      return false;
    }
  }
  return true;
}

} // namespace vq
