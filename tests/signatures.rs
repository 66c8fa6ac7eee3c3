//! The signature grammar: every signature the compiler accepts expands, and a
//! broken one is refused with one message at the offending token.

mod support;

use support::{assert_refusals, compile, compile_with, fixture, Compiled};

fn assert_clean(what: &str, compiled: &Compiled) {
    assert!(
        compiled.success && compiled.errors().is_empty(),
        "{what}: {:#?}\n{}",
        compiled.errors(),
        compiled.stderr
    );
}

#[test]
fn every_signature_form_expands() {
    let source = fixture("signatures/valid_2021.rs");
    for edition in ["2018", "2021", "2024"] {
        assert_clean(&format!("edition {edition}"), &compile(&source, edition));
    }
}

#[test]
fn signatures_only_the_2015_edition_writes_expand() {
    let compiled = compile(&fixture("signatures/valid_2015.rs"), "2015");
    assert_clean("edition 2015", &compiled);
}

/// Item tokens handed to the expansion through `d!{[ARGUMENT] ITEM}` (the
/// probe's `direct!`, whose call site is the whole invocation), each with the
/// place of its one error marked `«...»` and the error's message.
const REFUSALS: &[(&str, &str)] = &[
    // Types.
    (
        "d!{[vq_x] fn f(a: «)» {}}",
        "unexpected end of input, expected type",
    ),
    ("d!{[vq_x] fn f(a: «1») {}}", "expected type"),
    (
        "d!{[vq_x] fn f(a: «struct») {}}",
        "expected type, found keyword `struct`",
    ),
    (
        "d!{[vq_x] fn f(a: impl «struct») {}}",
        "expected bound, found keyword `struct`",
    ),
    ("d!{[vq_x] fn f(a: Vec<u8 «u8»>) {}}", "expected `,` or `>`"),
    (
        "d!{[vq_x] fn f(a: Vec<u8«)» {}}",
        "unexpected end of input, expected `,` or `>`",
    ),
    ("d!{[vq_x] fn f(a: &mut «'a» u8) {}}", "expected type"),
    (
        "d!{[vq_x] fn f(x: [u8; «]») {}}",
        "unexpected end of input, expected expression",
    ),
    ("d!{[vq_x] fn f(x: [u8 «u8»]) {}}", "expected `;` or `]`"),
    ("d!{[vq_x] fn f(x: (u8 «u8»)) {}}", "expected `,` or `)`"),
    ("d!{[vq_x] fn f(x: *«u8») {}}", "expected `const` or `mut`"),
    (
        "d!{[vq_x] fn f(x: &impl A «+» B) {}}",
        "expected `,` or `)`",
    ),
    (
        "d!{[vq_x] fn f(x: <T as Trait>«)» {}}",
        "unexpected end of input, expected `::`",
    ),
    (
        "d!{[vq_x] fn f(x: <T «Trait»>::X) {}}",
        "expected `as` or `>`",
    ),
    ("d!{[vq_x] fn f(x: fn(u8 «u8»)) {}}", "expected `,` or `)`"),
    ("d!{[vq_x] fn f(x: extern «1» fn()) {}}", "expected `fn`"),
    ("d!{[vq_x] fn f(x: for<'a> «1») {}}", "expected type"),
    (
        "d!{[vq_x] fn f(x: impl«)» {}}",
        "unexpected end of input, expected bound",
    ),
    (
        "d!{[vq_x] fn f(x: dyn for«)» {}}",
        "unexpected end of input, expected `<`",
    ),
    (
        "d!{[vq_x] fn f(x: impl use<«1»>) {}}",
        "expected lifetime or type parameter",
    ),
    (
        "d!{[vq_x] fn f(x: a::«)» {}}",
        "unexpected end of input, expected identifier",
    ),
    (
        "d!{[vq_x] fn f(x: a::«fn») {}}",
        "expected identifier, found keyword `fn`",
    ),
    ("d!{[vq_x] fn f(x: («1»)) {}}", "expected type"),
    // Generic arguments.
    ("d!{[vq_x] fn f(x: Vec<'a «'b»>) {}}", "expected `,` or `>`"),
    ("d!{[vq_x] fn f(x: Vec<Item = «>») {}}", "expected type"),
    ("d!{[vq_x] fn f(x: Vec<-«x»>) {}}", "expected literal"),
    (
        "d!{[vq_x] fn f(x: Vec<{ 1 }«)» {}}",
        "unexpected end of input, expected `,` or `>`",
    ),
    (
        "d!{[vq_x] fn f(x: impl Fn(u8) -> «)» {}}",
        "unexpected end of input, expected type",
    ),
    // Generic parameters and where clauses.
    (
        "d!{[vq_x] fn f<T: Clone, «1»>() {}}",
        "expected generic parameter",
    ),
    ("d!{[vq_x] fn f<T «u8»>() {}}", "expected `,` or `>`"),
    ("d!{[vq_x] fn f<'a: «1»>() {}}", "expected `,` or `>`"),
    ("d!{[vq_x] fn f<const N«>»() {}}", "expected `:`"),
    (
        "d!{[vq_x] fn f<const N: usize = «+»>() {}}",
        "expected const argument",
    ),
    (
        "d!{[vq_x] fn f<«fn»>() {}}",
        "expected identifier, found keyword `fn`",
    ),
    ("d!{[vq_x] fn f() where T «{»}}", "expected `:`"),
    ("d!{[vq_x] fn f() where «1»: Clone {}}", "expected type"),
    ("d!{[vq_x] fn f() where 'a «{»}}", "expected `:`"),
    (
        "d!{[vq_x] fn f() where 'a: 'b «T»: Clone {}}",
        "expected curly braces",
    ),
    // Parameters and patterns.
    ("d!{[vq_x] fn f(a «b») {}}", "expected `,` or `)`"),
    (
        "d!{[vq_x] fn f(«fn»: u8) {}}",
        "expected pattern, found keyword `fn`",
    ),
    ("d!{[vq_x] fn f(mut «1»: u8) {}}", "expected identifier"),
    ("d!{[vq_x] fn f(x @ «:» u8) {}}", "expected pattern"),
    ("d!{[vq_x] fn f(&mut «:» u8) {}}", "expected pattern"),
    ("d!{[vq_x] fn f(1..=«:» u8) {}}", "expected range bound"),
    ("d!{[vq_x] fn f(S { a «b» }: S) {}}", "expected `,` or `}`"),
    ("d!{[vq_x] fn f(S { x, ..«,» }: S) {}}", "expected `}`"),
    (
        "d!{[vq_x] fn f((a «b»): (u8, u8)) {}}",
        "expected `,` or `)`",
    ),
    (
        "d!{[vq_x] fn f([a «b»]: [u8; 2]) {}}",
        "expected `,` or `]`",
    ),
    (
        "d!{[vq_x] fn f(self: «)» {}}",
        "unexpected end of input, expected type",
    ),
    (
        "d!{[vq_x] fn f(&'a«)» {}}",
        "unexpected end of input, expected type",
    ),
    ("d!{[vq_x] fn f(x: u8 «=» 1) {}}", "expected `,` or `)`"),
    // The signature around the parameters.
    ("d!{[vq_x] fn «1»() {}}", "expected identifier"),
    ("d!{[vq_x] fn f «u8» () {}}", "expected `(`"),
    ("d!{[vq_x] fn f<T>«[»] {}}", "expected `(`"),
    ("«d!{[vq_x] fn f}»", "unexpected end of input, expected `(`"),
    ("d!{[vq_x] fn f() -> «{»}}", "expected type"),
    ("d!{[vq_x] fn f() -> u8 «u8» {}}", "expected curly braces"),
    (
        "«d!{[vq_x] fn f() -> u8 where}»",
        "unexpected end of input, expected curly braces",
    ),
    // A refusal spread over lines.
    (
        "d!{[vq_x]\n    fn f<T>(\n        x: Vec<T\n        «u8»\n    >,\n    ) {}\n}",
        "expected `,` or `>`",
    ),
];

