//! Test-only macros. `direct!` hands the expansion tokens that the compiler
//! never parsed as an item, as the IDE's macro server would.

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

#[proc_macro_attribute]
pub fn probe(_: TokenStream, item: TokenStream) -> TokenStream {
    item
}
