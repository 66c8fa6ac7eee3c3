/*
 * Judges the answers given for one token input by replaying their operations into a tree of nodes
 * and comparing its shape, spans and token order with that input. Control runs from check_answers
 * into check, which works out from the argument which outcomes are allowed and then replays the
 * answer as an error form or as an expanded function. A broken rule throws a Violation through
 * require or fail, and check_answers turns it into the returned text. The order of the checks
 * matters: null, range and size tests come first, and later code indexes on the strength of them.
 */
#include "answer_check.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace vq::fuzz {

namespace {

constexpr std::string_view documentation_prefix = "This corresponds to [`";

// The answer rebuilt as the adapter would replay it.
struct Node {
  // A moved node keeps no children, since its subtree is read back from the input through `token`;
  // rebuilt and made groups own theirs. `made` is the default, so a node counts as new unless
  // Replay ties it to the input.
  enum Source { moved, rebuilt, made };
  Source source = made;
  uint8_t kind = VQ_IDENT; // vq_token_kind; a lexed text is a literal
  uint8_t detail = 0;
  uint32_t token = 0; // moved: the tree; rebuilt: the group it stands for
  // Separates source text to be lexed from the value of a string. Both become VQ_LITERAL, and the
  // same characters mean different things in the two.
  bool lexed = false;
  std::string text;
  vq_span_ref span{};
  std::vector<Node> children;
};

// Not derived from std::exception, so a handler for that type would let it pass; check_answers
// catches it by its own type.
class Violation {
public:
  explicit Violation(std::string what) : what_(std::move(what)) {}
  const std::string &what() const { return what_; }

private:
  std::string what_;
};

[[noreturn]] void fail(std::string what) { throw Violation(std::move(what)); }

// The message is built before the test runs, even when the rule holds. Whatever a caller puts into
// `what` must therefore be valid to evaluate in the good case too.
void require(bool holds, const std::string &what) {
  if (!holds)
    fail(what);
}

std::string num(uint64_t n) { return std::to_string(n); }

class Input {
public:
  explicit Input(const vq_input &input) : in_(input) {}

  uint32_t count() const { return in_.token_count; }
  uint32_t argument_end() const { return in_.argument_end; }
  // Does no range check: callers must have shown that i is below count().
  const vq_token &at(uint32_t i) const { return in_.tokens[i]; }
  // One past the last token of the tree that starts at i. The walks step from sibling to sibling
  // by it, so it has to be greater than i for them to advance.
  uint32_t end(uint32_t i) const { return at(i).end; }
  // The default of -1 accepts a group with whatever delimiter.
  bool is_group(uint32_t i, int delimiter = -1) const {
    return at(i).kind == VQ_GROUP &&
           (delimiter < 0 || at(i).detail == delimiter);
  }
  std::string_view text(uint32_t i) const {
    return std::string_view(in_.text + at(i).text, at(i).len);
  }

  // The trees of [begin, end) at one level, seen through undelimited groups
  // as the recognizer sees them.
  std::vector<uint32_t> visible(uint32_t begin, uint32_t end) const {
    std::vector<uint32_t> out;
    for (uint32_t i = begin; i < end;) {
      // Stepping by one enters the undelimited group, where a jump to its end would skip its
      // content. With such a group at 0 ending at 2, an identifier at 1 and a brace group at 2
      // ending at 5, [0, 5) gives {1, 2}.
      if (is_group(i, VQ_NONE)) {
        ++i;
        continue;
      }
      out.push_back(i);
      i = this->end(i);
    }
    return out;
  }

