//! Function bodies: statements and expressions, compiled by the real
//! compiler with the attribute on every function.

mod support;

use std::collections::HashMap;
use support::{assert_refusals, compile, compile_with, fixture, Compiled, Json};

fn assert_compiles(name: &str, compiled: &Compiled) {
    assert!(
        compiled.success && compiled.errors().is_empty(),
        "{name}: {:#?}\n{}",
        compiled.errors(),
        compiled.stderr
    );
}

/// Each probe's label and the trees it reported.
fn reports(compiled: &Compiled) -> HashMap<String, Json> {
    compiled
        .probe_reports()
        .into_iter()
        .map(|report| {
            let label = report.get("label").as_str().unwrap().to_string();
            (label, report.get("trees").clone())
        })
        .collect()
}

/// The source with every `#[corresponds(..)]` line turned into spaces, so
/// that all other tokens keep their places.
fn without_attribute(source: &str) -> String {
    source
        .lines()
        .map(|line| {
            if line.trim_start().starts_with("#[corresponds(") {
                " ".repeat(line.chars().count())
            } else {
                line.to_string()
            }
        })
        .collect::<Vec<_>>()
        .join("\n")
}

/// Compiles a fixture of valid bodies with the attribute and without it, and
/// demands that each probed body comes back as it was written.
fn assert_bodies_come_back(path: &str, edition: &str) {
    let source = fixture(path);
    let expanded = compile(&source, edition);
    assert_compiles(path, &expanded);
    let written = compile(&without_attribute(&source), edition);
    assert_compiles(path, &written);
    let (expanded, written) = (reports(&expanded), reports(&written));
    assert!(!written.is_empty(), "{path}: no probe reported");
    assert_eq!(expanded.len(), written.len(), "{path}: probes missing");
    for (label, trees) in &written {
        // The body's braces are made anew on their whole span; what lies
        // inside them must be the source's own tokens.
        let body = trees.as_array().last().unwrap();
        let expanded_body = expanded[label].as_array().last().unwrap();
        assert_eq!(
            body.get("span"),
            expanded_body.get("span"),
            "{path}: {label}"
        );
        let inside = comparable(children(body));
        let expanded_inside = comparable(children(expanded_body));
        if let Some(at) = (0..inside.len().max(expanded_inside.len()))
            .find(|&i| inside.get(i) != expanded_inside.get(i))
        {
            panic!(
                "{path}: the body of `{label}` changed at its tree {at}:\nwritten:  {}\nexpanded: {}",
                brief(inside.get(at)),
                brief(expanded_inside.get(at))
            );
        }
    }
}

fn children(tree: &Json) -> &[Json] {
    tree.get("children").as_array()
}

/// Trees without their groups' opening and closing spans: an attribute's
/// brackets are made anew on their whole span, as the body's braces are.
fn comparable(trees: &[Json]) -> Vec<Json> {
    trees.iter().map(without_delimiter_spans).collect()
}

fn without_delimiter_spans(tree: &Json) -> Json {
    match tree {
        Json::Object(fields) => Json::Object(
            fields
                .iter()
                .filter(|(key, _)| key != "open" && key != "close")
                .map(|(key, value)| (key.clone(), without_delimiter_spans(value)))
                .collect(),
        ),
        Json::Array(items) => Json::Array(items.iter().map(without_delimiter_spans).collect()),
        other => other.clone(),
    }
}

fn brief(tree: Option<&Json>) -> String {
    let text = format!("{tree:?}");
    text.chars().take(400).collect()
}

#[test]
fn valid_bodies_come_back_token_for_token() {
    assert_bodies_come_back("bodies/valid.rs", "2021");
}

#[test]
fn let_chains_pass_in_edition_2024() {
    assert_bodies_come_back("bodies/valid_2024.rs", "2024");
}

#[test]
fn edition_2015_words_stand_as_names() {
    assert_bodies_come_back("bodies/valid_2015.rs", "2015");
}

#[test]
fn refusals_inside_bodies_name_the_offending_token() {
    assert_refusals("bodies/refusals.rs", &fixture("bodies/refusals.rs"), "2021");
}

