/*
 * Writes a recorded function item to an emitter piece by piece: attributes, visibility, signature
 * and body. Ranges are copied as they stand, while the attribute brackets, parameter list and body
 * braces are opened and closed anew around their contents.
 */
#include "print.hpp"

namespace vq::grammar {

namespace {

// A group of the input made anew around its own contents.
void print_group(Emitter &out, const Tokens &tokens, Index group) {
  out.open(tokens.delimiter(group), token_span(group, VQ_WHOLE));
  out.trees(group + 1, tokens.end(group));
  out.close();
}

} // namespace

void print_attribute(Emitter &out, const Tokens &tokens, const Attribute &a) {
  out.tree(a.hash);
  if (a.inner())
    out.tree(a.bang);
  print_group(out, tokens, a.brackets);
}

void print_visibility(Emitter &out, const FunctionItem &f) {
  out.trees(f.visibility.begin, f.visibility.end);
}

void print_signature(Emitter &out, const Tokens &tokens,
                     const FunctionItem &f) {
  out.trees(f.signature.before_parameters.begin,
            f.signature.before_parameters.end);
  print_group(out, tokens, f.signature.parameters);
  out.trees(f.signature.after_parameters.begin,
            f.signature.after_parameters.end);
}

void print_body(Emitter &out, const Tokens &tokens, const FunctionItem &f) {
  out.open(VQ_BRACE, token_span(f.body, VQ_WHOLE));
  for (const Attribute &a : f.inner_attributes)
    print_attribute(out, tokens, a);
  // Only the recorded ranges are copied, so a token of the body outside them and the inner
  // attributes would be lost.
  for (const Range &statement : f.statements)
    out.trees(statement.begin, statement.end);
  out.close();
}

} // namespace vq::grammar
