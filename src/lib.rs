//! `#[corresponds(NAME)]` documents a binding of a Velquor C function: it
//! adds a line linking NAME's manual page and a search alias NAME.
//!
//! ```ignore
//! use velquor_macros::corresponds;
//!
//! #[corresponds(vq_digest_init)]
//! pub fn digest_init() { /* ... */ }
//! ```
//!
//! This file only carries tokens between the compiler and the C++ core in
//! `src/core`, which decides everything about the expansion.

use proc_macro::TokenStream;

mod adapter;
mod ffi;

/// Adds to a function an empty doc line, the line "This corresponds to
/// [`NAME`](manual page of NAME)." and `#[doc(alias = "NAME")]`.
#[proc_macro_attribute]
pub fn corresponds(argument: TokenStream, item: TokenStream) -> TokenStream {
    adapter::corresponds(argument, item)
}
