/*
 * Turns source text into a flat token buffer, with a start and stop position for each token and
 * the token texts appended to one arena. lex() runs a Lexer once: run() alternates skip_trivia()
 * and token() until the source ends. A group is a header token whose end is filled in when its
 * closer arrives, with open_ holding the headers still waiting; closers get no token. The
 * joinable_ flag passes from one token to the next and decides whether punctuation is joint. A
 * failure is thrown inside and comes back as `error` and `error_at`.
 */
#include "lexer.hpp"

#include <stdexcept>
#include <utility>

namespace vq::tools {

namespace {

struct LexFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool is_ascii_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_punct_char(char c) {
  static constexpr std::string_view chars = "=<>!~+-*/%^&|@.,;:#$?";
  return chars.find(c) != std::string_view::npos;
}

// The compiler drops a carriage return before a line feed when it loads a
// file; every position and literal below sees the file as it does.
std::string normalize_newlines(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  // A lone `\r` is kept, and `\r\r\n` becomes `\r\n`: each is judged by the original character
  // after it.
  for (size_t i = 0; i < source.size(); ++i)
    if (!(source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n'))
      out += source[i];
  return out;
}

// Decodes the UTF-8 sequence at `i`; invalid bytes come back as themselves.
char32_t decode(std::string_view s, size_t i, size_t &length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  length = 1;
  if (lead < 0x80)
    return lead;
  const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (n == 1 || i + n > s.size())
    return lead;
  // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For C3 A9, 0xC3 &
  // 0x1F is 3, and 3 << 6 | 0x29 is 0xE9.
  char32_t c = lead & (0x3F >> (n - 1));
  for (size_t k = 1; k < n; ++k)
    c = (c << 6) | (byte(i + k) & 0x3F);
  length = n;
  return c;
}

// Whitespace beyond ASCII that the language counts as such.
bool is_unicode_whitespace(char32_t c) {
  return c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029;
}

// Outside literals and comments any other non-ASCII character of a file that
// compiles belongs to an identifier, so the full XID tables are not needed.
bool is_unicode_ident(char32_t c) {
  return c >= 0x80 && !is_unicode_whitespace(c) && c != 0xFEFF;
}

// Characters that a debug-printed char shows as `\u{..}`: controls, spaces
// other than ` `, invisible format characters and the combining marks that
// real comments hold. The full rule needs Unicode's tables; these ranges
// cover what source files use.
bool is_escaped_in_debug(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0x00, 0x1F},     {0x7F, 0xA0},     {0xAD, 0xAD},     {0x300, 0x36F},
      {0x1680, 0x1680}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x2000, 0x200F},
      {0x2028, 0x202F}, {0x205F, 0x2064}, {0x20D0, 0x20FF}, {0x3000, 0x3000},
      {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};
  for (const auto &[low, high] : ranges)
    if (c >= low && c <= high)
      return true;
  return false;
}

// The value of a doc comment as the compiler quotes it: each character
// escaped the way a debug-printed char is.
std::string quote_doc(std::string_view content) {
  std::string out = "\"";
  for (size_t i = 0; i < content.size();) {
    size_t length = 1;
    const char32_t c = decode(content, i, length);
    switch (c) {
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\'':
      out += "\\'";
      break;
    default:
      if (is_escaped_in_debug(c)) {
        static constexpr char hex[] = "0123456789abcdef";
        // Digits come lowest first and are put in front: 0xA0 gives `0`, then `a0`. The empty test
        // makes a zero come out as `0`.
        std::string digits;
        for (char32_t v = c; v != 0 || digits.empty(); v >>= 4)
          digits.insert(digits.begin(), hex[v & 0xF]);
        out += "\\u{" + digits + "}";
      } else {
        out.append(content.substr(i, length));
      }
    }
    i += length;
  }
  return out + "\"";
}

class Lexer {
public:
  Lexer(std::string_view source, std::string_view prefix)
      : src_(normalize_newlines(source)) {
    // The prefix goes in first, so the text offsets of tokens count from its start.
    out_.text.append(prefix);
  }

