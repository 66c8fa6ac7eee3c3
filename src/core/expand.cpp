// The C entry points: one expansion, start to end, with nothing thrown past
// this file.
#include "abi.h"
#include "argument.hpp"
#include "documentation.hpp"
#include "error_form.hpp"
#include "grammar/grammar.hpp"

#include <exception>
#include <new>

namespace vq {

namespace {

vq_result *refused(const Tokens &tokens, const ParseError &error) {
  Emitter out(tokens);
  emit_error_form(out, error);
  return out.finish(VQ_REFUSED);
}

vq_result *expand(const Tokens &tokens) {
  const uintptr_t floor = stack_floor();
  Parser argument(tokens, 0, tokens.argument_end(), floor);
  Index identifier = 0;
  // The argument is judged first, so when both it and the item are wrong, only the argument's
  // error is reported.
  if (!parse_argument(argument, identifier))
    return refused(tokens, argument.error());

  Parser item(tokens, tokens.argument_end(), tokens.count(), floor);
  grammar::FunctionItem function;
  if (!grammar::function_item_stream(item, function))
    return refused(tokens, item.error());

  const std::string name = identifier_text(tokens, identifier);
  // Created only once both parses have succeeded, so a refusal never carries part of the function.
  Emitter out(tokens);
  emit_documented_function(out, tokens, function, name);
  return out.finish(VQ_EXPANDED);
}

vq_result *check_argument(const Tokens &tokens) {
  Parser argument(tokens, 0, tokens.argument_end(), stack_floor());
  Index identifier = 0;
  // Null means accepted here, not failed; a refusal or an internal failure gives a result to free.
  if (parse_argument(argument, identifier))
    return nullptr;
  return refused(tokens, argument.error());
}

template <typename Step> vq_result *guarded(const vq_input *input, Step step) {
  // A null token pointer passes when the count is zero, so an empty stream gets as far as the
  // parser.
  if (input == nullptr || (input->token_count > 0 && input->tokens == nullptr))
    return failed_result("no token buffer");
  try {
    const Tokens tokens(*input);
    // Checked before any step runs, since parsers and emitter move through the buffer by the `end`
    // indices stored in it.
    if (!tokens.well_formed())
      return failed_result("malformed token buffer");
    return step(tokens);
  } catch (const std::bad_alloc &) {
    // `bad_alloc` is also a `std::exception`, so its handler has to stand first to give this fixed
    // message.
    return failed_result("out of memory");
  } catch (const std::exception &e) {
    // The message is copied into the result, which therefore outlives the exception.
    return failed_result(e.what());
  } catch (...) {
    return failed_result("unknown failure");
  }
}

} // namespace

} // namespace vq

extern "C" vq_result *vq_check_argument(const vq_input *input) {
  return vq::guarded(input, vq::check_argument);
}

extern "C" vq_result *vq_expand(const vq_input *input) {
  return vq::guarded(input, vq::expand);
}
