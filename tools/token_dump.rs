//! Test-only procedural macro: `dump! { TOKENS }` prints the tokens the
//! compiler hands a macro, in the format of `vq_check lex`, to standard
//! error, and expands to nothing. Built with rustc alone (no cargo package),
//! so that it stays out of the crate's workspace.
//!
//! Lines are counted from the line after the one holding `dump! {`, so that
//! a file wrapped as `dump! {\n<file>\n}` reports the file's own lines.

use proc_macro::{Delimiter, Spacing, Span, TokenStream, TokenTree};

#[proc_macro]
pub fn dump(input: TokenStream) -> TokenStream {
    let first_line = Span::call_site().line();
    let mut out = String::new();
    let mut stack = vec![input.into_iter()];
    while let Some(trees) = stack.last_mut() {
        let Some(tree) = trees.next() else {
            stack.pop();
            continue;
        };
        let indent = "  ".repeat(stack.len() - 1);
        let span = tree.span();
        let line = match &tree {
            TokenTree::Group(group) => {
                let delimiter = match group.delimiter() {
                    Delimiter::Parenthesis => "(",
                    Delimiter::Brace => "{",
                    Delimiter::Bracket => "[",
                    Delimiter::None => "none",
                };
                stack.push(group.stream().into_iter());
                format!("group {delimiter}")
            }
            TokenTree::Ident(ident) => format!("ident {ident}"),
            TokenTree::Punct(punct) => {
                let spacing = match punct.spacing() {
                    Spacing::Joint => "joint",
                    Spacing::Alone => "alone",
                };
                format!("punct {} {spacing}", punct.as_char())
            }
            TokenTree::Literal(literal) => format!("literal {literal}"),
        };
        out += &format!(
            "{indent}{line} @{}:{}\n",
            span.line() - first_line,
            span.column()
        );
    }
    eprint!("{out}");
    TokenStream::new()
}
