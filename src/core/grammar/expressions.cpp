// Expressions. The recognizer builds no tree, so a chain of binary operators
// is read in one loop whatever its precedence; precedence matters only where
// the language refuses a shape: chained comparisons, a `<` after a cast, an
// operator after a range, `||` in a `let` chain.
#include "grammar.hpp"

#include <array>
#include <optional>
#include <string>

namespace vq::grammar {

namespace {

struct Context {
  // `if`, `while`, `match` and `for` heads: a `{` after a path opens the
  // body, not a struct literal.
  bool no_struct = false;
  // An `if` or `while` condition: `let` may stand in its top `&&` chain.
  bool condition = false;
};

// Where an expression stands decides whether a block-like expression at its
// start ends it: at a statement and at a match arm it does, unless `.` or
// `?` continue it.
enum class Lead { anywhere, statement, arm };

enum class Primary { value, block_like, brace_macro };

struct Outcome {
  ExpressionShape shape;
  // Nothing more of this expression may follow: a range with an end, or a
  // block-like expression that ended a statement.
  bool closed = false;
};

enum class Operator { none, assignment, range, lazy, comparison, other };

struct BinaryOperator {
  Operator kind = Operator::none;
  std::string_view text;
};

// `+=` or `+`, and the like.
BinaryOperator compound_or_other(const Parser &p, std::string_view compound,
                                 std::string_view single) {
  if (p.at_op(compound))
    return {Operator::assignment, compound};
  return {Operator::other, single};
}

// `&=`, `&&` or `&`, and the same for `|`.
BinaryOperator lazy_or_other(const Parser &p, std::string_view compound,
                             std::string_view lazy, std::string_view single) {
  if (p.at_op(lazy))
    return {Operator::lazy, lazy};
  return compound_or_other(p, compound, single);
}

// The binary operator at the cursor: one look at its first character, then
// at what is joined to it.
BinaryOperator operator_at(const Parser &p) {
  const Index i = p.peek();
  if (i >= p.level_end() || !p.tokens().is_punct(i))
    return {};
  switch (p.tokens().punct_char(i)) {
  case '<':
    if (p.at_op("<<="))
      return {Operator::assignment, "<<="};
    if (p.at_op("<="))
      return {Operator::comparison, "<="};
    if (p.at_op("<<"))
      return {Operator::other, "<<"};
    return {Operator::comparison, "<"};
  case '>':
    if (p.at_op(">>="))
      return {Operator::assignment, ">>="};
    if (p.at_op(">="))
      return {Operator::comparison, ">="};
    if (p.at_op(">>"))
      return {Operator::other, ">>"};
    return {Operator::comparison, ">"};
  case '=':
    if (p.at_op("=="))
      return {Operator::comparison, "=="};
    if (p.at_op("=>"))
      return {};
    return {Operator::assignment, "="};
  case '.':
    if (p.at_op("..."))
      return {};
    if (p.at_op("..="))
      return {Operator::range, "..="};
    if (p.at_op(".."))
      return {Operator::range, ".."};
    return {};
  case '!':
    if (p.at_op("!="))
      return {Operator::comparison, "!="};
    return {};
  case '&':
    return lazy_or_other(p, "&=", "&&", "&");
  case '|':
    return lazy_or_other(p, "|=", "||", "|");
  case '+':
    return compound_or_other(p, "+=", "+");
  case '-':
    return compound_or_other(p, "-=", "-");
  case '*':
    return compound_or_other(p, "*=", "*");
  case '/':
    return compound_or_other(p, "/=", "/");
  case '%':
    return compound_or_other(p, "%=", "%");
  case '^':
    return compound_or_other(p, "^=", "^");
  default:
    return {};
  }
}

// A refusal over the whole of an operator of joined punctuation.
bool fail_at_operator(Parser &p, std::string_view op, std::string message) {
  const Index first = p.peek();
  return p.fail_span(token_span(first, VQ_WHOLE),
                     token_span(first + Index(op.size()) - 1, VQ_WHOLE),
                     std::move(message));
}

bool at_path_separator(const Parser &p, Index i) {
  return p.is_punct(i, ':') && p.tokens().is_joint(i) &&
         p.is_punct(p.next_after(i), ':');
}

bool at_dot(const Parser &p) { return p.at_punct('.') && !p.at_op(".."); }

bool at_range_operator(const Parser &p) {
  return p.at_op("..") && !p.at_op("...");
}

// `'name`, as a label or the lifetime of a break.
bool at_label_name(const Parser &p) {
  return p.at_punct('\'') && p.is_ident(p.peek_nth(1));
}

bool at_labelled_expression(const Parser &p) {
  return at_label_name(p) && p.nth_is_punct(2, ':') && !p.nth_is_punct(3, ':');
}

// Words that name a path segment although they are reserved.
bool is_path_word(std::string_view w) {
  return w == "self" || w == "Self" || w == "super" || w == "crate";
}

// Reserved from the 2018 edition on; names in a crate of 2015.
bool is_edition_word(std::string_view w) {
  return w == "async" || w == "await" || w == "dyn" || w == "try";
}

bool can_begin_expression(const Parser &p, Context ctx) {
  if (p.at_end())
    return false;
  const Index i = p.peek();
  const Tokens &t = p.tokens();
  if (t.is_literal(i))
    return true;
  if (t.is_group(i))
    return !(ctx.no_struct && t.is_group(i, VQ_BRACE));
  if (t.is_ident(i)) {
    const std::string_view w = t.text(i);
    if (t.is_raw(i) || !is_reserved_word(w) || is_path_word(w) ||
        is_edition_word(w))
      return true;
    static constexpr std::array<std::string_view, 14> starters = {
        "_",    "break", "const", "continue", "false", "for",    "if",
        "loop", "match", "move",  "return",   "true",  "unsafe", "while"};
    for (std::string_view s : starters)
      if (w == s)
        return true;
    return false;
  }
  static constexpr std::string_view starting_puncts = "-!*&|<#'";
  for (char c : starting_puncts)
    if (t.is_punct(i, c))
      return true;
  return p.at_op("::") || at_range_operator(p);
}

bool full(Parser &p, Context ctx, Lead lead, Outcome &out);

bool expression_in(Parser &p, Context ctx) {
  Outcome ignored;
  return full(p, ctx, Lead::anywhere, ignored);
}

bool value_expression(Parser &p) { return expression_in(p, Context{}); }

// `(a, b)` after a callee, or the elements of a tuple: trailing comma allowed.
bool comma_list_inside(Parser &p) {
  p.enter();
  while (!p.at_end()) {
    if (!value_expression(p))
      return false;
    if (!p.eat_punct(','))
      break;
  }
  return p.leave();
}

bool array(Parser &p) {
  p.enter();
  if (p.at_end())
    return p.leave();
  if (!value_expression(p))
    return false;
  if (p.eat_punct(';'))
    return value_expression(p) && p.leave();
  while (p.eat_punct(',') && !p.at_end())
    if (!value_expression(p))
      return false;
  return p.leave();
}

// `{ a, b: 1, 0: c, ..base }`; `..` alone stands in destructuring
// assignment.
bool struct_fields(Parser &p) {
  p.enter();
  while (!p.at_end()) {
    if (!skip_outer_attributes(p))
      return false;
    if (at_range_operator(p) && !p.at_op("..=")) {
      p.eat_op("..");
      if (!p.at_end() && !value_expression(p))
        return false;
      break;
    }
    if (p.at_literal()) {
      p.bump();
      if (!p.eat_punct(':'))
        return p.expected("`:`");
      if (!value_expression(p))
        return false;
    } else {
      if (!identifier(p))
        return false;
      if (p.eat_punct(':') && !value_expression(p))
        return false;
    }
    if (!p.eat_punct(','))
      break;
  }
  return p.leave();
}

bool delimited_group_at(const Parser &p, Index i) {
  return p.is_group(i, VQ_PAREN) || p.is_group(i, VQ_BRACKET) ||
         p.is_group(i, VQ_BRACE);
}

bool path_expression(Parser &p, Context ctx, Primary &kind) {
  const bool qualified = p.at_punct('<');
  if (!(qualified ? qualified_path_in_expression(p) : path_in_expression(p)))
    return false;
  if (p.at_punct('!') && delimited_group_at(p, p.peek_nth(1))) {
    p.bump();
    if (p.at_group(VQ_BRACE))
      kind = Primary::brace_macro;
    p.bump();
    return true;
  }
  if (!ctx.no_struct && p.at_group(VQ_BRACE))
    return struct_fields(p);
  return true;
}

bool closure(Parser &p, Context ctx) {
  if (p.at_op("||")) {
    p.eat_op("||");
  } else {
    p.bump();
    while (!p.at_punct('|')) {
      if (!skip_outer_attributes(p) || !pattern_no_top_alt(p))
        return false;
      if (p.eat_punct(':') && !type(p))
        return false;
      if (!p.eat_punct(','))
        break;
    }
    if (!p.eat_punct('|'))
      return p.expected("`|`");
  }
  if (p.eat_op("->"))
    return type_no_bounds(p) && block(p);
  return expression_in(p, Context{ctx.no_struct, false});
}

bool unsafe_or_const_block(Parser &p) {
  p.bump();
  return block(p);
}

// `async` blocks and closures, `async move` and `move` closures.
bool async_or_move(Parser &p, Context ctx) {
  const bool is_async = p.eat_word("async");
  p.eat_word("move");
  if (p.at_punct('|'))
    return closure(p, ctx);
  if (is_async && p.at_group(VQ_BRACE))
    return block(p);
  return p.expected(is_async ? "`{` or `|`" : "`|`");
}

bool condition(Parser &p) { return expression_in(p, Context{true, true}); }

bool if_expression(Parser &p) {
  p.bump();
  // `else if` chains loop here rather than nest.
  for (;;) {
    if (!condition(p) || !block(p))
      return false;
    if (!p.eat_word("else"))
      return true;
    if (!p.eat_word("if"))
      return block(p);
  }
}

bool match_arm(Parser &p) {
  if (!skip_outer_attributes(p) || !pattern(p))
    return false;
  // A guard is a condition: `if let` and `let` chains stand in it.
  if (p.eat_word("if") && !expression_in(p, Context{false, true}))
    return false;
  if (!p.eat_op("=>"))
    return p.expected("`=>`");
  Outcome body;
  if (!full(p, Context{}, Lead::arm, body))
    return false;
  if (p.eat_punct(',') || p.at_end() || body.shape.block_like)
    return true;
  return p.expected("`,`");
}

bool match_expression(Parser &p) {
  p.bump();
  if (!expression_in(p, Context{true, false}))
    return false;
  if (!p.at_group(VQ_BRACE))
    return p.expected("`{`");
  p.enter();
  std::vector<Attribute> inner;
  if (!inner_attributes(p, inner))
    return false;
  while (!p.at_end())
    if (!match_arm(p))
      return false;
  return p.leave();
}

bool loop_expression(Parser &p) {
  if (p.eat_word("loop"))
    return block(p);
  if (p.eat_word("while"))
    return condition(p) && block(p);
  p.bump(); // for
  if (!pattern(p))
    return false;
  if (!p.eat_word("in"))
    return p.expected("`in`");
  return expression_in(p, Context{true, false}) && block(p);
}

bool at_loop(const Parser &p) {
  return p.at_word("loop") || p.at_word("while") || p.at_word("for");
}

bool labelled_expression(Parser &p) {
  p.bump(); // '
  p.bump(); // name
  p.bump(); // :
  if (at_loop(p))
    return loop_expression(p);
  if (p.at_group(VQ_BRACE))
    return block(p);
  return p.expected("`loop`, `while`, `for` or `{`");
}

// `break`, `continue` and `return`, with their label and value.
bool jump(Parser &p, Context ctx) {
  const bool takes_label = !p.at_word("return");
  const bool takes_value = !p.at_word("continue");
  p.bump();
  if (takes_label && at_label_name(p)) {
    p.bump();
    p.bump();
  }
  if (takes_value && can_begin_expression(p, ctx))
    return expression_in(p, Context{ctx.no_struct, false});
  return true;
}

bool word_expression(Parser &p, Context ctx, Primary &kind) {
  const Index i = p.peek();
  const Tokens &t = p.tokens();
  const std::string_view w = t.text(i);
  if (t.is_raw(i) || !is_reserved_word(w) || is_path_word(w))
    return path_expression(p, ctx, kind);
  if (w == "true" || w == "false" || w == "_") {
    p.bump();
    return true;
  }
  if (w == "if" || w == "match" || w == "loop" || w == "while" || w == "for") {
    kind = Primary::block_like;
    if (w == "if")
      return if_expression(p);
    if (w == "match")
      return match_expression(p);
    return loop_expression(p);
  }
  if ((w == "unsafe" || w == "const") && p.is_group(p.peek_nth(1), VQ_BRACE)) {
    kind = Primary::block_like;
    return unsafe_or_const_block(p);
  }
  if (w == "async" || w == "move") {
    // In a crate of 2015 `async` may be a name; `async move` never is.
    const Index next = p.peek_nth(1);
    if (p.is_punct(next, '|') || w == "move" || p.is_group(next, VQ_BRACE) ||
        p.is_word(next, "move"))
      return async_or_move(p, ctx);
  }
  if (w == "break" || w == "continue" || w == "return")
    return jump(p, ctx);
  if (is_edition_word(w))
    return path_expression(p, ctx, kind);
  return p.expected("expression");
}

bool primary(Parser &p, Context ctx, Primary &kind) {
  kind = Primary::value;
  if (!p.room_to_descend())
    return false;
  if (p.at_end())
    return p.expected("expression");
  if (p.at_literal()) {
    p.bump();
    return true;
  }
  if (p.at_group(VQ_PAREN))
    return comma_list_inside(p);
  if (p.at_group(VQ_BRACKET))
    return array(p);
  if (p.at_group(VQ_BRACE)) {
    kind = Primary::block_like;
    return block(p);
  }
  if (at_labelled_expression(p)) {
    kind = Primary::block_like;
    return labelled_expression(p);
  }
  if (p.at_punct('|'))
    return closure(p, ctx);
  if (p.at_punct('<') || p.at_op("::"))
    return path_expression(p, ctx, kind);
  if (p.at_ident())
    return word_expression(p, ctx, kind);
  return p.expected("expression");
}

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == s.npos;
}

// `.0`, and `.0.1`, which arrives as one float literal.
bool tuple_index(Parser &p) {
  const Index i = p.peek();
  const std::string_view text = p.tokens().text(i);
  const size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0)
    return p.expected("field name");
  if (digits != text.npos) {
    const char after = text[digits];
    if (after == 'u' || after == 'i' || after == 'f' ||
        (after == '.' && !is_digits(text.substr(digits + 1))))
      return p.fail_at(i, "suffixes on a tuple index are invalid");
  }
  p.bump();
  return true;
}

