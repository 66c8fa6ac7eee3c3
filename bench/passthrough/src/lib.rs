//! The floor for an attribute of this kind over the compiler's bridge: the
//! same three documentation attributes as `velquor_macros::corresponds`,
//! placed after the outer attributes, with the rest of the item passed
//! through as the compiler's own trees and nothing parsed or checked.

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};

#[proc_macro_attribute]
pub fn corresponds(argument: TokenStream, item: TokenStream) -> TokenStream {
    passthrough(argument, item)
}

/// The passthrough after reading every tree of the item once, as a design
/// that flattens the whole item through the bridge must: each group's
/// stream, each leaf's text. The output is the passthrough's.
#[proc_macro_attribute]
pub fn corresponds_reading_all(argument: TokenStream, item: TokenStream) -> TokenStream {
    let mut text = String::new();
    let mut open = vec![item.clone().into_iter()];
    while let Some(trees) = open.last_mut() {
        let Some(tree) = trees.next() else {
            open.pop();
            continue;
        };
        match tree {
            TokenTree::Group(group) => open.push(group.stream().into_iter()),
            TokenTree::Punct(punct) => text.push(punct.as_char()),
            TokenTree::Ident(ident) => text.push_str(&ident.to_string()),
            TokenTree::Literal(literal) => text.push_str(&literal.to_string()),
        }
    }
    std::hint::black_box(text);
    passthrough(argument, item)
}

fn passthrough(argument: TokenStream, item: TokenStream) -> TokenStream {
    let name = argument
        .into_iter()
        .next()
        .map_or_else(String::new, |tree| tree.to_string());
    let mut trees = item.into_iter().peekable();
    let mut out: Vec<TokenTree> = Vec::new();
    while matches!(trees.peek(), Some(TokenTree::Punct(p)) if p.as_char() == '#') {
        out.extend(trees.next());
        out.extend(trees.next());
    }
    documentation(&name, &mut out);
    out.extend(trees);
    out.into_iter().collect()
}

fn documentation(name: &str, out: &mut Vec<TokenTree>) {
    let line = format!(
        "This corresponds to [`{name}`](https://www.velquor.org/docs/manmaster/man3/{name}.html)."
    );
    let empty: TokenStream = "\"\"".parse().expect("an empty string literal");
    doc_attribute(out, std::iter::once(equals()).chain(empty).collect());
    doc_attribute(out, vec![equals(), string(&line)]);
    let alias = [ident("alias"), equals(), string(name)]
        .into_iter()
        .collect();
    doc_attribute(out, vec![Group::new(Delimiter::Parenthesis, alias).into()]);
}

/// `#[doc <rest>]`, each group built in one step, every token at the call
/// site.
fn doc_attribute(out: &mut Vec<TokenTree>, rest: Vec<TokenTree>) {
    let contents = std::iter::once(ident("doc")).chain(rest).collect();
    out.push(Punct::new('#', Spacing::Alone).into());
    out.push(Group::new(Delimiter::Bracket, contents).into());
}

fn equals() -> TokenTree {
    Punct::new('=', Spacing::Alone).into()
}

fn ident(text: &str) -> TokenTree {
    Ident::new(text, Span::call_site()).into()
}

fn string(value: &str) -> TokenTree {
    Literal::string(value).into()
}
