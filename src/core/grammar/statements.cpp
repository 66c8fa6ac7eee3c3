// Statements and blocks. Each statement's range is recorded for the printer,
// the ranges abutting so that every token of a body is printed exactly once.
#include "grammar.hpp"

namespace vq::grammar {

namespace {

// `unsafe {`, `const {`, `async {`, `async move`, `async |`: expressions
// although their first word may open an item.
bool at_block_expression_word(const Parser &p) {
  if (p.at_word("unsafe") || p.at_word("const"))
    return p.is_group(p.peek_nth(1), VQ_BRACE);
  if (p.at_word("async"))
    return p.is_group(p.peek_nth(1), VQ_BRACE) || p.nth_is_word(1, "move") ||
           p.nth_is_punct(1, '|');
  return false;
}

bool at_path_separator(const Parser &p, Index i) {
  return p.is_punct(i, ':') && p.tokens().is_joint(i) &&
         p.is_punct(p.next_after(i), ':');
}

bool is_path_root(const Parser &p, Index i) {
  return p.is_word(i, "self") || p.is_word(i, "super") ||
         p.is_word(i, "crate") || p.is_word(i, "Self") || p.is_word(i, "try");
}

// `a::b!(...)`: a macro call whatever its delimiter, where an item could be
// read too. `macro_rules! name {}` is an item: a name follows its `!`.
bool at_macro_call(const Parser &p) {
  Index i = p.peek();
  if (at_path_separator(p, i))
    i = p.next_after(p.next_after(i));
  for (;;) {
    if (!p.is_ident(i) || (is_reserved_word(p.tokens().text(i)) &&
                           !p.tokens().is_raw(i) && !is_path_root(p, i)))
      return false;
    i = p.next_after(i);
    if (!at_path_separator(p, i))
      break;
    i = p.next_after(p.next_after(i));
  }
  if (!p.is_punct(i, '!'))
    return false;
  const Index group = p.next_after(i);
  return p.is_group(group, VQ_PAREN) || p.is_group(group, VQ_BRACKET) ||
         p.is_group(group, VQ_BRACE);
}

// The last tree at this level in [begin, end).
Index last_tree(const Tokens &tokens, Index begin, Index end) {
  Index last = begin;
  for (Index i = begin; i < end; i = tokens.end(i))
    last = i;
  return last;
}

// The compiler reads `let ... = x {} else {}` as ambiguous and refuses an
// initialiser that ends in `}` or is a lazy boolean expression.
bool let_else_initialiser(Parser &p, Index begin, Index end,
                          const ExpressionShape &shape) {
  const Tokens &tokens = p.tokens();
  const Index last = last_tree(tokens, begin, end);
  Index first = begin;
  while (first < last && tokens.is_none_group(first))
    ++first;
  if (tokens.is_group(last, VQ_BRACE))
    return p.fail_span(token_span(last, VQ_CLOSE), token_span(last, VQ_CLOSE),
                       "an initialiser before `else` may not end in `}`; "
                       "put it in parentheses");
  if (shape.lazy_boolean)
    return p.fail_span(token_span(first, VQ_WHOLE), token_span(last, VQ_WHOLE),
                       "an initialiser before `else` may not be a `&&` or "
                       "`||` expression; put it in parentheses");
  return true;
}

// The `;` that ends a statement. A statement handed over whole as a macro
// fragment (`$s:stmt`) is one undelimited group, complete without it.
bool end_of_statement(Parser &p, Index start) {
  if (p.eat_punct(';'))
    return true;
  const Tokens &tokens = p.tokens();
  if (tokens.is_none_group(start) && p.pos() == tokens.end(start))
    return true;
  return p.expected("`;`");
}

bool let_statement(Parser &p, Index start) {
  p.bump(); // let
  if (!pattern_no_top_alt(p))
    return false;
  if (p.at_punct(':') && !p.at_op("::")) {
    p.bump();
    if (!type(p))
      return false;
  }
  if (p.at_punct('=') && !p.at_op("==")) {
    p.bump();
    const Index begin = p.pos();
    ExpressionShape shape;
    if (!expression(p, shape))
      return false;
    if (p.at_word("else")) {
      if (!let_else_initialiser(p, begin, p.pos(), shape))
        return false;
      p.bump();
      if (!block(p))
        return false;
    }
  }
  return end_of_statement(p, start);
}

bool expression_statement(Parser &p, Index start) {
  ExpressionShape shape;
  if (!statement_expression(p, shape))
    return false;
  if (shape.block_like) {
    p.eat_punct(';');
    return true;
  }
  return p.at_end() || end_of_statement(p, start);
}

bool statement(Parser &p) {
  if (p.eat_punct(';'))
    return true;
  const Index start = p.peek();
  if (!skip_outer_attributes(p))
    return false;
  if (p.peek() != start && (p.at_end() || p.at_punct(';')))
    return p.expected("statement after attributes");
  const Index statement_start = p.pos();
  if (p.at_word("let"))
    return let_statement(p, statement_start);
  if (!at_block_expression_word(p) && !at_macro_call(p) && at_item_start(p))
    return item(p);
  return expression_statement(p, statement_start);
}

} // namespace

bool block_contents(Parser &p, std::vector<Attribute> &inner,
                    std::vector<Range> &statements) {
  if (!inner_attributes(p, inner))
    return false;
  const Tokens &tokens = p.tokens();
  // A statement that ends inside an undelimited group shares its range with
  // the next ones until the group closes: ranges stay at the block's level.
  Index begin = p.pos();
  Index level = begin;
  while (!p.at_end()) {
    if (!statement(p))
      return false;
    while (level < p.pos())
      level = tokens.end(level);
    if (level == p.pos()) {
      statements.push_back(Range{begin, level});
      begin = level;
    }
  }
  if (begin < p.level_end())
    statements.push_back(Range{begin, p.level_end()});
  return true;
}

bool block(Parser &p) {
  if (!p.room_to_descend())
    return false;
  if (!p.at_group(VQ_BRACE))
    return p.expected("`{`");
  p.enter();
  std::vector<Attribute> inner;
  std::vector<Range> statements;
  return block_contents(p, inner, statements) && p.leave();
}

} // namespace vq::grammar