// After `.`: `await`, a field, a tuple index or a method call.
bool member(Parser &p) {
  if (p.eat_word("await"))
    return true;
  if (p.at_literal())
    return tuple_index(p);
  const bool turbofish = p.nth_is_punct(1, ':') && p.nth_is_punct(2, ':');
  if (turbofish) {
    if (!p.is_ident(p.peek()))
      return p.expected("field name");
    if (!path_in_expression(p))
      return false;
    if (!p.at_group(VQ_PAREN))
      return p.expected("`(`");
  } else if (!identifier(p)) {
    return false;
  }
  return !p.at_group(VQ_PAREN) || comma_list_inside(p);
}

bool postfix(Parser &p) {
  for (;;) {
    if (p.eat_punct('?'))
      continue;
    if (at_dot(p)) {
      p.bump();
      if (!member(p))
        return false;
      continue;
    }
    if (p.at_group(VQ_PAREN)) {
      if (!comma_list_inside(p))
        return false;
      continue;
    }
    if (p.at_group(VQ_BRACKET)) {
      p.enter();
      if (!value_expression(p) || !p.leave())
        return false;
      continue;
    }
    return true;
  }
}

// The `<` of `x as usize < y`, which the type would take for its generic
// arguments: the first token after a plain path, if it is `<`.
std::optional<Index> less_after_plain_path(const Parser &p) {
  Index i = p.peek();
  if (at_path_separator(p, i))
    i = p.next_after(p.next_after(i));
  for (;;) {
    if (!p.is_ident(i))
      return std::nullopt;
    i = p.next_after(i);
    if (!at_path_separator(p, i))
      break;
    i = p.next_after(p.next_after(i));
  }
  if (!p.is_punct(i, '<'))
    return std::nullopt;
  return i;
}