  // The group that directly holds each token, or count() at the top.
  std::vector<uint32_t> parents() const {
    std::vector<uint32_t> parent(count(), count());
    std::vector<uint32_t> open;
    for (uint32_t i = 0; i < count(); ++i) {
      // Several groups can end at the same token, hence the loop. For a group at 0 ending at 3,
      // followed by one more token, the four parents are 4, 0, 0, 4, where 4 is count() and means
      // the top level.
      while (!open.empty() && end(open.back()) <= i)
        open.pop_back();
      if (!open.empty())
        parent[i] = open.back();
      if (is_group(i))
        open.push_back(i);
    }
    return parent;
  }

private:
  // Held by reference, so the vq_input must outlive this object.
  const vq_input &in_;
};

std::string_view op_text(const vq_result &r, const vq_op &op) {
  // The offset is tested first so that the subtraction cannot wrap, as a sum of offset and length
  // could. With text_len 10 and offset 8, length 2 passes and length 3 fails.
  require(op.text <= r.text_len && op.len <= r.text_len - op.text,
          "operation text outside the answer's text");
  return std::string_view(r.text + op.text, op.len);
}

class Replay {
public:
  // `expansion`: groups opened on an input group's whole span stand for it.
  Replay(const Input &input, const vq_result &result, bool expansion)
      : in_(input), r_(result), expansion_(expansion), parent_(input.parents()),
        moved_(input.count(), false) {}

  // Good for one call per object: the result is moved out of the stack, and moved_ keeps its
  // marks.
  std::vector<Node> run() {
    require(r_.op_count == 0 || r_.ops != nullptr, "operations missing");
    require(r_.text_len == 0 || r_.text != nullptr, "text missing");
    // This bottom node stands for no group; it collects the top-level trees. A stack of size 1
    // therefore means that no group is open.
    stack_.emplace_back();
    for (size_t k = 0; k < r_.op_count; ++k)
      op(r_.ops[k], k);
    require(stack_.size() == 1, "a group opened by the answer is not closed");
    return std::move(stack_.back().children);
  }

private:
  void op(const vq_op &op, size_t k) {
    const std::string where = " (operation " + num(k) + ")";
    switch (op.kind) {
    case VQ_OP_TREES:
      trees(op, where);
      return;
    case VQ_OP_CLOSE: {
      require(stack_.size() > 1, "group closed that was never opened" + where);
      // A group joins its parent's children when it closes, not when it opens, so its own children
      // are complete by then and siblings stay in output order.
      Node group = std::move(stack_.back());
      stack_.pop_back();
      stack_.back().children.push_back(std::move(group));
      return;
    }
    default:
      break;
    }
    Node node;
    node.span = op.span;
    node.detail = op.detail;
    // Checked at this point of the replay because the result depends on which trees earlier
    // operations have moved.
    span(op.span, where);
    switch (op.kind) {
    case VQ_OP_PUNCT:
      node.kind = VQ_PUNCT;
      node.text = op_text(r_, op);
      // strchr also finds the terminating zero of its list, so a zero character needs the separate
      // test.
      require(node.text.size() == 1 &&
                  std::strchr("=<>!~+-*/%^&|@.,;:#$?'", node.text[0]) !=
                      nullptr &&
                  node.text[0] != '\0',
              "punctuation that is not one operator character" + where);
      require(op.detail <= VQ_JOINT, "unknown spacing" + where);
      break;
    case VQ_OP_IDENT:
      node.kind = VQ_IDENT;
      node.text = op_text(r_, op);
      require(!node.text.empty(), "empty identifier" + where);
      break;
    case VQ_OP_STRING:
      node.kind = VQ_LITERAL;
      node.text = op_text(r_, op);
      break;
    case VQ_OP_LEX:
      node.kind = VQ_LITERAL;
      node.lexed = true;
      node.text = op_text(r_, op);
      break;
    case VQ_OP_OPEN:
      require(op.detail <= VQ_NONE, "unknown delimiter" + where);
      node.kind = VQ_GROUP;
      // A refusal is replayed with expansion_ off, so the braces of its error form stay `made`
      // even when their span names a whole input group. check_error_form depends on that.
      if (expansion_ && op.span.part == VQ_WHOLE &&
          in_.is_group(op.span.token)) {
        require(in_.is_group(op.span.token, op.detail),
                "group rebuilt with another delimiter" + where);
        node.source = Node::rebuilt;
        node.token = op.span.token;
      }
      // Left on the stack to receive the following nodes; the common push at the end would attach
      // it to its parent too early.
      stack_.push_back(std::move(node));
      return;
    default:
      fail("unknown operation kind " + num(op.kind) + where);
    }
    stack_.back().children.push_back(std::move(node));
  }

