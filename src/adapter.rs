//! Carries one use between the compiler's token streams and the core: the
//! input flattened into the core's token buffer, the core's answer replayed
//! into the compiler's stream.

use crate::ffi;
use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::io::Write;

/// One expansion of `#[corresponds(..)]`.
pub fn corresponds(argument: TokenStream, item: TokenStream) -> TokenStream {
    let mut buffer = TokenBuffer::default();
    buffer.append(argument);
    buffer.argument_end = buffer.len();
    if let Some(refusal) = CoreResult::new(unsafe { ffi::vq_check_argument(&buffer.input()) }) {
        drop(item);
        return buffer.replay(&refusal);
    }
    buffer.append(item);
    let result = CoreResult::new(unsafe { ffi::vq_expand(&buffer.input()) })
        .expect("the core always answers an expansion");
    buffer.replay(&result)
}

/// The compiler's trees in preorder, with the flat records the core reads.
#[derive(Default)]
struct TokenBuffer {
    tokens: Vec<ffi::vq_token>,
    trees: Vec<Option<TokenTree>>,
    text: Vec<u8>,
    argument_end: u32,
}

impl TokenBuffer {
    fn len(&self) -> u32 {
        u32::try_from(self.tokens.len()).expect("token buffer too large")
    }

    fn input(&self) -> ffi::vq_input {
        ffi::vq_input {
            tokens: self.tokens.as_ptr(),
            token_count: self.len(),
            argument_end: self.argument_end,
            text: self.text.as_ptr(),
            text_len: self.text.len(),
        }
    }

    /// Flattens a stream without recursion: each group's stream is read once,
    /// and its record's `end` is filled in when its last child is in.
    fn append(&mut self, stream: TokenStream) {
        let mut open: Vec<(proc_macro::token_stream::IntoIter, Option<usize>)> =
            vec![(stream.into_iter(), None)];
        while let Some((trees, group)) = open.last_mut() {
            let Some(tree) = trees.next() else {
                if let Some(group) = *group {
                    self.tokens[group].end = self.len();
                }
                open.pop();
                continue;
            };
            let index = self.tokens.len();
            let inner = self.push(&tree);
            self.trees.push(Some(tree));
            if let Some(inner) = inner {
                open.push((inner.into_iter(), Some(index)));
            }
        }
    }

    /// Records one tree; a group's stream comes back to be flattened next.
    fn push(&mut self, tree: &TokenTree) -> Option<TokenStream> {
        let start = self.text.len();
        let (kind, detail, inner) = match tree {
            TokenTree::Group(group) => {
                let delimiter = match group.delimiter() {
                    Delimiter::Parenthesis => ffi::PAREN,
                    Delimiter::Brace => ffi::BRACE,
                    Delimiter::Bracket => ffi::BRACKET,
                    Delimiter::None => ffi::NONE,
                };
                (ffi::GROUP, delimiter, Some(group.stream()))
            }
            TokenTree::Ident(ident) => {
                let _ = write!(self.text, "{ident}");
                (ffi::IDENT, 0, None)
            }
            TokenTree::Punct(punct) => {
                let mut utf8 = [0; 4];
                let c = punct.as_char().encode_utf8(&mut utf8);
                self.text.extend_from_slice(c.as_bytes());
                let joint = u8::from(punct.spacing() == Spacing::Joint);
                (ffi::PUNCT, joint * ffi::JOINT, None)
            }
            TokenTree::Literal(literal) => {
                let _ = write!(self.text, "{literal}");
                (ffi::LITERAL, 0, None)
            }
        };
        let mut text = start;
        let mut detail = detail;
        if kind == ffi::IDENT && self.text[start..].starts_with(b"r#") {
            text += 2;
            detail = 1;
        }
        let end = self.len() + 1;
        self.tokens.push(ffi::vq_token {
            kind,
            detail,
            reserved: 0,
            end,
            text: u32::try_from(text).expect("token text too large"),
            len: u32::try_from(self.text.len() - text).expect("token text too large"),
        });
        inner
    }

    /// A group made anew around exactly the trees of an input group, on that
    /// group's whole span, is the input group's own stream in a new group:
    /// one handle crosses the bridge instead of every tree, and the compiler
    /// keeps what it knew of those trees (such as a macro fragment's kind).
    fn regrouped_input(&self, ops: &[ffi::vq_op]) -> Option<Group> {
        let [open, trees, close, ..] = ops else {
            return None;
        };
        let token = open.span.token as usize;
        if open.span.part != ffi::WHOLE
            || open.span.mixed_site != 0
            || trees.kind != ffi::OP_TREES
            || close.kind != ffi::OP_CLOSE
            || trees.first as usize != token + 1
            || trees.last != self.tokens[token].end
        {
            return None;
        }
        let Some(TokenTree::Group(input)) = &self.trees[token] else {
            return None;
        };
        if input.delimiter() != delimiter(open.detail) {
            return None;
        }
        let mut group = Group::new(input.delimiter(), input.stream());
        group.set_span(input.span());
        Some(group)
    }