// A failed type after `as` that began with `path <`: the compiler reads no
// comparison or shift there, and says so.
bool refuse_generic_reading(Parser &p, Index less) {
  const bool shift =
      p.tokens().is_joint(less) && p.tokens().is_punct(less + 1, '<');
  std::string message = shift ? "`<<`" : "`<`";
  message += " after a cast opens generic arguments; put the cast in "
             "parentheses to ";
  message += shift ? "shift it" : "compare it";
  p.forget_error();
  return p.fail_span(token_span(less, VQ_WHOLE),
                     token_span(shift ? less + 1 : less, VQ_WHOLE), message);
}

// `dyn T` or `impl T` behind any references and pointers: a `+` after it
// would be the type's, which the compiler refuses to guess.
bool at_bare_bounds_type(const Parser &p) {
  for (Index i = p.peek();; i = p.next_after(i)) {
    if (p.is_word(i, "dyn") || p.is_word(i, "impl"))
      return true;
    if (p.is_punct(i, '\'') && p.is_ident(p.next_after(i))) {
      i = p.next_after(i);
      continue;
    }
    if (!p.is_punct(i, '&') && !p.is_punct(i, '*') && !p.is_word(i, "mut") &&
        !p.is_word(i, "const"))
      return false;
  }
}

bool cast(Parser &p) {
  p.bump(); // as
  const bool bounded = at_bare_bounds_type(p);
  const std::optional<Index> less = less_after_plain_path(p);
  if (!type_no_bounds(p))
    return less ? refuse_generic_reading(p, *less) : false;
  if (p.at_punct('?'))
    return p.fail_at(p.peek(), "a cast cannot be followed by `?`");
  if (at_dot(p))
    return p.fail_at(p.peek(), "a cast cannot be followed by `.`");
  if (bounded && p.at_punct('+'))
    return p.fail_at(p.peek(), "ambiguous `+` in a type");
  return true;
}