  // Marks the root of each moved tree. An overlap below a root shows up later, as a repeated
  // position in check_function_whole.
  void trees(const vq_op &op, const std::string &where) {
    // Refusing an empty range also makes op.first a valid index for the parent lookup that
    // follows.
    require(op.first < op.last && op.last <= in_.count(),
            "tree range outside the input" + where);
    const uint32_t parent = parent_[op.first];
    uint32_t i = op.first;
    while (i < op.last) {
      // Stepping by tree ends can walk out of a group. With a group at 0 ending at 3 and another
      // token at 3, the range [1, 4) visits 1, 2 and 3, and 3 has a different parent.
      require(parent_[i] == parent,
              "tree range does not step through siblings" + where);
      require(!moved_[i], "tree " + num(i) + " moved twice" + where);
      moved_[i] = true;
      Node node;
      node.source = Node::moved;
      node.token = i;
      node.kind = in_.at(i).kind;
      node.detail = in_.at(i).detail;
      node.text = in_.text(i);
      stack_.back().children.push_back(std::move(node));
      i = in_.end(i);
    }
    // Catches a range that cuts a tree: for the same group, [0, 2) steps from 0 straight to 3.
    require(i == op.last, "tree range ends inside a tree" + where);
  }

  // The adapter resolves a span when it replays the operation, from the
  // token's tree, which is gone once moved.
  void span(const vq_span_ref &s, const std::string &where) {
    require(s.part <= VQ_CLOSE, "unknown span part" + where);
    // A call-site span refers to no token, so its token field is not looked at.
    if (s.part == VQ_CALL_SITE)
      return;
    require(s.token < in_.count(), "span outside the input" + where);
    require(!moved_[s.token], "span of a tree already moved" + where);
    if (s.part == VQ_OPEN || s.part == VQ_CLOSE)
      require(in_.is_group(s.token), "delimiter span of a leaf" + where);
  }

