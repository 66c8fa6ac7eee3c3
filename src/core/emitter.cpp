/*
 * Collects operations and the text they refer to, then hands both over as one heap result.
 * Operations hold offsets into the text, not pointers, so the text may grow while they are added.
 * `finish` moves both into an `OwnedResult` and only then sets the pointers that C reads;
 * `vq_result_free` later casts back and deletes it.
 */
#include "emitter.hpp"

#include <cstring>
#include <new>

namespace vq {

namespace {

// The result that the adapter sees is the base of what the core owns.
struct OwnedResult : vq_result {
  // These hide the base fields of the same names, which is why `ops_view` spells out `vq_result::`
  // to reach the C pointers.
  std::vector<vq_op> ops;
  std::string text;

  // Points the C view at the owned storage once it stops growing.
  void ops_view() {
    vq_result::ops = ops.data();
    op_count = ops.size();
    vq_result::text = text.data();
    text_len = text.size();
  }
};

// Handed out when even the failure report cannot be allocated.
vq_result out_of_memory{VQ_FAILED, nullptr, 0, "out of memory", 13};

} // namespace

void Emitter::trees(Index begin, Index end) {
  Index run_start = begin;
  Index i = begin;
  while (i < end) {
    // The range ends inside this undelimited group, so the run before it is flushed and the walk
    // steps past its head. For [2, 7) with leaves at 2 and 3 and such a group at 4 ending at 9,
    // the runs are [2, 4) and [5, 7).
    if (tokens_.is_none_group(i) && tokens_.end(i) > end) {
      run(run_start, i);
      run_start = ++i;
      continue;
    }
    i = tokens_.end(i);
  }
  run(run_start, end);
}

void Emitter::run(Index first, Index last) {
  if (first >= last)
    return;
  // A run that starts where the last operation stopped extends it: [2, 4) followed by [4, 7)
  // becomes one move of [2, 7).
  if (!ops_.empty() && ops_.back().kind == VQ_OP_TREES &&
      ops_.back().last == first) {
    ops_.back().last = last;
    return;
  }
  vq_op &op = push(VQ_OP_TREES, call_site_span());
  op.first = first;
  op.last = last;
}

void Emitter::punct(char c, vq_spacing spacing, vq_span_ref span) {
  const uint32_t at = add_text(std::string_view(&c, 1));
  vq_op &op = push(VQ_OP_PUNCT, span);
  op.detail = spacing;
  op.text = at;
  op.len = 1;
}

void Emitter::ident(std::string_view text, vq_span_ref span) {
  const uint32_t at = add_text(text);
  vq_op &op = push(VQ_OP_IDENT, span);
  op.text = at;
  op.len = static_cast<uint32_t>(text.size());
}

void Emitter::string(std::string_view value, vq_span_ref span) {
  const uint32_t at = add_text(value);
  vq_op &op = push(VQ_OP_STRING, span);
  op.text = at;
  op.len = static_cast<uint32_t>(value.size());
}

void Emitter::lex(std::string_view text) {
  const uint32_t at = add_text(text);
  vq_op &op = push(VQ_OP_LEX, call_site_span());
  op.text = at;
  op.len = static_cast<uint32_t>(text.size());
}

void Emitter::open(vq_delimiter delimiter, vq_span_ref span) {
  push(VQ_OP_OPEN, span).detail = delimiter;
}

void Emitter::close() { push(VQ_OP_CLOSE, call_site_span()); }

uint32_t Emitter::add_text(std::string_view text) {
  const auto at = static_cast<uint32_t>(text_.size());
  text_.append(text);
  return at;
}

// Fields the caller does not set stay zero, so `ident` yields a name that is not raw. The
// reference is good only until the next push.
vq_op &Emitter::push(vq_op_kind kind, vq_span_ref span) {
  vq_op op{};
  op.kind = kind;
  op.span = span;
  return ops_.emplace_back(op);
}

vq_result *Emitter::finish(vq_status status) {
  auto *owned = new OwnedResult{};
  owned->ops = std::move(ops_);
  owned->text = std::move(text_);
  owned->status = status;
  // Must come after the moves: a short string keeps its characters inside the object, so a pointer
  // taken earlier would not follow them.
  owned->ops_view();
  return owned;
}

vq_result *failed_result(std::string_view why) noexcept {
  auto *owned = new (std::nothrow) OwnedResult{};
  if (owned == nullptr)
    return &out_of_memory;
  try {
    owned->text.assign(why);
  } catch (...) {
    delete owned;
    return &out_of_memory;
  }
  owned->status = VQ_FAILED;
  owned->ops_view();
  return owned;
}

} // namespace vq

extern "C" void vq_result_free(vq_result *result) {
  // Null is what an accepted argument check returns, and the static report was never allocated, so
  // neither may reach `delete`.
  if (result == nullptr || result == &vq::out_of_memory)
    return;
  delete static_cast<vq::OwnedResult *>(result);
}