  Lexed run() {
    try {
      skip_bom_and_shebang();
      while (true) {
        skip_trivia();
        if (i_ >= src_.size())
          break;
        token();
      }
      if (!open_.empty())
        fail("unclosed delimiter", out_.start[open_.back()]);
    } catch (const LexFailure &e) {
      out_.error = e.what();
      out_.error_at = error_at_;
    }
    return std::move(out_);
  }

private:
  // --- reading ------------------------------------------------------------
  char at(size_t k) const { return k < src_.size() ? src_[k] : '\0'; }
  char cur() const { return at(i_); }
  char next(size_t n = 1) const { return at(i_ + n); }
  // compare() throws when i_ is past the end; advance() stops at the end, so i_ can equal the size
  // but not exceed it.
  bool starts(std::string_view s) const {
    return src_.compare(i_, s.size(), s) == 0;
  }
  Position here() const { return {line_, column_}; }

  // `n` counts bytes, columns count characters: UTF-8 continuation bytes do not move the column,
  // so `é` takes two bytes and one column. Positions stay right only if the cursor moves through
  // here or is restored together with them.
  void advance(size_t n = 1) {
    for (size_t end = i_ + n; i_ < end && i_ < src_.size(); ++i_) {
      const unsigned char c = static_cast<unsigned char>(src_[i_]);
      if (c == '\n') {
        ++line_;
        column_ = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column_;
      }
    }
  }

  [[noreturn]] void fail(const std::string &why, Position where) {
    error_at_ = where;
    throw LexFailure(why);
  }
  [[noreturn]] void fail(const std::string &why) { fail(why, here()); }

  bool at_ident_start(size_t k) const {
    const char c = at(k);
    if (is_ascii_ident_start(c))
      return true;
    // The NUL that at() gives past the end stops here, so decode() is not asked to read beyond the
    // source.
    if (static_cast<unsigned char>(c) < 0x80)
      return false;
    size_t length = 1;
    return is_unicode_ident(decode(src_, k, length));
  }
  bool at_ident_continue(size_t k) const {
    return at_ident_start(k) || is_digit(at(k));
  }
  void skip_ident_chars() {
    while (i_ < src_.size() && at_ident_continue(i_)) {
      size_t length = 1;
      decode(src_, i_, length);
      advance(length);
    }
  }

  // --- trivia -------------------------------------------------------------
  void skip_bom_and_shebang() {
    if (starts("\xEF\xBB\xBF")) {
      // Erased, not skipped, so that the first character is still at column 1.
      src_.erase(0, 3);
    }
    if (!starts("#!"))
      return;
    // `#![` after any trivia is an inner attribute, not a shebang.
    const size_t saved = i_;
    const Position pos = here();
    advance(2);
    skip_trivia_without_docs();
    const bool attribute = cur() == '[';
    i_ = saved;
    line_ = pos.line;
    column_ = pos.column;
    if (attribute)
      return;
    while (i_ < src_.size() && cur() != '\n')
      advance();
  }

  // For lookahead: doc comments are passed over without tokens, which the caller's rewind could
  // not take back.
  void skip_trivia_without_docs() {
    while (i_ < src_.size()) {
      if (skip_whitespace())
        continue;
      if (starts("//")) {
        while (i_ < src_.size() && cur() != '\n')
          advance();
      } else if (starts("/*")) {
        block_comment_end(here());
      } else {
        return;
      }
    }
  }

  bool skip_whitespace() {
    const char c = cur();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
        c == '\f') {
      advance();
      return true;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t length = 1;
      if (is_unicode_whitespace(decode(src_, i_, length))) {
        advance(length);
        return true;
      }
    }
    return false;
  }

  // Whitespace and comments; doc comments become attribute tokens.
  void skip_trivia() {
    // When nothing is skipped joinable_ keeps its value, which lets the `>` of `->` join the `-`.
    while (i_ < src_.size()) {
      if (skip_whitespace())
        joinable_ = false;
      else if (starts("//"))
        line_comment();
      else if (starts("/*"))
        block_comment();
      else
        return;
      // A comment separates tokens as whitespace does.
      joinable_ = false;
    }
  }

