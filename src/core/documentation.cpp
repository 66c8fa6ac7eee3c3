/*
 * Writes the expanded function as emitter operations: its own outer attributes, three
 * documentation attributes made from the name, then visibility, signature and body. The function's
 * parts are printed from the input tokens, so `function` and `tokens` must belong together, while
 * the documentation is made anew. Its sentence comes from a positional template filled with the
 * name and the host.
 */
#include "documentation.hpp"

#include "grammar/print.hpp"

#include <stdexcept>

namespace vq {

std::string format_positional(std::string_view pattern,
                              std::initializer_list<std::string_view> args) {
  std::string text;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Doubled braces are tested before placeholders, so `{{0}}` yields the plain text `{0}` and
    // reads no argument. A single `}` outside a placeholder is copied as it stands.
    if ((c == '{' || c == '}') && i + 1 < pattern.size() &&
        pattern[i + 1] == c) {
      text += c;
      ++i;
      continue;
    }
    if (c != '{') {
      text += c;
      continue;
    }
    const size_t close = pattern.find('}', i);
    size_t n = 0;
    for (size_t k = i + 1; k < close; ++k)
      n = n * 10 + static_cast<size_t>(pattern[k] - '0');
    if (close == std::string_view::npos || close == i + 1 || n >= args.size())
      throw std::invalid_argument("bad format template");
    text += args.begin()[n];
    i = close;
  }
  return text;
}

std::string documentation_line(std::string_view name) {
  constexpr std::string_view line =
      "This corresponds to [`{0}`](https://{1}/docs/manmaster/man3/{0}.html).";
  return format_positional(line, {name, documentation_host});
}

namespace {

// Leaves the bracket group open: the caller adds what follows `doc` and must then call `close`.
void emit_doc_attribute_head(Emitter &out) {
  out.punct('#', VQ_ALONE, call_site_span());
  out.open(VQ_BRACKET, call_site_span());
  out.ident("doc", call_site_span());
}

void emit_documentation(Emitter &out, std::string_view name) {
  emit_doc_attribute_head(out);
  out.punct('=', VQ_ALONE, call_site_span());
  out.lex("\"\"");
  out.close();

  emit_doc_attribute_head(out);
  out.punct('=', VQ_ALONE, call_site_span());
  out.string(documentation_line(name), call_site_span());
  out.close();

  emit_doc_attribute_head(out);
  out.open(VQ_PAREN, call_site_span());
  out.ident("alias", call_site_span());
  out.punct('=', VQ_ALONE, call_site_span());
  out.string(name, call_site_span());
  // Two groups are open here, so the first `close` ends the parentheses and the second the
  // brackets.
  out.close();
  out.close();
}

} // namespace

void emit_documented_function(Emitter &out, const Tokens &tokens,
                              const grammar::FunctionItem &function,
                              std::string_view name) {
  for (const grammar::Attribute &a : function.outer_attributes)
    grammar::print_attribute(out, tokens, a);
  emit_documentation(out, name);
  grammar::print_visibility(out, function);
  grammar::print_signature(out, tokens, function);
  grammar::print_body(out, tokens, function);
}

} // namespace vq
