#include "error_form.hpp"

namespace vq {

namespace {

// The path resolves at the macro's mixed site so that `::core` means the
// core crate in a 2015-edition crate too; the place stays the user's. The
// braces take the same resolution: the compiler joins the invocation's first
// and last spans into the range it shows only when they resolve alike.
vq_span_ref resolved_at_mixed_site(vq_span_ref span) {
  span.mixed_site = 1;
  return span;
}

} // namespace

void emit_error_form(Emitter &out, const ParseError &error) {
  const vq_span_ref begin = resolved_at_mixed_site(error.begin);
  const vq_span_ref end = resolved_at_mixed_site(error.end);
  out.punct(':', VQ_JOINT, begin);
  out.punct(':', VQ_ALONE, begin);
  out.ident("core", begin);
  out.punct(':', VQ_JOINT, begin);
  out.punct(':', VQ_ALONE, begin);
  out.ident("compile_error", begin);
  out.punct('!', VQ_ALONE, begin);
  out.open(VQ_BRACE, end);
  out.string(error.message, end);
  out.close();
}

} // namespace vq
