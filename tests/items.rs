//! Items nested in a function body: every form the compiler accepts comes
//! back unchanged, and broken ones are refused at the offending token.

mod support;

use support::{assert_refusals, compile, fixture, Compiled, Json};

/// Compiles `source`, demanding that it builds without errors.
fn assert_compiles(name: &str, source: &str, edition: &str) -> Compiled {
    let compiled = compile(source, edition);
    assert!(
        compiled.success && compiled.errors().is_empty(),
        "{name} (edition {edition}) does not compile:\n{:#?}\n{}",
        compiled.errors(),
        compiled.stderr
    );
    compiled
}

/// `source` with every `#[corresponds(...)]` replaced by as many spaces, so
/// that all other tokens keep their lines and columns.
fn without_corresponds(source: &str) -> String {
    let mut out = String::new();
    let mut rest = source;
    while let Some(at) = rest.find("#[corresponds(") {
        let length = rest[at..].find(")]").expect("unclosed attribute") + 2;
        out.push_str(&rest[..at]);
        out.extend(std::iter::repeat_n(
            ' ',
            rest[at..at + length].chars().count(),
        ));
        rest = &rest[at + length..];
    }
    out + rest
}

/// The contents of each probed function's body, by probe label.
fn bodies(compiled: &Compiled) -> Vec<(String, Json)> {
    compiled
        .probe_reports()
        .iter()
        .map(|report| {
            let label = report.get("label").as_str().unwrap_or("").to_string();
            let trees = report.get("trees").as_array();
            let body = trees.last().expect("a probe report without trees");
            (label, body.get("children").clone())
        })
        .collect()
}

/// Each function of the fixture compiles with its attribute, and its body
/// comes back with the same trees and spans as without the attribute.
fn assert_unchanged_bodies(path: &str, edition: &str) {
    let source = fixture(path);
    let expanded = bodies(&assert_compiles(path, &source, edition));
    let original = bodies(&assert_compiles(
        path,
        &without_corresponds(&source),
        edition,
    ));
    assert!(!original.is_empty(), "{path}: the probe reported nothing");
    assert_eq!(
        expanded.iter().map(|(label, _)| label).collect::<Vec<_>>(),
        original.iter().map(|(label, _)| label).collect::<Vec<_>>(),
        "{path}: not every function reached the probe"
    );
    for ((label, got), (_, want)) in expanded.iter().zip(&original) {
        assert!(
            got == want,
            "{path} (edition {edition}): the body of `{label}` changed"
        );
    }
}

#[test]
fn nested_items_of_every_form_come_back_unchanged() {
    assert_unchanged_bodies("items/valid.rs", "2021");
    assert_unchanged_bodies("items/valid.rs", "2024");
}

#[test]
fn words_reserved_from_2018_on_name_nested_items_in_a_2015_crate() {
    assert_unchanged_bodies("items/valid_2015.rs", "2015");
}

#[test]
fn broken_nested_items_are_refused_at_the_offending_token() {
    assert_refusals("items/refused.rs", &fixture("items/refused.rs"), "2021");
}

/// Items nested in functions nested in items, as deep as the compiler
/// itself parses on its default stack.
#[test]
fn deeply_nested_items_expand() {
    let levels = 50;
    let open = "mod m { fn f() { struct S; trait T { fn g() { impl S { fn h() { ";
    let close = "} } } } } } ";
    let source = format!(
        "#![allow(dead_code)]\n\
         #[velquor_macros::corresponds(vq_ctx_free)]\nfn ctx_free() {{ {}{} }}\n",
        open.repeat(levels),
        close.repeat(levels)
    );
    assert_compiles("deeply_nested_items", &source, "2021");
}

/// A foreign block written by `macro_rules!` reaches the attribute wrapped
/// in undelimited groups, its parts as the compiler parsed them.
#[test]
fn items_from_macro_fragments_are_read_through_their_groups() {
    let source = r#"
#![allow(dead_code)]
macro_rules! wrapped {
    ($vis:vis $name:ident $ty:ty, $item:item, $path:path) => {
        #[velquor_macros::corresponds(vq_ctx_new)]
        fn ctx_new() -> usize {
            $item
            $vis struct $name { $vis field: $ty }
            $vis const SIZE: $ty = 4;
            impl $path for $name {}
            use $path as _;
            SIZE
        }
    };
}
wrapped!(pub(crate) Ctx usize, enum Kind { A, B = 2 }, ::core::marker::Unpin);
"#;
    let compiled = compile(source, "2021");
    assert!(
        compiled.success,
        "{:#?}\n{}",
        compiled.errors(),
        compiled.stderr
    );
}
