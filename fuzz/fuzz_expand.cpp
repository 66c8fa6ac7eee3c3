// libFuzzer target over the core alone: every decoded buffer must end in an
// expansion or a refusal that satisfies the answer invariants.
#include "answer_check.hpp"
#include "byte_format.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Linear time, with room for a loaded machine and the sanitizers: far over
// this is a step that grows with the square of some run of tokens.
double time_allowed(const vq_input &input) {
  return 0.5 + 20e-6 * input.token_count;
}

void run_checked(const vq_input &input) {
  vq_result *argument = vq_check_argument(&input);
  const auto start = std::chrono::steady_clock::now();
  vq_result *expansion = vq_expand(&input);
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  if (took.count() > time_allowed(input)) {
    std::fprintf(stderr, "expansion too slow: %u tokens took %.2f s\n",
                 input.token_count, took.count());
    std::abort();
  }
  const std::string broken =
      vq::fuzz::check_answers(input, argument, expansion);
  vq_result_free(argument);
  vq_result_free(expansion);
  if (!broken.empty()) {
    std::fprintf(stderr, "answer invariant broken: %s\n", broken.c_str());
    std::abort();
  }
}

// The core trusts `end` only after checking the whole buffer: one token's
// `end` made wrong must give an answer, never a wild read.
void run_corrupted(vq_input input, std::vector<vq_token> tokens,
                   const uint8_t *data, size_t size) {
  if (tokens.empty() || size < 2)
    return;
  vq_token &victim = tokens[data[0] % tokens.size()];
  victim.end = static_cast<uint32_t>(data[size - 1]) * 7u % (tokens.size() + 3);
  input.tokens = tokens.data();
  vq_result_free(vq_check_argument(&input));
  vq_result_free(vq_expand(&input));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vq::fuzz::TokenBuffer buffer;
  vq::fuzz::decode(data, size, buffer);
  const vq_input input = buffer.input();
  run_checked(input);
  run_corrupted(input, buffer.tokens(), data, size);
  return 0;
}