bool casts(Parser &p) {
  while (p.at_word("as"))
    if (!cast(p))
      return false;
  return true;
}

bool chain(Parser &p, Context ctx, bool in_range, bool stop_at_lazy, Lead lead,
           Outcome &out);

// `..a`, `a..`, `a..=b`: the end where one can begin. A range with an end
// is complete; none of its end's operators may follow.
bool range(Parser &p, Context ctx, Outcome &out) {
  if (!p.room_to_descend())
    return false;
  const Index first = p.peek();
  const bool inclusive = p.at_op("..=");
  p.eat_op(inclusive ? "..=" : "..");
  out.shape.lazy_boolean = false;
  if (!can_begin_expression(p, ctx)) {
    if (inclusive)
      return p.fail_span(token_span(first, VQ_WHOLE),
                         token_span(first + 2, VQ_WHOLE),
                         "expected the end of an inclusive range");
    return true;
  }
  out.closed = true;
  Outcome end;
  return chain(p, Context{ctx.no_struct, false}, true, false, Lead::anywhere,
               end);
}

// `let pattern = scrutinee` in a condition; the scrutinee stops at `&&`.
bool let_operand(Parser &p, Context ctx) {
  p.bump();
  if (!pattern(p))
    return false;
  if (!p.at_punct('=') || p.at_op("==") || p.at_op("=>"))
    return p.expected("`=`");
  p.bump();
  Outcome scrutinee;
  return chain(p, Context{ctx.no_struct, false}, false, true, Lead::anywhere,
               scrutinee);
}

