/*
 * Turns fuzz bytes into a token buffer, and token trees back into such bytes, through a flat list
 * of Unit steps shared by both directions. decode reads one opcode after another, splits the units
 * at the first end of argument and feeds both halves to the buffer. encode_trees flattens trees
 * into units and writes them as opcodes, preferring a table entry to spelled-out text. Opcodes are
 * positions in the tables, so moving or inserting an entry changes what existing bytes decode to.
 */
#include "byte_format.hpp"

#include "rust_lexer.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace vq::fuzz {

namespace {

// Every word that the grammar gives a meaning somewhere, and a few names.
constexpr std::array<std::string_view, 80> words = {
    // reserved in some edition
    "Self", "_", "abstract", "as", "async", "await", "become", "box", "break",
    "const", "continue", "crate", "do", "dyn", "else", "enum", "extern",
    "false", "final", "fn", "for", "if", "impl", "in", "let", "loop", "macro",
    "match", "mod", "move", "mut", "override", "priv", "pub", "ref", "return",
    "self", "static", "struct", "super", "trait", "true", "try", "type",
    "typeof", "unsafe", "unsized", "use", "virtual", "where", "while", "yield",
    // meaningful in some positions only
    "union", "default", "auto", "raw", "safe", "gen", "macro_rules",
    // names
    "vq_digest_init", "vq_ctx_free", "x", "y", "T", "U", "a", "i32", "u8",
    "str", "Vec", "Option", "Some", "Box", "doc", "inline", "cfg", "alias", "C",
    "Fn", "f"};

// Each character takes two opcodes, the odd one marking joint spacing: `<` at index 1 is 0x82
// alone and 0x83 joint.
constexpr std::array<char, 22> puncts = {'=', '<', '>', '!', '~', '+', '-', '*',
                                         '/', '%', '^', '&', '|', '@', '.', ',',
                                         ';', ':', '#', '$', '?', '\''};

constexpr std::array<std::string_view, 20> literals = {"0",
                                                       "1",
                                                       "0.1",
                                                       "1e3",
                                                       "2.5e-3f64",
                                                       "1u8",
                                                       "0xff",
                                                       "1_000usize",
                                                       "\"s\"",
                                                       "\"\"",
                                                       "\"vq_digest_init\"",
                                                       "r\"raw\"",
                                                       "r#\"a\"b\"#",
                                                       "b\"bytes\"",
                                                       "br\"b\"",
                                                       "c\"c\"",
                                                       "'c'",
                                                       "b'c'",
                                                       "'\\n'",
                                                       "\"C\""};

// Lexed once into tokens; keep each balanced.
constexpr std::array<std::string_view, 101> templates = {
    "fn",
    "fn f",
    "fn f()",
    "fn f() {}",
    "fn f(x: i32) -> i32 { x }",
    "pub fn vq_digest_init(ctx: *mut Ctx, n: usize) -> i32 { 0 }",
    "->",
    "::",
    "=>",
    "..",
    "..=",
    "...",
    "&&",
    "||",
    "<<=",
    ">>=",
    "==",
    "!=",
    "'a",
    "'static",
    "'_",
    "<T>",
    "<'a, T: Clone + 'a, const N: usize = 3>",
    "#[inline]",
    "#[doc = \"x\"]",
    "#![allow(unused)]",
    "/// doc",
    "#[cfg(test)]",
    "pub(crate)",
    "pub(in crate::m)",
    "pub(self)",
    "where T: Clone,",
    "where for<'a> F: Fn(&'a u8) -> u8",
    "impl Trait",
    "dyn Trait + Send + 'a",
    "&'a mut T",
    "*const u8",
    "[u8; 4]",
    "(i32, u8)",
    "()",
    "x.y()",
    "x.0.1",
    "x.await",
    "a::b::<T>::c()",
    "<T as Trait>::X",
    "Self::X",
    "if x {} else if y {} else {}",
    "else if x",
    "match x { A | B => 1, _ if y => {} }",
    "let x: T = 1;",
    "let Some(x) = y else { return };",
    "unsafe extern \"C\" fn",
    "extern \"C\" { fn g(); }",
    "const async unsafe fn",
    "async move { x }",
    "|x| x + 1",
    "move || {}",
    "x as u8",
    "loop { break 'a x; }",
    "'a: loop { continue 'a; }",
    "while let Some(x) = y {}",
    "for x in 0..n {}",
    "return;",
    "x?",
    "yield x",
    "macro_rules! m { ($x:expr) => { $x }; }",
    "m!(x)",
    "vec![1, 2]",
    "union U { x: u8 }",
    "struct S<T>(T);",
    "struct S { x: u8 }",
    "enum E { A = 1, B(u8), C { x: u8 } }",
    "trait T: Sized { type A; fn f(&self); }",
    "impl<T> X for Y<T> where T: Z {}",
    "type A<T> = B<T>;",
    "mod m {}",
    "use a::b::{c, d as e, *};",
    "static mut X: u8 = 0;",
    "const X: u8 = 0;",
    "ref mut x",
    "&mut self",
    "self: Box<Self>",
    "f::<>()",
    "impl Fn() -> u8",
    "fn() -> !",
    "r#type",
    "S { x, ..y }",
    "[x; N]",
    "-x * !y",
    "x = y += 1",
    "#[attr] x",
    "{ let x = 1; x }",
    "unsafe { *p }",
    "const { 1 }",
    "try { x }",
    "x.f::<T>(y).g()?.h",
    "safe fn",
    "gen { }",
    "auto trait",
    "default fn",
    "&raw const x",
};

// The ranges follow one another without gaps, so each byte value has a meaning. Templates are
// split: 48 sit at 0x50 to 0x7F, and the rest run from 0xCB to 0xFF.
enum Op : uint8_t {
  first_word = 0x00,
  first_template = 0x50,
  first_punct = 0x80,
  first_literal = first_punct + 2 * puncts.size(),
  open_paren = 0xC0,
  open_brace = 0xC1,
  open_bracket = 0xC2,
  open_none = 0xC3,
  close_group = 0xC4,
  raw_word = 0xC5,
  ident_text = 0xC6,
  literal_text = 0xC7,
  end_of_argument = 0xC8,
  nest = 0xC9,
  repeat = 0xCA,
  more_templates = 0xCB,
};
// Puncts and literals fill the space up to the groups exactly: 0x80 + 44 is 0xAC, and 20 literals
// more reach 0xC0. A new entry in either table needs room made elsewhere.
static_assert(first_literal + literals.size() == open_paren);
// Each template needs an opcode: 48 in the first range and 53 in the last make 101.
static_assert(first_template + 48 + (0x100 - more_templates) >=
              templates.size());
// Bytes below first_template index `words` without a further test, so the table must have exactly
// 0x50 entries.
static_assert(words.size() == first_template - first_word);

// One step of building a buffer, as decoded or as a template holds it.
struct Unit {
  // The kind decides what `detail` means: nonzero for a raw identifier, the spacing of a punct,
  // the delimiter of an opened group. The other kinds leave it 0.
  enum Kind : uint8_t { ident, punct, literal, open, close, end_argument };
  Kind kind;
  uint8_t detail = 0;
  std::string text;
};

void append_units_of(const vq_input &input, uint32_t begin, uint32_t end,
                     std::vector<Unit> &out);

// The templates are lexed on the first call and kept for the life of the process, so later
// decoding just copies units.
const std::vector<std::vector<Unit>> &template_units() {
  static const std::vector<std::vector<Unit>> all = [] {
    std::vector<std::vector<Unit>> units;
    for (const std::string_view source : templates) {
      TokenBuffer buffer;
      // A template that does not lex is a mistake in the table, not in the fuzz input, so the
      // process stops at once.
      if (!lex_rust(source, buffer))
        std::abort();
      const vq_input input = buffer.input();
      // The units copy their text, so they outlive the buffer, which is gone after each round.
      append_units_of(input, 0, input.token_count, units.emplace_back());
    }
    return units;
  }();
  return all;
}

std::string_view token_text(const vq_input &input, const vq_token &t) {
  return std::string_view(input.text + t.text, t.len);
}

void append_units_of(const vq_input &input, uint32_t begin, uint32_t end,
                     std::vector<Unit> &out) {
  std::vector<uint32_t> open;
  for (uint32_t i = begin; i < end; ++i) {
    // `open` holds the end index of each group, so closes are written just before the token at
    // that index. More than one group may end there, hence the loop.
    while (!open.empty() && open.back() == i) {
      out.push_back({Unit::close, 0, {}});
      open.pop_back();
    }
    const vq_token &t = input.tokens[i];
    const std::string text(token_text(input, t));
    switch (t.kind) {
    case VQ_GROUP:
      out.push_back({Unit::open, t.detail, {}});
      open.push_back(t.end);
      break;
    case VQ_IDENT:
      out.push_back({Unit::ident, t.detail, text});
      break;
    case VQ_PUNCT:
      out.push_back({Unit::punct, t.detail, text});
      break;
    default:
      out.push_back({Unit::literal, 0, text});
      break;
    }
  }
  // Groups that reach the end of the range have no following token to trigger their close.
  for (; !open.empty(); open.pop_back())
    out.push_back({Unit::close, 0, {}});
}

std::string ident_from(const uint8_t *data, size_t n) {
  constexpr std::string_view alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
  std::string text;
  // The first character is taken from the leading 53 of 63 characters, which leaves out the
  // digits. Byte 53 therefore gives `a` in first place and `0` later on.
  for (size_t k = 0; k < n; ++k)
    text +=
        alphabet[data[k] % (k == 0 ? alphabet.size() - 10 : alphabet.size())];
  return text;
}

class Decoder {
public:
  Decoder(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  std::vector<Unit> run() {
    // The limit is tested between steps, so the last step can carry the list past it.
    while (pos_ < size_ && units_.size() < max_decoded_tokens) {
      const uint8_t op = data_[pos_++];
      // A repeat is not recorded as a step, so a following repeat also copies the copies. One `x`,
      // repeated 3 times, makes 4; repeating the last step once more then makes 8.
      if (op == repeat) {
        repeat_last_steps();
        continue;
      }
      const size_t before = units_.size();
      unit(op);
      // Not a step of its own, though a run that began before it copies it along. decode splits at
      // the first one, and build skips the others.
      if (op != end_of_argument) {
        steps_.push_back(before);
        // Eight is as far back as a repeat can reach, since its operand gives k from 1 to 8.
        if (steps_.size() > 8)
          steps_.erase(steps_.begin());
      }
    }
    return std::move(units_);
  }

private:
  // Reads 0 once the data has run out, so a truncated input still decodes.
  uint8_t operand() { return pos_ < size_ ? data_[pos_++] : 0; }

  // `repeat k n`: the last k % 8 + 1 steps again, n times, or for the top
  // values of n thousands of times: a few bytes make a run long enough to
  // show a quadratic step, and most inputs stay quick to run.
  void repeat_last_steps() {
    const size_t k = operand() % 8 + 1;
    const size_t b = operand();
    // 239 means 239 times, 240 means 4096 and 255 means 65536.
    const size_t n = b < 240 ? b : (b - 239) * 4096;
    // Both operands are read before this return, so the two bytes are consumed whether or not
    // there is something to repeat.
    if (steps_.empty())
      return;
    const size_t from = steps_[steps_.size() - std::min(k, steps_.size())];
    // A copy is needed: inserting a vector's own elements into it would invalidate the iterators
    // as it grows.
    const std::vector<Unit> run(units_.begin() + static_cast<long>(from),
                                units_.end());
    for (size_t t = 0; t < n && units_.size() < max_decoded_tokens; ++t)
      units_.insert(units_.end(), run.begin(), run.end());
  }

  // The tests climb through the opcode ranges, so each needs just an upper bound; reordering them
  // would change the decoding.
  void unit(uint8_t op) {
    if (op < first_template) {
      units_.push_back({Unit::ident, 0, std::string(words[op])});
    } else if (op < first_punct) {
      add_template(op - first_template);
    } else if (op < first_literal) {
      // For 0x83, k is 3: the low bit gives detail 1 and k / 2 picks entry 1, `<`.
      const unsigned k = op - first_punct;
      units_.push_back({Unit::punct, static_cast<uint8_t>(k & 1),
                        std::string(1, puncts[k / 2])});
    } else if (op < open_paren) {
      units_.push_back(
          {Unit::literal, 0, std::string(literals[op - first_literal])});
    } else if (op <= open_none) {
      units_.push_back({Unit::open, static_cast<uint8_t>(op - open_paren), {}});
    } else if (op == close_group) {
      units_.push_back({Unit::close, 0, {}});
    } else if (op == raw_word) {
      units_.push_back(
          {Unit::ident, 1, std::string(words[operand() % words.size()])});
    } else if (op == ident_text) {
      const uint8_t n = operand();
      // The low five bits hold the length less one and the top bit marks a raw identifier, so 0x82
      // asks for three characters, raw. The length is cut to the bytes that remain, and with none
      // left no unit is added.
      const size_t len = std::min<size_t>(1 + (n & 31), size_ - pos_);
      if (len == 0)
        return;
      units_.push_back({Unit::ident, static_cast<uint8_t>(n >> 7),
                        ident_from(data_ + pos_, len)});
      pos_ += len;
    } else if (op == literal_text) {
      // Up to 63 bytes are taken over unchanged, so the text need not be a well-formed literal and
      // may be empty.
      const size_t len = std::min<size_t>(operand() & 63, size_ - pos_);
      units_.push_back(
          {Unit::literal, 0,
           std::string(reinterpret_cast<const char *>(data_ + pos_), len)});
      pos_ += len;
    } else if (op == end_of_argument) {
      units_.push_back({Unit::end_argument, 0, {}});
    } else if (op == nest) {
      const uint8_t b = operand();
      // The low two bits pick the delimiter and the upper six the depth: 0x05 opens 17 groups of
      // delimiter 1, and the largest depth is 1009. The groups stay open until later closes or
      // close_all.
      const size_t depth = 1 + (b >> 2) * 16u;
      for (size_t k = 0; k < depth; ++k)
        units_.push_back({Unit::open, static_cast<uint8_t>(b & 3), {}});
    } else {
      // Continues the numbering where the first template range stops, so 0xCB is template 48.
      add_template(48 + (op - more_templates));
    }
  }

  void add_template(size_t k) {
    const auto &all = template_units();
    const auto &t = all[k % all.size()];
    units_.insert(units_.end(), t.begin(), t.end());
  }

  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  std::vector<Unit> units_;
  // Where each of the last steps began in units_.
  std::vector<size_t> steps_;
};

// End-of-argument units are skipped, because decode makes that call itself between the two halves.
void build(const std::vector<Unit> &units, size_t begin, size_t end,
           TokenBuffer &out) {
  for (size_t k = begin; k < end; ++k) {
    const Unit &u = units[k];
    switch (u.kind) {
    case Unit::ident:
      out.ident(u.text, u.detail != 0);
      break;
    case Unit::punct:
      out.punct(u.text[0], u.detail == VQ_JOINT);
      break;
    case Unit::literal:
      out.literal(u.text);
      break;
    case Unit::open:
      out.open(static_cast<vq_delimiter>(u.detail));
      break;
    case Unit::close:
      out.close();
      break;
    case Unit::end_argument:
      break;
    }
  }
}

template <typename Table>
int index_in(const Table &table, std::string_view text) {
  const auto it = std::find(table.begin(), table.end(), text);
  return it == table.end() ? -1 : static_cast<int>(it - table.begin());
}

int index_in(const std::array<char, 22> &table, char c) {
  const auto it = std::find(table.begin(), table.end(), c);
  return it == table.end() ? -1 : static_cast<int>(it - table.begin());
}

// Not every token survives exactly: text without an opcode that fits it is shortened or replaced,
// while the kind of token is kept.
void encode_unit(const Unit &u, std::string &out) {
  switch (u.kind) {
  case Unit::ident: {
    const int word = index_in(words, u.text);
    if (word >= 0 && u.detail == 0) {
      out += static_cast<char>(first_word + word);
    } else if (word >= 0) {
      out += static_cast<char>(raw_word);
      out += static_cast<char>(word);
    } else {
      // The decoder maps each byte into the identifier alphabet.
      constexpr std::string_view alphabet =
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
      // The length field has five bits, so longer identifiers are cut to 32 characters.
      const size_t len = std::min<size_t>(u.text.size(), 32);
      out += static_cast<char>(ident_text);
      out += static_cast<char>((len - 1) | (u.detail != 0 ? 0x80 : 0));
      for (size_t k = 0; k < len; ++k) {
        // Writes the position in the alphabet, which the decoder's remainder leaves unchanged as
        // long as the name does not begin with a digit. Characters outside the alphabet become
        // `a`.
        const size_t at = alphabet.find(u.text[k]);
        out += static_cast<char>(at == std::string_view::npos ? 0 : at);
      }
    }
    break;
  }
  case Unit::punct: {
    // A character missing from the table falls back to entry 0, `=`.
    const int k = std::max(0, index_in(puncts, u.text[0]));
    out += static_cast<char>(first_punct + 2 * k + (u.detail == VQ_JOINT));
    break;
  }
  case Unit::literal: {
    const int k = index_in(literals, u.text);
    if (k >= 0) {
      out += static_cast<char>(first_literal + k);
    } else if (u.text.size() <= 63) {
      out += static_cast<char>(literal_text);
      out += static_cast<char>(u.text.size());
      out += u.text;
    } else {
      // Text longer than the six-bit length allows is replaced by a short string from the table,
      // so a literal still stands in that place.
      out += static_cast<char>(first_literal + index_in(literals, "\"s\""));
    }
    break;
  }
  case Unit::open:
    // Relies on the delimiter values running from 0 to 3 in the order of the four open opcodes, as
    // the decoder does when it subtracts.
    out += static_cast<char>(open_paren + u.detail);
    break;
  case Unit::close:
    out += static_cast<char>(close_group);
    break;
  case Unit::end_argument:
    out += static_cast<char>(end_of_argument);
    break;
  }
}

} // namespace

void decode(const uint8_t *data, size_t size, TokenBuffer &out) {
  const std::vector<Unit> units = Decoder(data, size).run();
  const auto separator =
      std::find_if(units.begin(), units.end(),
                   [](const Unit &u) { return u.kind == Unit::end_argument; });
  const size_t split = static_cast<size_t>(separator - units.begin());
  // Without a separator the whole input becomes the item, under a fixed plain identifier as
  // argument, so such bytes still exercise the item.
  if (separator == units.end()) {
    out.ident("vq_digest_init", false);
    out.end_argument();
    build(units, 0, units.size(), out);
  } else {
    build(units, 0, split, out);
    out.end_argument();
    build(units, split + 1, units.size(), out);
  }
  // Bytes may leave groups open, through `nest` for instance, so the remaining ones are closed
  // here.
  out.close_all();
}

// Appends to `out` and writes no separator. To encode a full input, call it for the argument, then
// encode_end_of_argument, then call it for the item; without the separator decode would take
// everything as the item.
void encode_trees(const vq_input &input, uint32_t begin, uint32_t end,
                  std::string &out) {
  std::vector<Unit> units;
  append_units_of(input, begin, end, units);
  for (const Unit &u : units)
    encode_unit(u, out);
}

void encode_end_of_argument(std::string &out) {
  out += static_cast<char>(end_of_argument);
}

} // namespace vq::fuzz
