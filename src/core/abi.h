/* The one boundary between the Rust adapter and the C++ core.
 *
 * The adapter flattens the compiler's token streams into one array of
 * `vq_token` in preorder: a group is followed by its contents, and its `end`
 * is the index one past its last descendant. The argument stream comes first,
 * the item stream right after it. The core answers with a list of `vq_op`
 * that the adapter replays into the compiler's token stream. */
#ifndef VELQUOR_ABI_H
#define VELQUOR_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum vq_token_kind { VQ_GROUP = 0, VQ_IDENT = 1, VQ_PUNCT = 2, VQ_LITERAL = 3 };
enum vq_delimiter { VQ_PAREN = 0, VQ_BRACE = 1, VQ_BRACKET = 2, VQ_NONE = 3 };
enum vq_spacing { VQ_ALONE = 0, VQ_JOINT = 1 };

typedef struct vq_token {
  uint8_t kind;
  /* group: vq_delimiter; punct: vq_spacing; ident: 1 when written raw */
  uint8_t detail;
  uint16_t reserved;
  /* one past the last descendant; index + 1 for a leaf */
  uint32_t end;
  /* into the text arena: an identifier without its "r#", a punct's character,
   * a literal as written */
  uint32_t text;
  uint32_t len;
} vq_token;

typedef struct vq_input {
  const vq_token *tokens;
  uint32_t token_count;
  /* tokens [0, argument_end) are the argument, the rest the item */
  uint32_t argument_end;
  const char *text;
  size_t text_len;
} vq_input;

enum vq_span_part { VQ_CALL_SITE = 0, VQ_WHOLE = 1, VQ_OPEN = 2, VQ_CLOSE = 3 };

typedef struct vq_span_ref {
  uint32_t token;     /* ignored for VQ_CALL_SITE */
  uint8_t part;       /* vq_span_part */
  uint8_t mixed_site; /* 1: resolve names at the macro's mixed site */
  uint16_t reserved;
} vq_span_ref;

enum vq_op_kind {
  VQ_OP_TREES =
      0, /* move input trees: from `first`, stepping by `end`, up to `last` */
  VQ_OP_PUNCT = 1,  /* text: one character; detail: spacing */
  VQ_OP_IDENT = 2,  /* text: the identifier; detail: 1 when raw */
  VQ_OP_STRING = 3, /* a string literal whose value is text */
  VQ_OP_LEX =
      4, /* the tokens the compiler lexes from text, with their own spans */
  VQ_OP_OPEN = 5, /* start a group; detail: delimiter */
  VQ_OP_CLOSE = 6 /* finish the innermost open group */
};

typedef struct vq_op {
  uint8_t kind;
  uint8_t detail;
  uint16_t reserved;
  uint32_t first;
  uint32_t last;
  uint32_t text;
  uint32_t len;
  vq_span_ref span;
} vq_op;

enum vq_status {
  VQ_EXPANDED = 0, /* ops: the function with its documentation */
  VQ_REFUSED = 1,  /* ops: the error form */
  VQ_FAILED = 2    /* no ops; text: what went wrong inside the core */
};

typedef struct vq_result {
  uint32_t status;
  const vq_op *ops;
  size_t op_count;
  const char *text;
  size_t text_len;
} vq_result;

/* Parses only the argument, tokens [0, argument_end): NULL when it is one
 * accepted identifier, else the error form. The item is not looked at. */
vq_result *vq_check_argument(const vq_input *input);

/* The whole expansion of one use. Never NULL, never throws. */
vq_result *vq_expand(const vq_input *input);

void vq_result_free(vq_result *result);

#ifdef __cplusplus
}
#endif

#endif