// Prefix operators, a primary expression, its postfix operators and casts.
// Sets `ended` when nothing of the chain may follow.
bool operand(Parser &p, Context ctx, Lead lead, Outcome &out, bool &ended) {
  bool prefixed = false;
  for (;; prefixed = true) {
    if (!skip_outer_attributes(p))
      return false;
    if (p.at_punct('-') || p.at_punct('!') || p.at_punct('*')) {
      p.bump();
    } else if (p.eat_punct('&')) {
      if (p.at_word("raw") &&
          (p.nth_is_word(1, "const") || p.nth_is_word(1, "mut"))) {
        p.bump();
        p.bump();
      } else {
        p.eat_word("mut");
      }
    } else {
      break;
    }
  }
  // A range may end in another: `a.. ..b` is `a..(..b)`.
  if (at_range_operator(p)) {
    ended = true;
    return range(p, ctx, out);
  }
  Primary kind;
  if (!primary(p, ctx, kind))
    return false;
  const bool ends_here =
      !prefixed && ((kind == Primary::block_like && lead != Lead::anywhere) ||
                    (kind == Primary::brace_macro && lead == Lead::statement));
  if (ends_here && !p.at_punct('?') && !at_dot(p)) {
    out.shape.block_like = true;
    out.closed = true;
    ended = true;
    return true;
  }
  return postfix(p) && casts(p);
}

