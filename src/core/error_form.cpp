#include "error_form.hpp"

namespace vq {

namespace {

// The path resolves at the macro's mixed site so that `::core` means the
// core crate in a 2015-edition crate too; the place stays the user's. Only
// the path needs it: a client that cannot keep both the place and the
// resolution (the IDE's macro server) keeps the braces at the place.
vq_span_ref resolved_at_mixed_site(vq_span_ref span) {
  span.mixed_site = 1;
  return span;
}

} // namespace

void emit_error_form(Emitter &out, const ParseError &error) {
  const vq_span_ref begin = resolved_at_mixed_site(error.begin);
  const vq_span_ref end = error.end;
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
