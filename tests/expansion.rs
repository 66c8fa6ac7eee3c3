//! The attribute end to end: fixture crates compiled by the real compiler
//! against the built library.

mod support;

use support::{compile, fixture, Compiled, Diagnostic};

/// An error a fixture expects: its message and `line:column-line:column`.
#[derive(Debug, Clone, PartialEq, Eq, PartialOrd, Ord)]
struct Expected {
    place: String,
    message: String,
}

/// A fixture whose expected errors are written in it: `//~ MESSAGE` names
/// the error at the next range marked `«...»`. The markers are removed; the
/// places are those of the remaining text.
struct Annotated {
    source: String,
    expected: Vec<Expected>,
}

fn annotated(marked: &str) -> Annotated {
    let mut source = String::new();
    let mut expected = Vec::new();
    let mut pending: Vec<String> = Vec::new();
    let mut start: Option<(usize, usize)> = None;
    for (number, line) in marked.lines().enumerate() {
        let number = number + 1;
        if let Some(message) = line.trim_start().strip_prefix("//~ ") {
            pending.push(message.to_string());
        }
        let mut column = 1;
        for c in line.chars() {
            match c {
                '«' => start = Some((number, column)),
                '»' => {
                    let (line_start, column_start) = start.take().expect("» without «");
                    assert!(!pending.is_empty(), "line {number}: a range without //~");
                    expected.push(Expected {
                        place: format!("{line_start}:{column_start}-{number}:{column}"),
                        message: pending.remove(0),
                    });
                }
                c => {
                    source.push(c);
                    column += 1;
                }
            }
        }
        source.push('\n');
    }
    assert!(pending.is_empty(), "//~ without a range: {pending:?}");
    expected.sort();
    Annotated { source, expected }
}

fn found(diagnostic: &Diagnostic) -> Expected {
    Expected {
        place: diagnostic.place(),
        message: diagnostic.message.clone(),
    }
}

/// Compiles an annotated fixture and demands exactly its expected errors,
/// each in the fixture's own file: no other error, no follow-on error.
fn assert_refusals(name: &str, marked: &str, edition: &str) -> Compiled {
    let fixture = annotated(marked);
    let compiled = compile(&fixture.source, edition);
    for error in compiled.errors() {
        assert_eq!(error.file, "lib.rs", "{name}: {error:?}");
    }
    let errors: Vec<Expected> = compiled.errors().into_iter().map(found).collect();
    let (missing, unexpected) = difference(&fixture.expected, &errors);
    assert!(
        missing.is_empty() && unexpected.is_empty(),
        "{name} (edition {edition}):\nmissing:\n{}\nunexpected:\n{}\n{}",
        describe(&missing, &fixture.source),
        describe(&unexpected, &fixture.source),
        compiled.stderr
    );
    compiled
}

/// What only `expected` holds and what only `found` holds, counting repeats.
fn difference(expected: &[Expected], found: &[Expected]) -> (Vec<Expected>, Vec<Expected>) {
    let mut unexpected = found.to_vec();
    let mut missing = Vec::new();
    for want in expected {
        match unexpected.iter().position(|got| got == want) {
            Some(at) => {
                unexpected.remove(at);
            }
            None => missing.push(want.clone()),
        }
    }
    (missing, unexpected)
}

fn describe(errors: &[Expected], source: &str) -> String {
    let lines: Vec<&str> = source.lines().collect();
    errors
        .iter()
        .map(|e| {
            let line: usize = e.place.split(':').next().unwrap().parse().unwrap();
            let text = lines.get(line.wrapping_sub(1)).unwrap_or(&"");
            format!("  {} {:?}    | {}\n", e.place, e.message, text.trim())
        })
        .collect()
}

#[test]
fn refused_arguments_report_the_message_at_the_offending_token() {
    let compiled = assert_refusals(
        "refused_arguments",
        &fixture("expansion/refused_arguments.rs"),
        "2021",
    );
    assert!(
        compiled.probe_reports().is_empty(),
        "the probe ran on a refused function:\n{}",
        compiled.stderr
    );
}

#[test]
fn refused_items_report_the_message_at_the_offending_token() {
    assert_refusals(
        "refused_items",
        &fixture("expansion/refused_items.rs"),
        "2021",
    );
}

#[test]
fn item_tokens_no_attribute_could_carry_are_refused_in_place() {
    assert_refusals(
        "direct_refusals",
        &fixture("expansion/direct_refusals.rs"),
        "2021",
    );
}

#[test]
fn accepted_uses_compile_and_keep_the_function_callable() {
    for edition in ["2021", "2024"] {
        let compiled = compile(&fixture("expansion/accepted.rs"), edition);
        assert!(
            compiled.success && compiled.diagnostics.is_empty(),
            "edition {edition}: {:#?}\n{}",
            compiled.diagnostics,
            compiled.stderr
        );
    }
}

/// The words an argument may not be, in every edition.
const REFUSED_WORDS: &[&str] = &[
    "_", "abstract", "as", "async", "await", "become", "box", "break", "const", "continue",
    "crate", "do", "dyn", "else", "enum", "extern", "false", "final", "fn", "for", "if", "impl",
    "in", "let", "loop", "macro", "match", "mod", "move", "mut", "override", "priv", "pub", "ref",
    "return", "Self", "self", "static", "struct", "super", "trait", "true", "try", "type",
    "typeof", "unsafe", "unsized", "use", "virtual", "where", "while", "yield",
];

/// Words that are keywords somewhere, or look like one, yet make a NAME.
const ACCEPTED_WORDS: &[&str] = &[
    "union",
    "default",
    "auto",
    "raw",
    "safe",
    "gen",
    "macro_rules",
    "r#type",
    "r#async",
    "r#dyn",
    "r#try",
    "r#gen",
    "r#yield",
    "Self_",
    "_vq",
    "__",
    "größe",
];

/// One refused use per refused word and one accepted use per accepted word,
/// with the full path so that it resolves in every edition.
fn word_fixture() -> String {
    let mut marked = String::from("#![allow(dead_code)]\n");
    for (n, word) in REFUSED_WORDS.iter().enumerate() {
        marked += &format!(
            "//~ expected identifier, found keyword `{word}`\n\
             #[velquor_macros::corresponds(«{word}»)]\nfn refused_{n}() {{}}\nfn refused_{n}() {{}}\n"
        );
    }
    for (n, word) in ACCEPTED_WORDS.iter().enumerate() {
        marked += &format!("#[velquor_macros::corresponds({word})]\nfn accepted_{n}() {{}}\n");
    }
    marked
}

// In a 2015-edition crate without `extern crate core` the error form must
// still resolve `::core` and show its message.
#[test]
fn refused_words_are_the_same_in_every_edition() {
    let marked = word_fixture();
    for edition in ["2015", "2018", "2021", "2024"] {
        assert_refusals("words", &marked, edition);
    }
}

#[test]
fn refusals_show_their_message_in_a_2015_edition_crate() {
    assert_refusals(
        "refused_arguments",
        &fixture("expansion/refused_arguments.rs"),
        "2015",
    );
    assert_refusals(
        "direct_refusals",
        &fixture("expansion/direct_refusals.rs"),
        "2015",
    );
}
