// Runs the core on real Rust source, without the compiler in between:
//
//   vq_check lex FILE          the tokens the lexer makes of FILE
//   vq_check function FILE     FILE as the item of one use, `vq_x` the name
//   vq_check corpus DIR...     every function with a body in every .rs file
#include "../src/core/abi.h"
#include "lexer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vq::tools::Lexed;
using vq::tools::Position;
using Index = uint32_t;

namespace {

// Both callers of the lexer in this program pass this as the arena prefix, so its bytes lie at
// offset 0 of Lexed::text. Use depends on that: it makes a token with text 0 and this length
// without adding any text of its own. A Lexed built without the prefix would give the argument
// whatever the source text starts with.
constexpr std::string_view argument_name = "vq_x";
// Caps the printed lines of each listing only. The number in a listing's title and the closing
// totals still count everything.
constexpr size_t listing_limit = 200;

// --- source ----------------------------------------------------------------

std::optional<std::string> read_file(const fs::path &path) {
  // Binary mode hands the lexer the file's bytes without any line ending translation.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  // For an empty file this inserts nothing and sets the fail bit on `text`, yet str() still gives
  // an empty string. An empty file is therefore lexed as empty source, and nullopt is kept for
  // files that do not open.
  text << in.rdbuf();
  return text.str();
}

// The view points into lexed.text, so it must not outlive `lexed`. Code that keeps the text
// longer, such as replay, copies it into a string.
std::string_view text_of(const Lexed &lexed, const vq_token &t) {
  return std::string_view(lexed.text).substr(t.text, t.len);
}

std::string place(Position p) {
  return std::to_string(p.line) + ":" + std::to_string(p.column);
}

// --- running the core --------------------------------------------------------

struct ResultFree {
  void operator()(vq_result *r) const { vq_result_free(r); }
};
using Result = std::unique_ptr<vq_result, ResultFree>;

// The use `#[corresponds(vq_x)]` on source tokens [begin, end) of one level:
// the argument identifier first, then those tokens renumbered.
class Use {
public:
  // The range must hold whole trees, since a group cut short would have an end past the buffer.
  // Only a reference to `lexed` is kept, so it has to outlive this object.
  Use(const Lexed &lexed, Index begin, Index end)
      : lexed_(lexed), begin_(begin) {
    vq_token name{};
    name.kind = VQ_IDENT;
    name.end = 1;
    name.text = 0;
    name.len = static_cast<uint32_t>(argument_name.size());
    tokens_.push_back(name);
    for (Index i = begin; i < end; ++i) {
      vq_token t = lexed.tokens[i];
      // Ends in the source are indices into the whole file, while here token `begin` sits at
      // position 1. With begin 40, a group at 42 that ends at 47 lands at position 3 with end 42 -
      // 40 + 1 + 5 = 8.
      t.end = t.end - begin + 1;
      tokens_.push_back(t);
    }
  }

  Result expand() const {
    // The tokens keep their text offsets from the file, so the whole arena is passed along with
    // them and not just the part that this range uses.
    const vq_input input{tokens_.data(), static_cast<uint32_t>(tokens_.size()),
                         1, lexed_.text.data(), lexed_.text.size()};
    return Result(vq_expand(&input));
  }

