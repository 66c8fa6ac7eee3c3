//! Fixtures that carry their expected errors: `//~ MESSAGE` names the error
//! expected at the next range marked with guillemets, `«...»`.

use super::{compile, Compiled, Diagnostic};

/// An error a fixture expects: its message and `line:column-line:column`.
#[derive(Debug, Clone, PartialEq, Eq, PartialOrd, Ord)]
pub struct Expected {
    pub place: String,
    pub message: String,
}

/// A fixture whose expected errors are written in it: `//~ MESSAGE` names
/// the error at the next range marked `«...»`. The markers are removed; the
/// places are those of the remaining text.
pub struct Annotated {
    pub source: String,
    pub expected: Vec<Expected>,
}

pub fn annotated(marked: &str) -> Annotated {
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
pub fn assert_refusals(name: &str, marked: &str, edition: &str) -> Compiled {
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
