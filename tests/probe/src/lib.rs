//! Test-only macros. `direct!` hands the expansion tokens that the compiler
//! never parsed as an item, as the IDE's macro server would; `#[probe]` and
//! `report_expansion!` print the token trees and spans that they see.

use proc_macro::{TokenStream, TokenTree};

#[path = "../../../src/adapter.rs"]
mod adapter;
#[path = "../../../src/ffi.rs"]
mod ffi;

/// `direct!{ [ARGUMENT TOKENS] ITEM TOKENS }`: the expansion of
/// `#[corresponds(ARGUMENT TOKENS)]` on ITEM TOKENS, whatever they are.
#[proc_macro]
pub fn direct(input: TokenStream) -> TokenStream {
    let mut trees = input.into_iter();
    let argument = match trees.next() {
        Some(TokenTree::Group(group)) => group.stream(),
        _ => panic!("direct!: expected `[argument tokens]` first"),
    };
    adapter::corresponds(argument, trees.collect())
}

/// `report_expansion!{label [ARGUMENT TOKENS] ITEM TOKENS}`: reports, as
/// `#[probe(label)]` would, the tokens that the expansion gives back, and
/// expands to nothing, so that even an error form can be looked at.
#[proc_macro]
pub fn report_expansion(input: TokenStream) -> TokenStream {
    let mut trees = input.into_iter();
    let label = trees
        .next()
        .map(|tree| tree.to_string())
        .unwrap_or_default();
    let argument = match trees.next() {
        Some(TokenTree::Group(group)) => group.stream(),
        _ => panic!("report_expansion!: expected `label [argument tokens]` first"),
    };
    let expansion = adapter::corresponds(argument, trees.collect());
    eprintln!(
        "PROBE {{\"label\":{},\"trees\":{}}}",
        report::quote(&label),
        report::trees(expansion)
    );
    TokenStream::new()
}

/// `#[probe]` or `#[probe(label)]`: prints `PROBE <json>` to standard error,
/// one line for the item it stands on, and returns the item unchanged.
///
/// The report is `{"label": .., "trees": [..]}`; each tree is an object with
/// `kind` (`group`, `ident`, `punct`, `literal`), `span`, and by kind
/// `delimiter`, `open`, `close`, `children` / `text`, `raw` / `text`,
/// `spacing` / `text`, `value` (a string literal's value, else null). A span is
/// `{"start": [line, column], "end": [line, column], "call_site": bool}`, where
/// `call_site` compares, hygiene included, with the call site of the probe's
/// own call (its attribute, or the `report_expansion!` invocation).
#[proc_macro_attribute]
pub fn probe(label: TokenStream, item: TokenStream) -> TokenStream {
    let report = report::trees(item.clone());
    eprintln!(
        "PROBE {{\"label\":{},\"trees\":{report}}}",
        report::quote(&label.to_string())
    );
    item
}

mod report {
    use proc_macro::{Delimiter, Literal, Spacing, Span, TokenStream, TokenTree};

    /// The trees of `stream` as a JSON array, written front to back into one
    /// string so that the time stays linear in the tokens. An explicit stack
    /// keeps deep nesting off the compiler's thread stack.
    pub fn trees(stream: TokenStream) -> String {
        let mut out = String::from("[");
        // Per open group: the trees still to read, and whether one was written.
        let mut stack = vec![(stream.into_iter(), false)];
        while let Some((rest, written)) = stack.last_mut() {
            let Some(tree) = rest.next() else {
                stack.pop();
                out.push(']');
                if !stack.is_empty() {
                    out.push('}');
                }
                continue;
            };
            if std::mem::replace(written, true) {
                out.push(',');
            }
            match tree {
                TokenTree::Group(group) => {
                    out.push_str(&format!(
                        "{{\"kind\":\"group\",\"delimiter\":\"{}\",\"span\":{},\"open\":{},\"close\":{},\"children\":[",
                        delimiter(group.delimiter()),
                        span(group.span()),
                        span(group.span_open()),
                        span(group.span_close()),
                    ));
                    stack.push((group.stream().into_iter(), false));
                }
                leaf => out.push_str(&self::leaf(&leaf)),
            }
        }
        out
    }

