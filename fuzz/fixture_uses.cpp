/*
 * Walks the token trees of a lexed file and cuts out, for each use, the token ranges of its
 * argument and its item. find_uses starts at the top level and find_at_level goes down into every
 * group, so uses inside modules, impls and function bodies are found too. The ranges are indices
 * into the file's own buffer; input_of later copies them into a buffer of their own, and so needs
 * the same file and text.
 */
#include "fixture_uses.hpp"

#include <string_view>

namespace vq::fuzz {

namespace {

// Keeps a reference to the input, which must outlive it.
class File {
public:
  explicit File(const vq_input &in) : in_(in) {}

  uint32_t end(uint32_t i) const { return in_.tokens[i].end; }
  bool is_group(uint32_t i, vq_delimiter d) const {
    return in_.tokens[i].kind == VQ_GROUP && in_.tokens[i].detail == d;
  }
  bool is_any_group(uint32_t i) const { return in_.tokens[i].kind == VQ_GROUP; }
  bool is_punct(uint32_t i, char c) const {
    return in_.tokens[i].kind == VQ_PUNCT && text(i) == std::string_view(&c, 1);
  }
  bool is_ident(uint32_t i) const { return in_.tokens[i].kind == VQ_IDENT; }
  bool is_word(uint32_t i, std::string_view w) const {
    return in_.tokens[i].kind == VQ_IDENT && text(i) == w;
  }
  std::string_view text(uint32_t i) const {
    return std::string_view(in_.text + in_.tokens[i].text, in_.tokens[i].len);
  }

  // Sibling trees from `begin` up to `end`.
  std::vector<uint32_t> trees(uint32_t begin, uint32_t end) const {
    std::vector<uint32_t> out;
    // Jumps from a tree to the one after it, so the contents of groups are passed over. It relies
    // on `end` being greater than the token's own index.
    for (uint32_t i = begin; i < end; i = this->end(i))
      out.push_back(i);
    return out;
  }

private:
  const vq_input &in_;
};

// `#[corresponds..]` with any path before the name: the argument group, or
// none for the bare form.
bool attribute_use(const File &f, uint32_t brackets, Use &use) {
  const std::vector<uint32_t> inside = f.trees(brackets + 1, f.end(brackets));
  // In `#[a::corresponds(X)]` the trees are `a`, `:`, `:`, `corresponds` and the group, so `name`
  // becomes 3 and the group is the last tree.
  size_t name = 0;
  while (name < inside.size() && !f.is_word(inside[name], "corresponds"))
    ++name;
  if (name == inside.size())
    return false;
  for (size_t k = 0; k < name; ++k)
    if (!f.is_punct(inside[k], ':') && !f.is_ident(inside[k]))
      return false;
  if (name + 1 == inside.size()) {
    // An empty range: the bare form has no argument tokens.
    use.argument_begin = use.argument_end = f.end(inside[name]);
    return true;
  }
  if (name + 2 != inside.size() || !f.is_any_group(inside[name + 1]))
    return false;
  use.argument_begin = inside[name + 1] + 1;
  use.argument_end = f.end(inside[name + 1]);
  return true;
}

// The item after an attribute: through further attributes to the first `;`
// or, before any `=`, the first brace group at its level.
uint32_t item_end(const File &f, const std::vector<uint32_t> &level,
                  size_t from, uint32_t level_end) {
  // In `const A: S = S { x: 1 };` the braces belong to the value, so after `=` only the `;` ends
  // the item.
  bool assigned = false;
  for (size_t k = from; k < level.size(); ++k) {
    const uint32_t i = level[k];
    if (f.is_punct(i, ';'))
      return f.end(i);
    if (f.is_punct(i, '='))
      assigned = true;
    if (!assigned && f.is_group(i, VQ_BRACE))
      return f.end(i);
  }
  return level_end;
}

void find_at_level(const File &f, uint32_t begin, uint32_t end,
                   std::vector<Use> &out) {
  const std::vector<uint32_t> level = f.trees(begin, end);
  for (size_t k = 0; k < level.size(); ++k) {
    const uint32_t i = level[k];
    Use use;
    use.at = i;
    if (f.is_punct(i, '#') && k + 1 < level.size() &&
        f.is_group(level[k + 1], VQ_BRACKET) &&
        attribute_use(f, level[k + 1], use)) {
      // Attributes after this one belong to the item; those before it are left out.
      use.item_begin = f.end(level[k + 1]);
      use.item_end = item_end(f, level, k + 2, end);
      out.push_back(use);
    } else if (f.is_word(i, "direct") && k + 2 < level.size() &&
               f.is_punct(level[k + 1], '!') && f.is_any_group(level[k + 2])) {
      const uint32_t call = level[k + 2];
      const uint32_t first = call + 1;
      // The call must be `direct!((argument) item)`. The bound comes first, so an empty call does
      // not read a token outside it.
      if (first < f.end(call) && f.is_any_group(first)) {
        use.argument_begin = first + 1;
        use.argument_end = f.end(first);
        use.item_begin = f.end(first);
        use.item_end = f.end(call);
        out.push_back(use);
      }
    }
    // Runs for uses as well, so a use nested inside another's item gets its own entry.
    if (f.is_any_group(i))
      find_at_level(f, i + 1, f.end(i), out);
  }
}

} // namespace

std::vector<Use> find_uses(const vq_input &file) {
  std::vector<Use> uses;
  find_at_level(File(file), 0, file.token_count, uses);
  return uses;
}

TokenBuffer input_of(const vq_input &file, const std::string &text,
                     const Use &use) {
  TokenBuffer buffer;
  // The copied tokens keep their offsets into the file's text, so `text` must be the text of
  // `file`.
  buffer.share_text(text);
  buffer.copy_trees(file.tokens, use.argument_begin, use.argument_end);
  buffer.end_argument();
  buffer.copy_trees(file.tokens, use.item_begin, use.item_end);
  return buffer;
}

} // namespace vq::fuzz