    fn span(&self, span: &ffi::vq_span_ref) -> Span {
        let place = match span.part {
            ffi::CALL_SITE => Span::call_site(),
            part => match self.trees[span.token as usize].as_ref() {
                Some(TokenTree::Group(group)) if part == ffi::OPEN => group.span_open(),
                Some(TokenTree::Group(group)) if part == ffi::CLOSE => group.span_close(),
                Some(tree) => tree.span(),
                None => panic!("velquor_macros: span of a token already moved"),
            },
        };
        if span.mixed_site != 0 {
            place.resolved_at(Span::mixed_site())
        } else {
            place
        }
    }

    /// Replays the core's operations into the compiler's stream: input trees
    /// are moved, not copied, and each group is built from its finished trees
    /// in one step.
    fn replay(&mut self, result: &CoreResult) -> TokenStream {
        let mut open: Vec<(Vec<TokenTree>, Delimiter, Span)> = Vec::new();
        let mut out: Vec<TokenTree> = Vec::new();
        let ops = result.ops();
        let mut next = 0;
        while next < ops.len() {
            let op = &ops[next];
            next += 1;
            if op.kind == ffi::OP_OPEN {
                if let Some(group) = self.regrouped_input(&ops[next - 1..]) {
                    out.push(group.into());
                    next += 2;
                    continue;
                }
            }
            let text = result.text(op.text, op.len);
            match op.kind {
                ffi::OP_TREES => {
                    let mut i = op.first as usize;
                    while i < op.last as usize {
                        out.push(
                            self.trees[i]
                                .take()
                                .expect("velquor_macros: tree moved twice"),
                        );
                        i = self.tokens[i].end as usize;
                    }
                }
                ffi::OP_PUNCT => {
                    let spacing = if op.detail == ffi::JOINT {
                        Spacing::Joint
                    } else {
                        Spacing::Alone
                    };
                    let mut punct = Punct::new(text.chars().next().unwrap_or('?'), spacing);
                    punct.set_span(self.span(&op.span));
                    out.push(punct.into());
                }
                ffi::OP_IDENT => out.push(Ident::new(text, self.span(&op.span)).into()),
                ffi::OP_STRING => {
                    let mut literal = Literal::string(text);
                    literal.set_span(self.span(&op.span));
                    out.push(literal.into());
                }
                ffi::OP_LEX => {
                    let lexed: TokenStream = text
                        .parse()
                        .unwrap_or_else(|e| panic!("invalid token stream {text:?}: {e}"));
                    out.extend(lexed);
                }
                ffi::OP_OPEN => {
                    let delimiter = delimiter(op.detail);
                    open.push((std::mem::take(&mut out), delimiter, self.span(&op.span)));
                }
                ffi::OP_CLOSE => {
                    let (parent, delimiter, span) =
                        open.pop().expect("velquor_macros: unbalanced groups");
                    let inner: TokenStream =
                        std::mem::replace(&mut out, parent).into_iter().collect();
                    let mut group = Group::new(delimiter, inner);
                    group.set_span(span);
                    out.push(group.into());
                }
                kind => panic!("velquor_macros: unknown operation {kind}"),
            }
        }
        assert!(open.is_empty(), "velquor_macros: unbalanced groups");
        out.into_iter().collect()
    }
}

fn delimiter(detail: u8) -> Delimiter {
    match detail {
        ffi::PAREN => Delimiter::Parenthesis,
        ffi::BRACE => Delimiter::Brace,
        ffi::BRACKET => Delimiter::Bracket,
        _ => Delimiter::None,
    }
}

/// An answer of the core, freed when dropped.
struct CoreResult(*mut ffi::vq_result);

impl CoreResult {
    /// `None` for a null answer; a failure of the core becomes a panic, which
    /// the bridge reports to the compiler.
    fn new(raw: *mut ffi::vq_result) -> Option<Self> {
        if raw.is_null() {
            return None;
        }
        let result = CoreResult(raw);
        let status = unsafe { (*raw).status };
        if status != ffi::EXPANDED && status != ffi::REFUSED {
            let why = result.text(0, result.text_len() as u32).to_owned();
            drop(result);
            panic!("velquor_macros: internal error: {why}");
        }
        Some(result)
    }

    fn text_len(&self) -> usize {
        unsafe { (*self.0).text_len }
    }

    fn ops(&self) -> &[ffi::vq_op] {
        let r = unsafe { &*self.0 };
        if r.op_count == 0 {
            return &[];
        }
        unsafe { std::slice::from_raw_parts(r.ops, r.op_count) }
    }

    fn text(&self, start: u32, len: u32) -> &str {
        let r = unsafe { &*self.0 };
        if r.text_len == 0 {
            return "";
        }
        let all = unsafe { std::slice::from_raw_parts(r.text, r.text_len) };
        let bytes = all
            .get(start as usize..start as usize + len as usize)
            .unwrap_or_default();
        std::str::from_utf8(bytes).unwrap_or_default()
    }
}