  const Input &in_;
  const vq_result &r_;
  bool expansion_;
  std::vector<uint32_t> parent_;
  std::vector<bool> moved_;
  std::vector<Node> stack_;
};

// The token is ignored for call-site spans, where it carries no meaning.
bool same_span(const vq_span_ref &a, const vq_span_ref &b) {
  return a.part == b.part && a.mixed_site == b.mixed_site &&
         (a.part == VQ_CALL_SITE || a.token == b.token);
}

// A token moved from the input fails here even with the right text, so these helpers prove that
// the answer itself made the token.
bool is_made(const Node &n, uint8_t kind, std::string_view text) {
  return n.source == Node::made && n.kind == kind && !n.lexed && n.text == text;
}

bool is_made_punct(const Node &n, char c, uint8_t spacing) {
  return is_made(n, VQ_PUNCT, std::string_view(&c, 1)) && n.detail == spacing;
}

bool is_made_group(const Node &n, vq_delimiter d) {
  return n.source == Node::made && n.kind == VQ_GROUP && n.detail == d;
}

void check_error_form(const Input &in, const std::vector<Node> &out,
                      bool about_argument) {
  // The size test comes first because the conditions below index up to out[7].
  require(out.size() == 8, "error form of " + num(out.size()) + " trees");
  require(is_made_punct(out[0], ':', VQ_JOINT) &&
              is_made_punct(out[1], ':', VQ_ALONE) &&
              is_made(out[2], VQ_IDENT, "core") &&
              is_made_punct(out[3], ':', VQ_JOINT) &&
              is_made_punct(out[4], ':', VQ_ALONE) &&
              is_made(out[5], VQ_IDENT, "compile_error") &&
              is_made_punct(out[6], '!', VQ_ALONE) &&
              is_made_group(out[7], VQ_BRACE),
          "error form is not `::core::compile_error!{..}`");
  const auto &inside = out[7].children;
  require(inside.size() == 1 && inside[0].source == Node::made &&
              inside[0].kind == VQ_LITERAL && !inside[0].lexed,
          "error form's braces do not hold one string literal");
  require(!inside[0].text.empty(), "empty refusal message");
  const vq_span_ref begin = out[0].span;
  const vq_span_ref end = out[7].span;
  // The seven tokens before the braces share one span and the braces and message another; the two
  // may differ, so a refusal can cover a stretch of input.
  for (int k = 0; k < 7; ++k)
    require(same_span(out[k].span, begin),
            "error form's path carries more than one span");
  require(same_span(inside[0].span, end),
          "error form's literal and braces differ in span");
  // Only the path needs resolving at the mixed site, for `::core`.
  require(begin.mixed_site == 1, "error form's path not resolved at the "
                                 "mixed site");
  for (const vq_span_ref &s : {begin, end}) {
    if (s.part == VQ_CALL_SITE)
      continue;
    // Tokens below argument_end() belong to the argument. With an empty argument no token
    // qualifies, so an argument refusal has to use the call site for both spans.
    const bool in_argument = s.token < in.argument_end();
    require(in_argument == about_argument,
            about_argument ? "argument refused at a place outside it"
                           : "item refused at a place outside it");
  }
}

// A raw name arrives with its `r#` and keeps it in both places.
std::string documentation_line(std::string_view name) {
  std::string line(documentation_prefix);
  line += name;
  line += "`](https://www.velquor.org/docs/manmaster/man3/";
  line += name;
  line += ".html).";
  return line;
}

// Compares the lexed flag as well as the text, so a string value cannot pass for source text with
// the same characters. Spans are left to all_at_call_site.
bool is_doc_value(const Node &group, const Node &value) {
  const auto &c = group.children;
  return is_made_group(group, VQ_BRACKET) && c.size() == 3 &&
         is_made(c[0], VQ_IDENT, "doc") && is_made_punct(c[1], '=', VQ_ALONE) &&
         c[2].kind == VQ_LITERAL && c[2].source == Node::made &&
         c[2].lexed == value.lexed && c[2].text == value.text;
}

bool all_at_call_site(const Node &n) {
  if (n.span.part != VQ_CALL_SITE || n.span.mixed_site != 0)
    return false;
  return std::all_of(n.children.begin(), n.children.end(), all_at_call_site);
}

void check_documentation(const std::vector<Node> &out, size_t at,
                         std::string_view name) {
  // `at` is the first made tree. If the answer made none, it equals out.size() and this test
  // reports the attributes as missing.
  require(out.size() >= at + 6, "documentation attributes missing");
  // is_doc_value reads just `lexed` and `text` from these two samples. The first expects source
  // text, the second a string value.
  Node empty;
  empty.kind = VQ_LITERAL;
  empty.lexed = true;
  empty.text = "\"\"";
  Node line;
  line.kind = VQ_LITERAL;
  line.text = documentation_line(name);
  require(is_made_punct(out[at], '#', VQ_ALONE) &&
              is_doc_value(out[at + 1], empty),
          "first documentation attribute is not #[doc = \"\"]");
  require(is_made_punct(out[at + 2], '#', VQ_ALONE) &&
              is_doc_value(out[at + 3], line),
          "second documentation attribute is not the manual-page line");
  const Node &alias = out[at + 5];
  const auto &c = alias.children;
  // The order of the conditions matters: each size is tested before the children are indexed.
  const bool alias_shape = is_made_punct(out[at + 4], '#', VQ_ALONE) &&
                           is_made_group(alias, VQ_BRACKET) && c.size() == 2 &&
                           is_made(c[0], VQ_IDENT, "doc") &&
                           is_made_group(c[1], VQ_PAREN) &&
                           c[1].children.size() == 3 &&
                           is_made(c[1].children[0], VQ_IDENT, "alias") &&
                           is_made_punct(c[1].children[1], '=', VQ_ALONE) &&
                           is_made(c[1].children[2], VQ_LITERAL, name);
  require(alias_shape, "third documentation attribute is not the alias");
  for (size_t k = at; k < at + 6; ++k)
    require(all_at_call_site(out[k]),
            "documentation token not at the call site");
}

// A rebuilt group is accepted itself, but its children are still searched.
bool made_anywhere(const Node &n) {
  if (n.source == Node::made)
    return true;
  return std::any_of(n.children.begin(), n.children.end(), made_anywhere);
}

// Input positions in output order: a moved tree stands for all its tokens,
// a rebuilt group for its own header.
void collect_positions(const Input &in, const Node &n,
                       std::vector<uint32_t> &out) {
  if (n.source == Node::moved) {
    for (uint32_t i = n.token; i < in.end(n.token); ++i)
      out.push_back(i);
    return;
  }
  if (n.source == Node::rebuilt)
    out.push_back(n.token);
  for (const Node &c : n.children)
    collect_positions(in, c, out);
}

void check_function_whole(const Input &in, const std::vector<Node> &out,
                          size_t docs) {
  for (size_t k = 0; k < out.size(); ++k) {
    // Skips the three pairs of `#` and bracket group that check_documentation has already
    // accepted; it must run first, as it also proves that these six trees exist.
    if (k >= docs && k < docs + 6)
      continue;
    require(!made_anywhere(out[k]),
            "the function comes back with a token it did not have");
  }
  for (size_t k = 0; k < docs; k += 2) {
    // Attributes come as pairs, so an odd count fails: with docs at 3, k reaches 2 and 3 < 3 is
    // false.
    require(k + 1 < docs && out[k].source == Node::moved &&
                out[k].kind == VQ_PUNCT && out[k].text == "#" &&
                out[k + 1].kind == VQ_GROUP && out[k + 1].detail == VQ_BRACKET,
            "something other than outer attributes before the documentation");
  }
  if (docs + 6 < out.size()) {
    const Node &next = out[docs + 6];
    require(!(next.source == Node::moved && next.kind == VQ_PUNCT &&
              next.text == "#"),
            "an outer attribute after the documentation");
  }

  std::vector<uint32_t> positions;
  for (const Node &n : out)
    collect_positions(in, n, positions);
  // Strictly rising positions rule out both reordering and repetition, since an equal neighbour
  // fails too.
  for (size_t k = 1; k < positions.size(); ++k)
    require(positions[k - 1] < positions[k],
            "token " + num(positions[k]) + " out of order or repeated");
  std::vector<bool> seen(in.count(), false);
  for (const uint32_t i : positions)
    seen[i] = true;
  for (uint32_t i = 0; i < in.count(); ++i) {
    if (i < in.argument_end()) {
      // Argument tokens must be absent, and item tokens present. Only the header of an undelimited
      // group in the item may go missing, while its content is still required.
      require(!seen[i], "argument token " + num(i) + " in the output");
    } else if (!seen[i] && !in.is_group(i, VQ_NONE)) {
      require(false, "item token " + num(i) + " dropped");
    }
  }
}

void check_refused(const Input &in, const vq_result &r, bool about_argument) {
  check_error_form(in, Replay(in, r, false).run(), about_argument);
}

// Gives the name with `r#` for a raw identifier. `type` yields nothing because it is reserved,
// while `r#type` is accepted; an undelimited group around the identifier makes no difference.
std::optional<std::string> accepted_name(const Input &in) {
  const std::vector<uint32_t> argument = in.visible(0, in.argument_end());
  if (argument.size() != 1 || in.at(argument[0]).kind != VQ_IDENT)
    return std::nullopt;
  const bool raw = in.at(argument[0]).detail != 0;
  const std::string_view text = in.text(argument[0]);
  if (!raw && is_reserved_word(text))
    return std::nullopt;
  return (raw ? "r#" : "") + std::string(text);
}

bool same_answer(const vq_result &a, const vq_result &b) {
  if (a.status != b.status || a.op_count != b.op_count)
    return false;
  for (size_t k = 0; k < a.op_count; ++k) {
    const vq_op &x = a.ops[k];
    const vq_op &y = b.ops[k];
    if (x.kind != y.kind || x.detail != y.detail || x.first != y.first ||
        x.last != y.last || std::memcmp(&x.span, &y.span, sizeof x.span) != 0)
      return false;
    // Texts are compared by content, not by offset, so two answers may lay out their text
    // differently and still agree.
    if (x.kind != VQ_OP_TREES && op_text(a, x) != op_text(b, y))
      return false;
  }
  return true;
}

void check(const vq_input &raw, const vq_result *argument_answer,
           const vq_result *expansion) {
  const Input in(raw);
  require(expansion != nullptr, "vq_expand answered NULL");
  require(expansion->status != VQ_FAILED,
          "vq_expand failed: " +
              std::string(expansion->text, expansion->text_len));
  require(expansion->status == VQ_EXPANDED || expansion->status == VQ_REFUSED,
          "vq_expand: unknown status " + num(expansion->status));

  const std::optional<std::string> name = accepted_name(in);
  if (!name) {
    require(argument_answer != nullptr,
            "vq_check_argument accepted an argument that is not one "
            "identifier");
    require(argument_answer->status == VQ_REFUSED,
            "vq_check_argument: status " + num(argument_answer->status));
    check_refused(in, *argument_answer, true);
    // Replaying the first refusal is enough, because this comparison ties the expansion to the
    // same operations.
    require(same_answer(*argument_answer, *expansion),
            "vq_expand refuses the argument otherwise than "
            "vq_check_argument");
    return;
  }
  // A null answer is how the argument check reports acceptance.
  require(argument_answer == nullptr,
          "vq_check_argument refused one identifier: " +
              refusal_message(argument_answer));

  const std::vector<uint32_t> item = in.visible(in.argument_end(), in.count());
  // An item may be refused whatever it holds; what is checked is the form and place of the
  // refusal.
  if (expansion->status == VQ_REFUSED) {
    check_refused(in, *expansion, false);
    return;
  }
  // Looks at the item's top level and not inside delimited groups, so `mod m { fn f() {} }` does
  // not count as having `fn`. A raw `r#fn` does not count either.
  const bool has_fn = std::any_of(item.begin(), item.end(), [&](uint32_t i) {
    return in.at(i).kind == VQ_IDENT && in.at(i).detail == 0 &&
           in.text(i) == "fn";
  });
  require(has_fn, "expanded an item without `fn`");
  const std::vector<Node> out = Replay(in, *expansion, true).run();
  // The function's own trees are moved or rebuilt, so the first made tree marks where the
  // documentation begins.
  const auto first_made =
      std::find_if(out.begin(), out.end(),
                   [](const Node &n) { return n.source == Node::made; });
  const size_t docs = static_cast<size_t>(first_made - out.begin());
  check_documentation(out, docs, *name);
  check_function_whole(in, out, docs);
}

} // namespace