#[test]
fn a_statement_fragment_needs_no_semicolon() {
    // `$s:stmt` arrives as one undelimited group, complete in itself as the
    // compiler parsed it; the body goes back as the compiler's own stream, so
    // the compiler still reads the fragment as a statement.
    let source = r#"
macro_rules! statements {
    ($s:stmt, $e:expr) => {
        #[velquor_macros::corresponds(vq_ctx_new)]
        pub fn ctx_new() -> u8 { $s $s { $e; } $e }
    };
}
statements!(let x = 1, x);
"#;
    let compiled = compile(source, "2021");
    assert!(
        compiled.success && compiled.errors().is_empty(),
        "{:?}\n{}",
        compiled.errors(),
        compiled.stderr
    );
}

/// A body made of `count` repetitions of a piece, ended by a token that the
/// grammar refuses: the refusal at that token shows that the whole body was
/// read, without the nesting guard tripping on a long flat sequence.
fn long_body(head: &str, piece: &str, tail: &str, count: usize) -> String {
    format!(
        "velquor_probe::direct! {{[vq_ctx_new] fn ctx_new() {{ {head}{} {tail} oops }}}}\n",
        piece.repeat(count)
    )
}

#[test]
fn long_sequences_are_read_in_a_loop() {
    let count = 20_000;
    let cases = [
        ("binary chain", "a", " + a", ""),
        ("assignment chain", "a", " = a", ""),
        ("method chain", "a", ".f()", ""),
        ("field and index chain", "a", ".b[0]", ""),
        ("question marks", "a", "?", ""),
        ("prefix operators", "", "- ! * &", "a"),
        (
            "else if chain",
            "let _ = if a {}",
            " else if a {}",
            "else {}",
        ),
        ("statements", "", "a; ", "a"),
        ("casts", "a", " as u8", ""),
    ];
    let source: String = cases
        .iter()
        .map(|(_, head, piece, tail)| long_body(head, piece, tail, count))
        .collect();
    let compiled = compile(&source, "2021");
    let messages: Vec<&str> = compiled
        .errors()
        .iter()
        .map(|e| e.message.as_str())
        .collect();
    assert_eq!(messages.len(), cases.len(), "{messages:?}");
    for ((name, ..), message) in cases.iter().zip(&messages) {
        assert_eq!(*message, "expected `;`", "{name}");
    }
}

#[test]
fn deep_nesting_passes_as_far_as_the_compiler_parses_it() {
    // With a large stack the compiler hands over nesting far deeper than its
    // default stack would parse; the body must read all of it and refuse only
    // the token after it.
    let depth = 5_000;
    let pieces = [
        ("parentheses", "(", ")"),
        ("blocks", "{", "}"),
        ("arrays", "[", "]"),
        ("negations", "-(", ")"),
        ("calls", "f(", ")"),
        ("indexes", "a[", "]"),
        ("struct fields", "S { f: ", " }"),
        ("if else", "if a { ", " } else { 1 }"),
        ("match arms", "match a { _ => ", " }"),
        ("loops", "loop { ", " }"),
        ("labelled blocks", "'a: { ", " }"),
        ("async blocks", "async { ", " }"),
        ("closures", "|| ", ""),
        ("returns", "return ", ""),
    ];
    let source: String = pieces
        .iter()
        .map(|(_, open, close)| {
            format!(
                "velquor_probe::direct! {{[vq_ctx_new] fn ctx_new() {{ let _ = {}1{} oops; }}}}\n",
                open.repeat(depth),
                close.repeat(depth)
            )
        })
        .collect();
    let compiled = compile_with(&source, "2021", &[], &[("RUST_MIN_STACK", "1073741824")]);
    let errors = compiled.errors();
    assert_eq!(
        errors.len(),
        pieces.len(),
        "{errors:#?}\n{}",
        compiled.stderr
    );
    for ((name, ..), error) in pieces.iter().zip(&errors) {
        assert_eq!(error.message, "expected `;`", "{name}");
    }
}
