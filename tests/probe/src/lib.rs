use proc_macro::TokenStream;
#[proc_macro_attribute]
pub fn probe(_: TokenStream, item: TokenStream) -> TokenStream {
    item
}