  void line_comment() {
    const Position pos = here();
    const bool outer = starts("///") && !starts("////");
    const bool inner = starts("//!");
    advance(2);
    // The third marker character is not content, but a space after it is: `/// Hi` yields ` Hi`.
    const size_t content = i_ + ((outer || inner) ? 1 : 0);
    while (i_ < src_.size() && cur() != '\n')
      advance();
    if (outer || inner)
      doc_attribute(inner, src_.substr(content, i_ - content), pos);
  }

  // Consumes a block comment from its `/*`; returns where its text ends.
  size_t block_comment_end(Position pos) {
    advance(2);
    unsigned depth = 1;
    while (depth > 0) {
      if (i_ >= src_.size())
        fail("unterminated block comment", pos);
      if (starts("/*")) {
        advance(2);
        ++depth;
      } else if (starts("*/")) {
        advance(2);
        --depth;
      } else {
        advance();
      }
    }
    return i_ - 2;
  }

  void block_comment() {
    const Position pos = here();
    const bool outer = starts("/**") && next(3) != '*' && next(3) != '/';
    const bool inner = starts("/*!");
    const size_t content = i_ + 3;
    const size_t content_end = block_comment_end(pos);
    if (outer || inner)
      doc_attribute(inner, src_.substr(content, content_end - content), pos);
  }

  // Writes `#[doc = "..."]`, or `#![doc = "..."]` for an inner comment. push_leaf() is used for
  // the punctuation so that it joins nothing around it.
  void doc_attribute(bool inner, std::string_view content, Position pos) {
    joinable_ = false;
    push_leaf(VQ_PUNCT, VQ_ALONE, "#", pos);
    if (inner)
      push_leaf(VQ_PUNCT, VQ_ALONE, "!", pos);
    const Index group = push_leaf(VQ_GROUP, VQ_BRACKET, "", pos);
    push_leaf(VQ_IDENT, 0, "doc", pos);
    push_leaf(VQ_PUNCT, VQ_ALONE, "=", pos);
    push_leaf(VQ_LITERAL, 0, quote_doc(content), pos);
    // The header's end and the stops are known now. With `#` at 10 the group is 11, its end
    // becomes 15, and tokens 10 to 14 all stop where the comment does.
    out_.tokens[group].end = count();
    for (Index k = group - (inner ? 2 : 1); k < count(); ++k)
      out_.stop[k] = here();
    joinable_ = false;
  }

  // --- tokens -------------------------------------------------------------
  using Index = uint32_t;
  Index count() const { return static_cast<Index>(out_.tokens.size()); }

  // Appends any token, group headers included. `end` and the stop are provisional: close_group()
  // or doc_attribute() widens a group, and token() sets the stop of other tokens. start and stop
  // must stay parallel to tokens.
  Index push_leaf(vq_token_kind kind, uint8_t detail, std::string_view text,
                  Position pos) {
    vq_token t{};
    t.kind = kind;
    t.detail = detail;
    t.end = count() + 1;
    t.text = static_cast<uint32_t>(out_.text.size());
    t.len = static_cast<uint32_t>(text.size());
    out_.text.append(text);
    out_.tokens.push_back(t);
    out_.start.push_back(pos);
    out_.stop.push_back(pos);
    return count() - 1;
  }

  // A punct is joint exactly when the next token is a punct that follows it
  // with nothing in between.
  Index push_punct(char c, Position pos) {
    // The earlier punct is marked after the fact, once its neighbour is seen. In `=>` the `=`
    // becomes joint and the `>` stays alone unless another punct follows directly.
    if (joinable_ && last_punct_ + 1 == count())
      out_.tokens[last_punct_].detail = VQ_JOINT;
    const Index index =
        push_leaf(VQ_PUNCT, VQ_ALONE, std::string_view(&c, 1), pos);
    last_punct_ = index;
    joinable_ = true;
    return index;
  }

  void token() {
    const Index first_new = count();
    token_kinds();
    // Stops are known once the text is consumed, and a lifetime's two tokens share the end of the
    // whole. Group headers are passed over because close_group() sets theirs.
    for (Index k = first_new; k < count(); ++k)
      if (out_.tokens[k].kind != VQ_GROUP)
        out_.stop[k] = here();
  }