// An exact, case-sensitive match, which is why `Self` and `self` are both listed. Words with
// meaning in some positions only, such as `union`, are not reserved here.
bool is_reserved_word(std::string_view text) {
  static constexpr std::array<std::string_view, 52> words = {
      "Self",   "_",     "abstract", "as",       "async",   "await", "become",
      "box",    "break", "const",    "continue", "crate",   "do",    "dyn",
      "else",   "enum",  "extern",   "false",    "final",   "fn",    "for",
      "if",     "impl",  "in",       "let",      "loop",    "macro", "match",
      "mod",    "move",  "mut",      "override", "priv",    "pub",   "ref",
      "return", "self",  "static",   "struct",   "super",   "trait", "true",
      "try",    "type",  "typeof",   "unsafe",   "unsized", "use",   "virtual",
      "where",  "while", "yield"};
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Takes the first string operation as the message. Accepting null matters, because check evaluates
// this call even when there was no refusal. The offset and length must lie within the answer's
// text.
std::string refusal_message(const vq_result *result) {
  if (result == nullptr || result->status != VQ_REFUSED)
    return "";
  for (size_t k = 0; k < result->op_count; ++k)
    if (result->ops[k].kind == VQ_OP_STRING)
      return std::string(result->text + result->ops[k].text,
                         result->ops[k].len);
  return "";
}

std::string check_answers(const vq_input &input,
                          const vq_result *argument_answer,
                          const vq_result *expansion) {
  try {
    check(input, argument_answer, expansion);
  } catch (const Violation &v) {
    return v.what();
  }
  return "";
}

} // namespace vq::fuzz