#[test]
fn broken_signatures_are_refused_at_the_offending_token() {
    let mut marked = String::from("use velquor_probe::direct as d;\n");
    for (case, message) in REFUSALS {
        marked += &format!("//~ {message}\n{case}\n");
    }
    assert_refusals("signature refusals", &marked, "2021");
}

// The compiler parses a type this deep only on a larger stack, and runs the
// attribute on that same thread: the guard measures the stack that is left,
// it does not count levels.
#[test]
fn nesting_the_compiler_parsed_on_a_large_stack_expands() {
    let depth = 20000;
    let source = format!(
        "#[velquor_macros::corresponds(vq_ctx_free)]\npub fn deep(x: &{}u8{}) {{}}\n",
        "(".repeat(depth),
        ",)".repeat(depth)
    );
    let stack = [("RUST_MIN_STACK", "1073741824")];
    assert_clean("nested tuples", &compile_with(&source, "2021", &[], &stack));
}

// Generic arguments nest without nesting token trees, so the compiler hands
// `direct!` any depth; where the stack runs short the guard refuses once,
// cleanly, at the token where it trips.
#[test]
fn nesting_beyond_the_stack_is_refused_once_without_a_crash() {
    let depth = 1_000_000;
    let source = format!(
        "velquor_probe::direct!{{[vq_ctx_free]\npub fn deep(x: {}u8{}) {{}}}}\n",
        "Vec<".repeat(depth),
        ">".repeat(depth)
    );
    let stack = [("RUST_MIN_STACK", "4194304")];
    let compiled = compile_with(&source, "2021", &[], &stack);
    let errors = compiled.errors();
    assert_eq!(errors.len(), 1, "{errors:#?}\n{}", compiled.stderr);
    let error = errors[0];
    assert_eq!(error.message, "nesting too deep", "{error:?}");
    let (line, column) = (error.line_start, error.column_start);
    assert_eq!(line, 2, "{error:?}");
    assert!(
        error.line_end == 2 && error.column_end == column + 1,
        "{error:?}"
    );
    assert_eq!((column - 19) % 4, 0, "not at a `<`: {error:?}");
}