  void token_kinds() {
    // The flag is cleared for whatever comes next, and the punctuation branch alone puts it back
    // before push_punct() reads it.
    const bool follows_punct = joinable_;
    joinable_ = false;
    const Position pos = here();
    const size_t begin = i_;
    const char c = cur();
    if (c == '(' || c == '[' || c == '{') {
      const uint8_t d = c == '(' ? VQ_PAREN : c == '[' ? VQ_BRACKET : VQ_BRACE;
      open_.push_back(push_leaf(VQ_GROUP, d, "", pos));
      advance();
    } else if (c == ')' || c == ']' || c == '}') {
      close_group(c, pos);
      advance();
    } else if (c == '\'') {
      quote(pos);
    } else if (is_punct_char(c)) {
      joinable_ = follows_punct;
      push_punct(c, pos);
      advance();
    } else if (is_digit(c)) {
      number();
      literal(begin, pos);
    } else if (prefixed_literal()) {
      // Tried before identifiers, since the `b` of `b"x"` could begin one; a false result has
      // consumed nothing.
      literal(begin, pos);
    } else if (at_ident_start(i_)) {
      identifier(pos);
    } else {
      fail(std::string("unknown start of token: `") + c + "`");
    }
  }

  void close_group(char c, Position pos) {
    const uint8_t d = c == ')' ? VQ_PAREN : c == ']' ? VQ_BRACKET : VQ_BRACE;
    // The closer must match the innermost open group, so `(]` fails here.
    if (open_.empty() || out_.tokens[open_.back()].detail != d)
      fail(std::string("unexpected closing delimiter: `") + c + "`", pos);
    // One past the last token inside; an empty group with header 4 ends at 5.
    out_.tokens[open_.back()].end = count();
    out_.stop[open_.back()] = {pos.line, pos.column + 1};
    open_.pop_back();
  }

  void literal(size_t begin, Position pos) {
    if (at_ident_start(i_))
      skip_ident_chars(); // a suffix
    push_leaf(VQ_LITERAL, 0, std::string_view(src_).substr(begin, i_ - begin),
              pos);
  }

  void identifier(Position pos) {
    bool raw = false;
    if (starts("r#") && at_ident_start(i_ + 2)) {
      raw = true;
      advance(2);
    }
    const size_t begin = i_;
    skip_ident_chars();
    push_leaf(VQ_IDENT, raw ? 1 : 0,
              std::string_view(src_).substr(begin, i_ - begin), pos);
  }

  // `'`: a char literal, or a lifetime or label: an apostrophe joined to an
  // identifier, both at the lifetime's place. The compiler lexes a lifetime
  // as one token, so a punct before it stays alone.
  void quote(Position pos) {
    const size_t begin = i_;
    // `'a'` is a character because a quote closes right after it, `'a` a lifetime; `'1'` and
    // `'\n'` cannot start a lifetime.
    const bool lifetime =
        next() != '\\' && at_ident_start(i_ + 1) && !char_closes_after(i_ + 1);
    if (!lifetime) {
      advance();
      // Passing both characters keeps the escaped quote in `'\''` from ending the literal.
      if (cur() == '\\')
        advance(2);
      else {
        size_t length = 1;
        decode(src_, i_, length);
        advance(length);
      }
      while (i_ < src_.size() && cur() != '\'' && cur() != '\n')
        advance(); // the rest of an escape such as `\u{1F600}`
      if (cur() != '\'')
        fail("unterminated character literal", pos);
      advance();
      literal(begin, pos);
      return;
    }
    push_leaf(VQ_PUNCT, VQ_JOINT, "'", pos);
    advance();
    identifier(pos);
  }

  // Whether the one character at `k` is followed by the closing `'`.
  bool char_closes_after(size_t k) const {
    size_t length = 1;
    decode(src_, k, length);
    return at(k + length) == '\'';
  }