bool chain(Parser &p, Context ctx, bool in_range, bool stop_at_lazy, Lead lead,
           Outcome &out) {
  bool comparison_seen = false;
  bool let_seen = false;
  Index first_or = p.level_end();
  for (;;) {
    if (ctx.condition && p.at_word("let")) {
      if (first_or < p.level_end())
        return p.fail_span(token_span(first_or, VQ_WHOLE),
                           token_span(first_or + 1, VQ_WHOLE),
                           "`||` cannot join a `let` chain");
      let_seen = true;
      if (!let_operand(p, ctx))
        return false;
    } else {
      bool ended = false;
      if (!operand(p, ctx, lead, out, ended))
        return false;
      if (ended)
        return true;
    }
    lead = Lead::anywhere;
    const BinaryOperator op = operator_at(p);
    switch (op.kind) {
    case Operator::none:
    case Operator::assignment:
      return true;
    case Operator::range:
      if (in_range)
        return true;
      return range(p, ctx, out);
    case Operator::lazy:
      if (stop_at_lazy)
        return true;
      if (op.text == "||") {
        if (let_seen)
          return fail_at_operator(p, op.text, "`||` cannot join a `let` chain");
        if (first_or >= p.level_end())
          first_or = p.peek();
      }
      comparison_seen = false;
      out.shape.lazy_boolean = true;
      break;
    case Operator::comparison:
      if (comparison_seen)
        return fail_at_operator(p, op.text,
                                "comparison operators cannot be chained; use "
                                "parentheses");
      comparison_seen = true;
      break;
    case Operator::other:
      break;
    }
    p.eat_op(op.text);
  }
}

// Assignment is the loosest operator and right-associative: a loop of
// chains joined by `=` and its compound forms.
bool full(Parser &p, Context ctx, Lead lead, Outcome &out) {
  if (!p.room_to_descend())
    return false;
  for (;;) {
    out = Outcome{};
    if (!chain(p, ctx, false, false, lead, out))
      return false;
    if (out.closed)
      return true;
    const BinaryOperator op = operator_at(p);
    if (op.kind != Operator::assignment)
      return true;
    p.eat_op(op.text);
    lead = Lead::anywhere;
    ctx.condition = false;
  }
}

} // namespace

bool expression(Parser &p) { return value_expression(p); }

bool expression(Parser &p, ExpressionShape &shape) {
  Outcome out;
  if (!full(p, Context{}, Lead::anywhere, out))
    return false;
  shape = out.shape;
  return true;
}

bool expression_no_struct(Parser &p) {
  return expression_in(p, Context{true, false});
}

bool statement_expression(Parser &p, ExpressionShape &shape) {
  Outcome out;
  if (!full(p, Context{}, Lead::statement, out))
    return false;
  shape = out.shape;
  return true;
}

} // namespace vq::grammar