  const std::vector<vq_token> &tokens() const { return tokens_; }
  // The source token of a buffer position; nullopt for the argument.
  std::optional<Index> source(Index buffer_index) const {
    // Position 0 is the argument, which has no source token. The others undo the renumbering: with
    // begin 40, position 3 is source token 42.
    if (buffer_index == 0)
      return std::nullopt;
    return begin_ + buffer_index - 1;
  }

private:
  const Lexed &lexed_;
  Index begin_;
  std::vector<vq_token> tokens_;
};

// The view borrows from the result's text and is good only while that result is alive.
std::string_view op_text(const vq_result &r, const vq_op &op) {
  return std::string_view(r.text, r.text_len).substr(op.text, op.len);
}

// The message is a copy, so it survives the result. The spans are still buffer positions, and only
// the Use that was expanded can turn them into source tokens.
struct Refusal {
  std::string message;
  vq_span_ref begin;
  vq_span_ref end;
};

// The error form is `::core::compile_error!{"message"}`: its first token
// carries where the error begins, the braces where it ends.
Refusal read_refusal(const vq_result &r) {
  Refusal refusal{};
  // The first operation gives the beginning whatever its kind. For the other two, a later match
  // overwrites an earlier one, and with no operations the value-initialised refusal is returned.
  for (size_t k = 0; k < r.op_count; ++k) {
    const vq_op &op = r.ops[k];
    if (k == 0)
      refusal.begin = op.span;
    if (op.kind == VQ_OP_OPEN)
      refusal.end = op.span;
    if (op.kind == VQ_OP_STRING)
      refusal.message = op_text(r, op);
  }
  return refusal;
}

std::string describe_span_side(const Lexed &lexed, const Use &use,
                               vq_span_ref span, bool stop) {
  if (span.part == VQ_CALL_SITE)
    return "call-site";
  const std::optional<Index> token = use.source(span.token);
  if (!token)
    return "argument";
  // A group's stop is one past its closing delimiter, which is one character wide. For a range
  // that begins at that delimiter, a stop of 3:10 becomes 3:9.
  if (span.part == VQ_CLOSE && !stop) {
    Position p = lexed.stop[*token];
    p.column -= 1;
    return place(p);
  }
  // The mirror case: a range that stops at the opening delimiter takes in that one character, so a
  // group starting at 3:5 gives 3:6. The other two pairings, the start of an opening and the stop
  // of a closing delimiter, are the stored places themselves.
  if (span.part == VQ_OPEN && stop) {
    Position p = lexed.start[*token];
    p.column += 1;
    return place(p);
  }
  return place(stop ? lexed.stop[*token] : lexed.start[*token]);
}

std::string describe_refusal(const Lexed &lexed, const Use &use,
                             const Refusal &refusal) {
  return refusal.message + " " +
         describe_span_side(lexed, use, refusal.begin, false) + "-" +
         describe_span_side(lexed, use, refusal.end, true);
}

// --- replaying the answer ----------------------------------------------------

// One token of a stream: kind, detail, text and, for groups, the offset of
// its end; `source` is the input token it came from, or none when made.
struct Flat {
  uint8_t kind;
  uint8_t detail;
  std::string text;
  std::optional<Index> source;
  // An index into the vector that holds the token, not a length. A leaf at position i has i + 1,
  // and a group has the position after its last nested token.
  Index end = 0;
};

// Only quotes and backslashes are escaped; other characters, line breaks included, pass through.
// The three characters a"b come out as the six characters "a\"b". Both the replayed strings and
// the expected documentation go through here, so the two sides are spelled alike.
std::string quote_string(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// The call site and the argument both give none, so compare treats tokens with either span as made
// tokens.
std::optional<Index> span_source(const Use &use, vq_span_ref span) {
  if (span.part == VQ_CALL_SITE)
    return std::nullopt;
  return use.source(span.token);
}

// The tokens the adapter would build from the operations, flattened again.
std::vector<Flat> replay(const vq_result &r, const Use &use, const Lexed &lexed,
                         std::string &problem) {
  std::vector<Flat> out;
  // Positions in `out` of the groups still open, innermost last.
  std::vector<size_t> open;
  const auto leaf = [&](uint8_t kind, uint8_t detail, std::string text,
                        std::optional<Index> source) {
    // The size is read before the push, so the end is the token's own position plus one. For a
    // group this is only provisional until its close operation sets the real end.
    out.push_back({kind, detail, std::move(text), source,
                   static_cast<Index>(out.size() + 1)});
  };
  const std::vector<vq_token> &in = use.tokens();
  for (size_t k = 0; k < r.op_count; ++k) {
    const vq_op &op = r.ops[k];
    const std::string text(op_text(r, op));
    switch (op.kind) {
    case VQ_OP_TREES: {
      // The range is checked before `in` is indexed: it must be non-empty and stay within the
      // buffer that was sent to the core.
      if (op.first >= op.last || op.last > in.size()) {
        problem = "bad tree range";
        return out;
      }
      // Taken once, before the loop grows `out`, so that all ends in the range shift by the same
      // amount. With base 10 and first 5, a buffer end of 9 becomes 10 + 9 - 5 = 14.
      const Index base = static_cast<Index>(out.size());
      for (Index i = op.first; i < op.last; ++i)
        out.push_back({in[i].kind, in[i].detail,
                       std::string(text_of(lexed, in[i])), use.source(i),
                       base + in[i].end - op.first});
      break;
    }
    case VQ_OP_PUNCT:
      leaf(VQ_PUNCT, op.detail, text, span_source(use, op.span));
      break;
    case VQ_OP_IDENT:
      leaf(VQ_IDENT, op.detail, text, span_source(use, op.span));
      break;
    case VQ_OP_STRING:
      leaf(VQ_LITERAL, 0, quote_string(text), span_source(use, op.span));
      break;
    case VQ_OP_LEX: {
      // This text is lexed by itself, so its offsets and ends start from zero: ends are shifted by
      // base, and texts are copied because `made` goes away at the end of the case. The tokens
      // have no place in the source file, hence no source.
      const Lexed made = vq::tools::lex(text);
      const Index base = static_cast<Index>(out.size());
      for (const vq_token &t : made.tokens)
        out.push_back({t.kind, t.detail, std::string(text_of(made, t)),
                       std::nullopt, base + t.end});
      break;
    }
    case VQ_OP_OPEN:
      open.push_back(out.size());
      leaf(VQ_GROUP, op.detail, "", span_source(use, op.span));
      break;
    case VQ_OP_CLOSE:
      if (open.empty()) {
        problem = "close without open";
        return out;
      }
      // A close adds no token, so the group's end is simply the current size. An empty group at
      // position 4 gets end 5.
      out[open.back()].end = static_cast<Index>(out.size());
      open.pop_back();
      break;
    default:
      problem = "unknown operation";
      return out;
    }
  }
  if (!open.empty())
    problem = "group left open";
  return out;
}

// The three documentation attributes, as made tokens.
std::vector<Flat> documentation_tokens() {
  const std::string name(argument_name);
  const std::string line = "This corresponds to [`" + name +
                           "`](https://www.velquor.org/docs/manmaster/man3/" +
                           name + ".html).";
  std::vector<Flat> out;
  const auto add = [&](uint8_t kind, uint8_t detail, std::string text) {
    out.push_back({kind, detail, std::move(text), std::nullopt,
                   static_cast<Index>(out.size() + 1)});
  };
  const auto doc_value = [&](std::string literal) {
    add(VQ_PUNCT, VQ_ALONE, "#");
    const size_t group = out.size();
    add(VQ_GROUP, VQ_BRACKET, "");
    add(VQ_IDENT, 0, "doc");
    add(VQ_PUNCT, VQ_ALONE, "=");
    add(VQ_LITERAL, 0, std::move(literal));
    out[group].end = static_cast<Index>(out.size());
  };
  doc_value("\"\"");
  doc_value(quote_string(line));
  add(VQ_PUNCT, VQ_ALONE, "#");
  const size_t group = out.size();
  add(VQ_GROUP, VQ_BRACKET, "");
  add(VQ_IDENT, 0, "doc");
  const size_t alias = out.size();
  add(VQ_GROUP, VQ_PAREN, "");
  add(VQ_IDENT, 0, "alias");
  add(VQ_PUNCT, VQ_ALONE, "=");
  add(VQ_LITERAL, 0, quote_string(name));
  // The parenthesised group is the last thing in the bracketed one, so the groups at 13 and 11
  // both end at 17.
  out[alias].end = out[group].end = static_cast<Index>(out.size());
  return out;
}

bool is_punct(const Lexed &lexed, Index i, char c) {
  const vq_token &t = lexed.tokens[i];
  return t.kind == VQ_PUNCT && text_of(lexed, t) == std::string_view(&c, 1);
}

bool is_group(const Lexed &lexed, Index i, vq_delimiter d) {
  return lexed.tokens[i].kind == VQ_GROUP && lexed.tokens[i].detail == d;
}

// The input with the documentation after its outer attributes.
std::vector<Flat> expected_tokens(const Lexed &lexed, Index begin, Index end) {
  Index insert = begin;
  // Each step jumps over a `#` and its bracket group by way of the group's end. For `#[inline] fn`
  // the tokens are 0, 1 and the nested 2, so insert moves from 0 to 3. An inner attribute stops
  // the walk, because `!` follows its `#`. Testing insert + 1 first keeps the lookahead inside the
  // range.
  while (insert + 1 < end && is_punct(lexed, insert, '#') &&
         is_group(lexed, insert + 1, VQ_BRACKET))
    insert = lexed.tokens[insert + 1].end;
  std::vector<Flat> out;
  const auto copy = [&](Index from, Index to) {
    for (Index i = from; i < to; ++i) {
      const vq_token &t = lexed.tokens[i];
      // The shift stays the same during one copy, since the size and i grow together. It may be
      // below zero, which unsigned wraparound handles: copying from token 40 into an empty vector
      // turns an end of 43 into 3.
      const Index shift = static_cast<Index>(out.size()) - i;
      out.push_back(
          {t.kind, t.detail, std::string(text_of(lexed, t)), i, t.end + shift});
    }
  };
  copy(begin, insert);
  const Index base = static_cast<Index>(out.size());
  for (Flat f : documentation_tokens()) {
    // The documentation's own ends start from zero, so they move by the number of tokens already
    // copied.
    f.end += base;
    out.push_back(std::move(f));
  }
  copy(insert, end);
  return out;
}

std::string describe_flat(const Lexed &lexed, const Flat &f, size_t index) {
  static constexpr const char *kinds[] = {"group", "ident", "punct", "literal"};
  // The mask keeps the index inside the four names, whose order has to follow the numbering of the
  // token kinds in the ABI.
  std::string s = kinds[f.kind & 3];
  s += " `" + f.text + "` detail " + std::to_string(f.detail);
  if (f.kind == VQ_GROUP)
    s += " holding " + std::to_string(f.end - index - 1);
  s += " from ";
  s += f.source ? place(lexed.start[*f.source]) : std::string("call-site");
  return s;
}

// Empty when the output is the input with its documentation, else the first
// difference.
std::string compare(const Lexed &lexed, const std::vector<Flat> &expected,
                    const std::vector<Flat> &actual) {
  // The common part is compared before the sizes, so a missing or extra token is normally reported
  // where the streams part and not just as a difference in length. Sources are compared too, which
  // catches a token with the right text but the wrong span.
  const size_t n = std::min(expected.size(), actual.size());
  for (size_t i = 0; i < n; ++i) {
    const Flat &e = expected[i];
    const Flat &a = actual[i];
    if (e.kind != a.kind || e.detail != a.detail || e.text != a.text ||
        e.source != a.source || e.end != a.end)
      return "token " + std::to_string(i) + ": expected " +
             describe_flat(lexed, e, i) + ", got " + describe_flat(lexed, a, i);
  }
  if (expected.size() != actual.size())
    return "expected " + std::to_string(expected.size()) + " tokens, got " +
           std::to_string(actual.size());
  return {};
}

// --- finding functions
// ---------------------------------------------------------

bool is_word(const Lexed &lexed, Index i, std::string_view w) {
  const vq_token &t = lexed.tokens[i];
  // A detail other than 0 marks a raw identifier, so `r#fn` is not taken for the keyword.
  return t.kind == VQ_IDENT && t.detail == 0 && text_of(lexed, t) == w;
}

bool is_ident(const Lexed &lexed, Index i) {
  return lexed.tokens[i].kind == VQ_IDENT;
}

// The trees of one level: a group's contents, or the whole file.
std::vector<Index> children(const Lexed &lexed, Index begin, Index end) {
  std::vector<Index> out;
  // A group's end lies past its contents, so stepping by end visits siblings only. For `fn f() { x
  // }` the result is 0, 1, 2, 3, and x at 4 is left out.
  for (Index i = begin; i < end; i = lexed.tokens[i].end)
    out.push_back(i);
  return out;
}

// Groups whose contents are not Rust items: macro input, macro definitions
// and attributes.
bool is_opaque_group(const Lexed &lexed, const std::vector<Index> &level,
                     size_t k) {
  // Gives the sibling n places before the group, or nullopt near the start of the level, so the
  // patterns below can look back without checking bounds themselves.
  const auto back = [&](size_t n) -> std::optional<Index> {
    if (k < n)
      return std::nullopt;
    return level[k - n];
  };
  const auto punct = [&](size_t n, char c) {
    const auto i = back(n);
    return i && is_punct(lexed, *i, c);
  };
  const auto word = [&](size_t n, std::string_view w) {
    const auto i = back(n);
    return i && is_word(lexed, *i, w);
  };
  const auto ident = [&](size_t n) {
    const auto i = back(n);
    return i && is_ident(lexed, *i);
  };
  // Covers `name!{...}` as well as outer and inner attributes, where the group follows `#` or `!`
  // directly.
  if (punct(1, '!') || punct(1, '#'))
    return true;
  // In `macro_rules! name {...}` the name stands between the `!` and the group, so the test above
  // does not see it.
  if (ident(1) && punct(2, '!') && word(3, "macro_rules"))
    return true;
  // This matches the first group after `macro name`, which may be its parameter list. The test at
  // the end matches the body that follows such a list.
  if (ident(1) && word(2, "macro"))
    return true;
  const auto paren = back(1);
  return paren && is_group(lexed, *paren, VQ_PAREN) && ident(2) &&
         word(3, "macro");
}

// Walks back from `fn` over qualifiers, visibility and outer attributes.
size_t item_start(const Lexed &lexed, const std::vector<Index> &level,
                  size_t fn) {
  // j is a position in `level`, not a token index. In `#[inline] pub unsafe extern "C" fn` the
  // keyword is at 6; the loop stops at 3, `pub` takes j to 2 and the attribute to 0. The steps run
  // in the reverse of source order, so swapping them would stop the walk early.
  size_t j = fn;
  static constexpr std::string_view qualifiers[] = {"const", "async", "unsafe",
                                                    "safe", "extern"};
  while (j > 0) {
    const Index t = level[j - 1];
    const bool qualifier =
        std::any_of(std::begin(qualifiers), std::end(qualifiers),
                    [&](std::string_view q) { return is_word(lexed, t, q); });
    // A literal counts only as the ABI string right after `extern`; any other literal belongs to
    // whatever comes before the item.
    const bool abi = lexed.tokens[t].kind == VQ_LITERAL && j >= 2 &&
                     is_word(lexed, level[j - 2], "extern");
    if (!qualifier && !abi)
      break;
    --j;
  }
  if (j > 0 && is_word(lexed, level[j - 1], "pub"))
    --j;
  else if (j > 1 && is_group(lexed, level[j - 1], VQ_PAREN) &&
           is_word(lexed, level[j - 2], "pub"))
    j -= 2;
  while (j > 1 && is_group(lexed, level[j - 1], VQ_BRACKET) &&
         is_punct(lexed, level[j - 2], '#'))
    j -= 2;
  return j;
}

// The body's place in the level, or nullopt for a function without one:
// the first brace group outside angle brackets, since `Type<{ N }>` puts
// braces in a signature.
std::optional<size_t> body_of(const Lexed &lexed,
                              const std::vector<Index> &level, size_t fn) {
  int angles = 0;
  // Starts after `fn` and the name, which also means that level[k - 1] exists.
  for (size_t k = fn + 2; k < level.size(); ++k) {
    const Index t = level[k];
    // The `>` of `->` or `=>` closes no angle bracket. In `fn f<F: Fn() -> u8>() {}` the count
    // stays 1 across the arrow and drops to 0 at the last `>`. Counting the arrow would end the
    // generic list early, and braces later in that list could pass for the body.
    const bool arrow = lexed.tokens[level[k - 1]].detail == VQ_JOINT &&
                       (is_punct(lexed, level[k - 1], '-') ||
                        is_punct(lexed, level[k - 1], '='));
    if (is_punct(lexed, t, '<'))
      ++angles;
    else if (is_punct(lexed, t, '>') && !arrow && angles > 0)
      --angles;
    else if (is_punct(lexed, t, ';') && angles == 0)
      return std::nullopt;
    else if (is_group(lexed, t, VQ_BRACE) && angles == 0)
      return k;
  }
  return std::nullopt;
}

// --- the corpus
// ----------------------------------------------------------------

struct Counts {
  size_t files = 0;
  size_t unlexed = 0;
  // Functions with a body. Each one ends in exactly one of expanded, refused, mismatches or
  // failed, so those four add up to this count.
  size_t functions = 0;
  size_t expanded = 0;
  size_t refused = 0;
  size_t mismatches = 0;
  size_t failed = 0;
};

struct Report {
  Counts counts;
  // Core failures are listed here as well, but by_message counts only real refusals.
  std::vector<std::string> refusals;
  std::vector<std::string> mismatches;
  std::vector<std::string> unlexed;
  std::map<std::string, size_t> by_message;
  // Time in the core's expansions, and the largest function's, where work
  // beyond linear in the tokens would show first.
  double core_us = 0;
  size_t largest_tokens = 0;
  std::string largest;
};

class FileCheck {
public:
  // All three are held by reference and must outlive this object; the findings go into a report
  // shared by all files.
  FileCheck(const std::string &name, const Lexed &lexed, Report &report)
      : name_(name), lexed_(lexed), report_(report) {}

  void run() {
    // A work list of token ranges instead of recursion, so deep nesting does not use up the call
    // stack. Function bodies are pushed like other groups, which is how nested functions are
    // found.
    std::vector<std::pair<Index, Index>> levels{
        {0, static_cast<Index>(lexed_.tokens.size())}};
    while (!levels.empty()) {
      const auto [begin, end] = levels.back();
      levels.pop_back();
      const std::vector<Index> level = children(lexed_, begin, end);
      for (size_t k = 0; k < level.size(); ++k) {
        const Index t = level[k];
        if (lexed_.tokens[t].kind == VQ_GROUP &&
            !is_opaque_group(lexed_, level, k))
          levels.push_back({t + 1, lexed_.tokens[t].end});
        // The identifier after `fn` tells an item from a function pointer type, where a
        // parenthesis follows.
        if (is_word(lexed_, t, "fn") && k + 1 < level.size() &&
            is_ident(lexed_, level[k + 1]))
          function(level, end, k);
      }
    }
  }

private:
  void function(const std::vector<Index> &level, Index level_end, size_t fn) {
    const std::optional<size_t> body = body_of(lexed_, level, fn);
    if (!body)
      return;
    ++report_.counts.functions;
    const size_t start = item_start(lexed_, level, fn);
    const Index begin = level[start];
    // Most functions end at their body: try that with one tree after it
    // before handing the core the rest of the level.
    Index end = level_end;
    // When the body is the last tree of its level, the function can only end with the level and no
    // probe is needed.
    if (*body + 1 < level.size()) {
      const Index after = level[*body + 1];
      // Sending the rest of the level for each function would make the work quadratic: 1000
      // functions of equal size on one level would copy about 500 levels' worth of tokens. The
      // probe holds this function and one more tree.
      const Use probe(lexed_, begin, lexed_.tokens[after].end);
      if (!ends_at(probe, after)) {
        const Use whole(lexed_, begin, level_end);
        const std::optional<Index> found = find_end(whole, level, fn);
        if (!found)
          return;
        end = *found;
      } else {
        end = after;
      }
    }
    check(Use(lexed_, begin, end), begin, end);
  }

  // Whether the core refuses `use` exactly with "unexpected token" at `at`.
  bool ends_at(const Use &use, Index at) {
    const Result r = use.expand();
    if (r->status != VQ_REFUSED)
      return false;
    const Refusal refusal = read_refusal(*r);
    // The wording must match the core's message exactly. If it changed there, every probe would
    // come back false and find_end would record the refusals as real ones.
    return refusal.message == "unexpected token" &&
           refusal.begin.part != VQ_CALL_SITE &&
           use.source(refusal.begin.token) == at;
  }

  // The end of the function on the rest of its level, or nullopt after
  // recording a refusal that is not that end.
  std::optional<Index> find_end(const Use &use, const std::vector<Index> &level,
                                size_t fn) {
    const Result r = use.expand();
    if (r->status == VQ_EXPANDED)
      return use.tokens().size() - 1 + *use.source(1);
    if (r->status == VQ_REFUSED) {
      const Refusal refusal = read_refusal(*r);
      const std::optional<Index> at = refusal.begin.part == VQ_CALL_SITE
                                          ? std::nullopt
                                          : use.source(refusal.begin.token);
      const auto k =
          at ? std::find(level.begin() + fn, level.end(), *at) : level.end();
      // Only a refusal at a tree of this level, right after a brace group, is read as the end of
      // the function. One inside a nested group is not found in `level`, so it is recorded as a
      // refusal.
      if (refusal.message == "unexpected token" && k != level.end() &&
          is_group(lexed_, *(k - 1), VQ_BRACE))
        return *at;
    }
    record(*r, use);
    return std::nullopt;
  }

  void check(const Use &use, Index begin, Index end) {
    // Only this expansion is timed. The probes in ends_at and find_end do not count towards
    // core_us.
    const auto started = std::chrono::steady_clock::now();
    const Result r = use.expand();
    const std::chrono::duration<double, std::micro> took =
        std::chrono::steady_clock::now() - started;
    report_.core_us += took.count();
    // The size includes the argument token, so it is one more than the function's own tokens.
    if (use.tokens().size() > report_.largest_tokens) {
      report_.largest_tokens = use.tokens().size();
      report_.largest = name_ + ":" + place(lexed_.start[begin]) + ": " +
                        std::to_string(use.tokens().size()) + " tokens in " +
                        std::to_string(static_cast<long>(took.count())) + " us";
    }
    if (r->status != VQ_EXPANDED) {
      record(*r, use);
      return;
    }
    std::string problem;
    const std::vector<Flat> actual = replay(*r, use, lexed_, problem);
    // A failed replay leaves a partial stream, so its problem is reported as it is and the
    // comparison is skipped.
    if (problem.empty())
      problem = compare(lexed_, expected_tokens(lexed_, begin, end), actual);
    if (problem.empty()) {
      ++report_.counts.expanded;
      return;
    }
    ++report_.counts.mismatches;
    report_.mismatches.push_back(name_ + ":" + place(lexed_.start[begin]) +
                                 ": " + problem);
  }

  void record(const vq_result &r, const Use &use) {
    // For a failure the result's text is itself the message, not operations to read, so this case
    // comes before read_refusal.
    if (r.status == VQ_FAILED) {
      ++report_.counts.failed;
      report_.refusals.push_back(
          name_ + ": core failure: " + std::string(r.text, r.text_len));
      return;
    }
    const Refusal refusal = read_refusal(r);
    ++report_.counts.refused;
    ++report_.by_message[refusal.message];
    const std::string at =
        describe_span_side(lexed_, use, refusal.begin, false);
    report_.refusals.push_back(name_ + ":" + at + ": " + refusal.message);
  }

  const std::string &name_;
  const Lexed &lexed_;
  Report &report_;
};

std::vector<fs::path> rust_files(const std::vector<std::string> &dirs) {
  std::vector<fs::path> files;
  for (const std::string &dir : dirs) {
    std::error_code ec;
    // A file named directly is taken whatever its extension; the `.rs` test applies only to files
    // found in directories. The error code overloads keep an unreadable path from throwing.
    if (fs::is_regular_file(dir, ec)) {
      files.emplace_back(dir);
      continue;
    }
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
         it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".rs")
        files.push_back(it->path());
    // A directory error ends the walk for this argument only. Files found before it stay in the
    // list.
    if (ec)
      std::cerr << "vq_check: " << dir << ": " << ec.message() << "\n";
  }
  // Directory order is unspecified, so sorting keeps the listings comparable between runs.
  // Duplicates stay: a file reached through two arguments is checked twice.
  std::sort(files.begin(), files.end());
  return files;
}

void print_listing(const char *title, const std::vector<std::string> &lines) {
  if (lines.empty())
    return;
  std::cout << title << " (" << lines.size() << "):\n";
  for (size_t i = 0; i < lines.size() && i < listing_limit; ++i)
    std::cout << "  " << lines[i] << "\n";
  if (lines.size() > listing_limit)
    std::cout << "  ... and " << lines.size() - listing_limit << " more\n";
}

int run_corpus(const std::vector<std::string> &dirs) {
  Report report;
  for (const fs::path &path : rust_files(dirs)) {
    const std::optional<std::string> source = read_file(path);
    ++report.counts.files;
    const std::string name = path.string();
    // An unreadable file gets an empty Lexed, so its place is printed as 0:0 and it counts as
    // unlexed.
    const Lexed lexed =
        source ? vq::tools::lex(*source, argument_name) : Lexed{};
    if (!source || !lexed.error.empty()) {
      ++report.counts.unlexed;
      report.unlexed.push_back(
          name + ":" + place(lexed.error_at) + ": " +
          (source ? lexed.error : std::string("cannot read")));
      continue;
    }
    FileCheck(name, lexed, report).run();
  }
  print_listing("files that do not lex", report.unlexed);
  print_listing("refusals", report.refusals);
  print_listing("mismatches", report.mismatches);
  std::vector<std::pair<size_t, std::string>> messages;
  for (const auto &[message, count] : report.by_message)
    messages.push_back({count, message});
  // Sorted in reverse on the pair, so the most frequent message comes first and equal counts run
  // in reverse order of message.
  std::sort(messages.rbegin(), messages.rend());
  if (!messages.empty())
    std::cout << "refusals by message:\n";
  for (const auto &[count, message] : messages)
    std::cout << "  " << count << "  " << message << "\n";
  if (report.largest_tokens > 0)
    std::cout << "core time " << static_cast<long>(report.core_us / 1000)
              << " ms; largest function " << report.largest << "\n";
  const Counts &c = report.counts;
  std::cout << "files " << c.files << ", unlexed " << c.unlexed
            << ", functions " << c.functions << ", expanded " << c.expanded
            << ", refused " << c.refused << ", mismatches " << c.mismatches
            << ", core failures " << c.failed << "\n";
  // Files that do not lex are listed and counted but do not change the exit status.
  return c.refused == 0 && c.mismatches == 0 && c.failed == 0 ? 0 : 1;
}

// --- single files
// ----------------------------------------------------------------

std::optional<Lexed> lex_file(const char *path) {
  // Both failures are reported on standard error here, so callers only have to return 2.
  const std::optional<std::string> source = read_file(path);
  if (!source) {
    std::cerr << "vq_check: cannot read " << path << "\n";
    return std::nullopt;
  }
  Lexed lexed = vq::tools::lex(*source, argument_name);
  if (!lexed.error.empty()) {
    std::cerr << path << ":" << place(lexed.error_at) << ": " << lexed.error
              << "\n";
    return std::nullopt;
  }
  return lexed;
}

// One token a line, nested tokens indented, its place last.
int run_lex(const char *path) {
  const std::optional<Lexed> lexed = lex_file(path);
  if (!lexed)
    return 2;
  std::vector<Index> ends;
  static constexpr const char *delimiters[] = {"(", "{", "[", "none"};
  for (Index i = 0; i < lexed->tokens.size(); ++i) {
    // Closes each group that ends at or before this token, and several can end at once. For a
    // group at 2 with end 5, tokens 3 and 4 are indented and 5 is not.
    while (!ends.empty() && ends.back() <= i)
      ends.pop_back();
    const vq_token &t = lexed->tokens[i];
    std::string line(ends.size() * 2, ' ');
    switch (t.kind) {
    case VQ_GROUP:
      line += std::string("group ") + delimiters[t.detail & 3];
      ends.push_back(t.end);
      break;
    case VQ_IDENT:
      line += std::string("ident ") + (t.detail ? "r#" : "") +
              std::string(text_of(*lexed, t));
      break;
    case VQ_PUNCT:
      line += "punct " + std::string(text_of(*lexed, t)) +
              (t.detail == VQ_JOINT ? " joint" : " alone");
      break;
    default:
      line += "literal " + std::string(text_of(*lexed, t));
    }
    std::cout << line << " @" << place(lexed->start[i]) << "\n";
  }
  return 0;
}

int run_function(const char *path) {
  const std::optional<Lexed> lexed = lex_file(path);
  if (!lexed)
    return 2;
  const Index count = static_cast<Index>(lexed->tokens.size());
  // The whole file is taken as the item, with no search for functions, so any tokens after the
  // item go to the core too.
  const Use use(*lexed, 0, count);
  const Result r = use.expand();
  if (r->status == VQ_EXPANDED) {
    std::string problem;
    const std::vector<Flat> actual = replay(*r, use, *lexed, problem);
    if (problem.empty())
      problem = compare(*lexed, expected_tokens(*lexed, 0, count), actual);
    std::cout << "EXPANDED\n";
    if (!problem.empty()) {
      std::cout << "MISMATCH " << problem << "\n";
      return 1;
    }
    return 0;
  }
  if (r->status == VQ_REFUSED) {
    std::cout << "REFUSED " << describe_refusal(*lexed, use, read_refusal(*r))
              << "\n";
    // A refusal is a valid answer in this mode and exits with 0. A mismatch or a core failure
    // exits with 1, an unreadable or unlexed file with 2.
    return 0;
  }
  std::cout << "FAILED " << std::string(r->text, r->text_len) << "\n";
  return 1;
}

int usage() {
  std::cerr << "usage: vq_check lex FILE | function FILE | corpus DIR...\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  // Each mode needs at least one path, so argv[1] and argv[2] exist below this point.
  if (argc < 3)
    return usage();
  const std::string mode = argv[1];
  if (mode == "lex" && argc == 3)
    return run_lex(argv[2]);
  if (mode == "function" && argc == 3)
    return run_function(argv[2]);
  if (mode == "corpus")
    return run_corpus(std::vector<std::string>(argv + 2, argv + argc));
  return usage();
}