  // --- literals -----------------------------------------------------------
  void number() {
    // Letters `a` to `f` count as digits for `0x` alone; what follows the digits, as in `0xFFu8`,
    // is left to literal() as a suffix.
    if (cur() == '0' && (next() == 'x' || next() == 'o' || next() == 'b')) {
      const bool hex = next() == 'x';
      advance(2);
      while (is_digit(cur()) || cur() == '_' ||
             (hex && std::string_view("abcdefABCDEF").find(cur()) !=
                         std::string_view::npos))
        advance();
      return;
    }
    decimal_digits();
    // The dot belongs to the number in `1.5` and `1.`, but not in the range `1..2` or the call
    // `1.max(2)`.
    if (cur() == '.' && next() != '.' && next() != '_' &&
        !at_ident_start(i_ + 1)) {
      advance();
      if (!is_digit(cur()))
        return;
      decimal_digits();
    }
    if (cur() == 'e' || cur() == 'E')
      exponent();
  }

  void decimal_digits() {
    while (is_digit(cur()) || cur() == '_')
      advance();
  }

  void exponent() {
    const Position pos = here();
    advance();
    if (cur() == '+' || cur() == '-')
      advance();
    // Underscores may come before the first digit, as in `1e_5`, but a digit must follow.
    while (cur() == '_')
      advance();
    if (!is_digit(cur()))
      fail("expected at least one digit in exponent", pos);
    decimal_digits();
  }

  // String, byte, C-string and raw forms, with their prefixes.
  bool prefixed_literal() {
    const Position pos = here();
    if (cur() == '"') {
      quoted('"', pos);
      return true;
    }
    size_t prefix = 0;
    // A guess from the first letters: for `break` the prefix is `br`, and since no quote or hash
    // follows, the tests fall through to false.
    if (starts("br") || starts("cr"))
      prefix = 2;
    else if (cur() == 'b' || cur() == 'c' || cur() == 'r')
      prefix = 1;
    const bool raw = prefix > 0 && at(i_ + prefix - 1) == 'r';
    const char after = at(i_ + prefix);
    if (prefix == 0)
      return false;
    if (raw && (after == '"' || (after == '#' && raw_string_ahead(prefix)))) {
      advance(prefix);
      raw_string(pos);
      return true;
    }
    if (!raw && after == '"') {
      advance(prefix);
      quoted('"', pos);
      return true;
    }
    if (prefix == 1 && cur() == 'b' && after == '\'') {
      advance(1);
      quoted('\'', pos);
      return true;
    }
    return false;
  }

  // `r#` starts a raw string only when hashes lead to a quote; else it may
  // be a raw identifier.
  bool raw_string_ahead(size_t prefix) const {
    size_t k = i_ + prefix;
    while (at(k) == '#')
      ++k;
    return at(k) == '"';
  }

  void quoted(char quote, Position pos) {
    advance();
    while (true) {
      if (i_ >= src_.size())
        fail("unterminated literal", pos);
      if (cur() == '\\') {
        // Takes the escaped character too, so `\"` does not close the literal. At the end of the
        // source advance() stops short and the next turn fails.
        advance(2);
        continue;
      }
      const char c = cur();
      advance();
      if (c == quote)
        return;
    }
  }

  void raw_string(Position pos) {
    size_t hashes = 0;
    while (cur() == '#') {
      ++hashes;
      advance();
    }
    if (cur() != '"')
      fail("expected `\"` in raw string", pos);
    advance();
    // The hash count must match: in `r##"a"#b"##` the inner `"#` is followed by `b`, so the text
    // runs on.
    const std::string close = "\"" + std::string(hashes, '#');
    while (!starts(close)) {
      if (i_ >= src_.size())
        fail("unterminated raw string", pos);
      advance();
    }
    advance(close.size());
  }

  std::string src_;
  size_t i_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
  Lexed out_;
  // Header indices of the groups not yet closed, innermost last.
  std::vector<Index> open_;
  Index last_punct_ = 0;
  // The previous token was a punct that ended right here.
  bool joinable_ = false;
  Position error_at_;
};

} // namespace

// The source and prefix are copied, so neither view needs to outlive the call. A lexing failure is
// reported in the result, not thrown.
Lexed lex(std::string_view source, std::string_view arena_prefix) {
  return Lexer(source, arena_prefix).run();
}

} // namespace vq::tools