impl Drop for CoreResult {
    fn drop(&mut self) {
        unsafe { ffi::vq_result_free(self.0) }
    }
}

#[cfg(test)]
mod tests {
    use super::CoreResult;
    use crate::ffi::{self, vq_input, vq_token};
    use std::panic::{catch_unwind, AssertUnwindSafe};

    fn token(kind: u8, detail: u8, end: u32, text: u32, len: u32) -> vq_token {
        vq_token {
            kind,
            detail,
            reserved: 0,
            end,
            text,
            len,
        }
    }

    /// `#[corresponds(vq_ctx_free)] fn f() {}` as the adapter flattens it.
    fn well_formed() -> (Vec<vq_token>, u32) {
        let tokens = vec![
            token(ffi::IDENT, 0, 1, 0, 11),
            token(ffi::IDENT, 0, 2, 11, 2),
            token(ffi::IDENT, 0, 3, 13, 1),
            token(ffi::GROUP, ffi::PAREN, 4, 14, 0),
            token(ffi::GROUP, ffi::BRACE, 5, 14, 0),
        ];
        (tokens, 1)
    }

    const TEXT: &[u8] = b"vq_ctx_freefnf";

    fn input(tokens: &[vq_token], argument_end: u32) -> vq_input {
        vq_input {
            tokens: tokens.as_ptr(),
            token_count: tokens.len() as u32,
            argument_end,
            text: TEXT.as_ptr(),
            text_len: TEXT.len(),
        }
    }

    /// The panic message that `CoreResult::new` raises for the core's
    /// answer, or `None` when it takes the answer.
    fn panic_of(answer: impl FnOnce() -> *mut ffi::vq_result) -> Option<String> {
        let outcome = catch_unwind(AssertUnwindSafe(|| drop(CoreResult::new(answer()))));
        let payload = outcome.err()?;
        Some(match payload.downcast::<String>() {
            Ok(text) => *text,
            Err(payload) => payload
                .downcast_ref::<&str>()
                .map_or("<no text>".to_string(), |text| text.to_string()),
        })
    }

    fn expand(input: &vq_input) -> Option<String> {
        panic_of(|| unsafe { ffi::vq_expand(input) })
    }

    fn check_argument(input: &vq_input) -> Option<String> {
        panic_of(|| unsafe { ffi::vq_check_argument(input) })
    }

    #[test]
    fn a_well_formed_buffer_is_answered() {
        let (tokens, argument_end) = well_formed();
        let input = input(&tokens, argument_end);
        assert_eq!(check_argument(&input), None);
        assert_eq!(expand(&input), None);
    }

    /// A buffer the adapter never builds must come back as an unwinding
    /// panic with the core's reason, which the bridge turns into the
    /// compiler's "proc macro panicked" error, never an abort.
    #[test]
    fn a_malformed_buffer_becomes_a_panic_with_the_core_s_reason() {
        type Breakage = fn(&mut Vec<vq_token>, &mut u32);
        let cases: &[(&str, Breakage)] = &[
            ("leaf ending past the buffer", |t, _| t[2].end = 9),
            ("leaf spanning two tokens", |t, _| t[1].end = 3),
            ("group ending past the buffer", |t, _| t[4].end = 6),
            ("group ending before its own start", |t, _| t[3].end = 3),
            ("child leaving its group", |t, _| {
                t[3].end = 5;
                t[4].end = 6;
                t.push(token(ffi::IDENT, 0, 6, 0, 1));
            }),
            ("argument reaching into the item", |t, _| {
                t[0] = token(ffi::GROUP, ffi::PAREN, 2, 0, 0)
            }),
            ("argument end past the buffer", |_, end| *end = 6),
            ("unknown token kind", |t, _| t[1].kind = 9),
            ("unknown delimiter", |t, _| t[3].detail = 7),
            ("punct of two characters", |t, _| {
                t[1] = token(ffi::PUNCT, 0, 2, 11, 2)
            }),
            ("text outside the arena", |t, _| t[2].text = 200),
            ("text running past the arena", |t, _| t[2].len = 4),
        ];
        for (what, breakage) in cases {
            let (mut tokens, mut argument_end) = well_formed();
            breakage(&mut tokens, &mut argument_end);
            let input = input(&tokens, argument_end);
            let expected =
                Some("velquor_macros: internal error: malformed token buffer".to_string());
            assert_eq!(expand(&input), expected, "{what}");
            assert_eq!(check_argument(&input), expected, "{what}");
        }
    }

    #[test]
    fn a_missing_buffer_becomes_a_panic() {
        let missing = vq_input {
            tokens: std::ptr::null(),
            token_count: 3,
            argument_end: 0,
            text: std::ptr::null(),
            text_len: 0,
        };
        let expected = Some("velquor_macros: internal error: no token buffer".to_string());
        assert_eq!(expand(&missing), expected);
        assert_eq!(check_argument(&missing), expected);
        assert_eq!(
            panic_of(|| unsafe { ffi::vq_expand(std::ptr::null()) }),
            expected
        );
    }
}