    fn leaf(tree: &TokenTree) -> String {
        let place = span(tree.span());
        match tree {
            TokenTree::Ident(ident) => {
                let text = ident.to_string();
                let raw = text.starts_with("r#");
                format!(
                    "{{\"kind\":\"ident\",\"text\":{},\"raw\":{raw},\"span\":{place}}}",
                    quote(&text)
                )
            }
            TokenTree::Punct(punct) => {
                let spacing = match punct.spacing() {
                    Spacing::Alone => "alone",
                    Spacing::Joint => "joint",
                };
                format!(
                    "{{\"kind\":\"punct\",\"text\":{},\"spacing\":\"{spacing}\",\"span\":{place}}}",
                    quote(&punct.as_char().to_string())
                )
            }
            TokenTree::Literal(literal) => {
                let value = string_value(literal).map_or("null".to_string(), |v| quote(&v));
                format!(
                    "{{\"kind\":\"literal\",\"text\":{},\"value\":{value},\"span\":{place}}}",
                    quote(&literal.to_string())
                )
            }
            TokenTree::Group(_) => unreachable!("groups are opened by the caller"),
        }
    }

    fn delimiter(delimiter: Delimiter) -> &'static str {
        match delimiter {
            Delimiter::Parenthesis => "parenthesis",
            Delimiter::Brace => "brace",
            Delimiter::Bracket => "bracket",
            Delimiter::None => "none",
        }
    }

    fn span(span: Span) -> String {
        let (start, end) = (span.start(), span.end());
        // Span has no equality; its debug form names the place and the
        // hygiene context, which is what "the call site" means here.
        let call_site = format!("{span:?}") == format!("{:?}", Span::call_site());
        format!(
            "{{\"start\":[{},{}],\"end\":[{},{}],\"call_site\":{call_site}}}",
            start.line(),
            start.column(),
            end.line(),
            end.column()
        )
    }

    /// The value of a string literal, plain or raw; `None` for other literals.
    fn string_value(literal: &Literal) -> Option<String> {
        let text = literal.to_string();
        if let Some(raw) = text.strip_prefix('r') {
            let hashes = raw.len() - raw.trim_start_matches('#').len();
            let body = raw[hashes..].strip_prefix('"')?;
            return Some(body[..body.len().checked_sub(hashes + 1)?].to_string());
        }
        unescape(text.strip_prefix('"')?.strip_suffix('"')?)
    }

    fn unescape(body: &str) -> Option<String> {
        let mut value = String::new();
        let mut chars = body.chars().peekable();
        while let Some(c) = chars.next() {
            if c != '\\' {
                value.push(c);
                continue;
            }
            match chars.next()? {
                'n' => value.push('\n'),
                'r' => value.push('\r'),
                't' => value.push('\t'),
                '0' => value.push('\0'),
                '\\' => value.push('\\'),
                '\'' => value.push('\''),
                '"' => value.push('"'),
                'x' => {
                    let digits: String = chars.by_ref().take(2).collect();
                    value.push(char::from(u8::from_str_radix(&digits, 16).ok()?));
                }
                'u' => {
                    chars.next().filter(|&c| c == '{')?;
                    let digits: String = chars.by_ref().take_while(|&c| c != '}').collect();
                    let digits = digits.replace('_', "");
                    value.push(char::from_u32(u32::from_str_radix(&digits, 16).ok()?)?);
                }
                '\n' => while chars.next_if(|c| c.is_whitespace()).is_some() {},
                _ => return None,
            }
        }
        Some(value)
    }

    pub fn quote(text: &str) -> String {
        let mut quoted = String::from("\"");
        for c in text.chars() {
            match c {
                '"' => quoted.push_str("\\\""),
                '\\' => quoted.push_str("\\\\"),
                c if (c as u32) < 0x20 => quoted.push_str(&format!("\\u{:04x}", c as u32)),
                c => quoted.push(c),
            }
        }
        quoted.push('"');
        quoted
    }
}
