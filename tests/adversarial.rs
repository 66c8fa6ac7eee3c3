//! Inputs built to hurt the core, through the real compiler: very deep, very
//! long, every keyword everywhere. Each must end in an expansion or a
//! refusal, never a panic or a crash, and in time linear in its size.

mod support;

use std::fmt::Write;
use std::time::{Duration, Instant};
use support::{compile_with, Compiled, REFUSED_WORDS};

/// What only a crash of the macro or of the compiler around it prints.
const CRASH_SIGNS: &[&str] = &[
    "panicked",
    "SIGSEGV",
    "SIGBUS",
    "SIGABRT",
    "stack overflow",
    "internal compiler error",
    "internal error",
    "AddressSanitizer",
];

fn assert_no_crash(what: &str, compiled: &Compiled) {
    let messages = compiled.diagnostics.iter().map(|d| d.rendered.as_str());
    for text in messages.chain([compiled.stderr.as_str()]) {
        for sign in CRASH_SIGNS {
            assert!(!text.contains(sign), "{what}: {sign}\n{text}");
        }
    }
}

fn assert_expanded(what: &str, compiled: &Compiled) {
    assert_no_crash(what, compiled);
    assert!(
        compiled.success,
        "{what}: {:#?}\n{}",
        compiled.errors(),
        compiled.stderr
    );
}

const ONE_GIB_STACK: (&str, &str) = ("RUST_MIN_STACK", "1073741824");

/// Lints would repeat a deep input's one line in thousands of warnings.
const NO_LINTS: &[&str] = &["--cap-lints=allow"];

// The compiler parses a body this deep only with a larger stack, and hands
// it to the attribute on that same thread: the stack guard must measure that
// stack, not assume the default one. Each depth is past what the compiler
// parses on its default stack; deep arrays and blocks cost its type checker
// far more than the expansion, so they stay shallower.
#[test]
fn deep_nesting_of_each_delimiter_expands_with_a_large_stack() {
    let cases = [
        ("parentheses", 20_000, "(", "1", ")"),
        ("blocks", 5_000, "{", "1", "}"),
        ("brackets", 2_000, "[", "1", "]"),
    ];
    for (name, depth, open, inner, close) in cases {
        let source = format!(
            "#[velquor_macros::corresponds(vq_digest_init)]\n\
             pub fn digest_init() {{ let _ = {}{inner}{}; }}\n",
            open.repeat(depth),
            close.repeat(depth)
        );
        let compiled = compile_with(&source, "2021", NO_LINTS, &[ONE_GIB_STACK]);
        assert_expanded(&format!("{depth} nested {name}"), &compiled);
    }
}

// Each macro_rules fragment arrives wrapped in an undelimited group, so a
// fragment passed down through many rules nests those groups deep.
#[test]
fn undelimited_groups_nested_by_macro_rules_expand() {
    let depth = 300;
    let source = format!(
        "#![recursion_limit = \"1000\"]\n\
         macro_rules! nest {{\n\
             ($e:expr; x $($rest:tt)*) => {{ nest!(-$e; $($rest)*); }};\n\
             ($e:expr;) => {{\n\
                 #[velquor_macros::corresponds(vq_digest_init)]\n\
                 pub fn digest_init() -> i64 {{ $e }}\n\
             }};\n\
         }}\n\
         nest!(1; {});\n",
        "x ".repeat(depth)
    );
    let compiled = compile_with(&source, "2021", NO_LINTS, &[]);
    assert_expanded("nested fragments", &compiled);
}

/// `direct!` calls, one per module, each on its own line: the compiler
/// only lexes them, so any tokens reach the core.
fn direct_calls<'a>(cases: impl IntoIterator<Item = (&'a str, String)>) -> String {
    let mut source = String::from("#![allow(dead_code)]\n");
    for (i, (argument, item)) in cases.into_iter().enumerate() {
        writeln!(
            source,
            "mod case_{i} {{ velquor_probe::direct!{{ [{argument}] {item} }} }}"
        )
        .unwrap();
    }
    source
}

/// Words that are keywords somewhere, or look like one, yet are names.
const CONTEXTUAL_WORDS: &[&str] = &[
    "union",
    "default",
    "auto",
    "raw",
    "safe",
    "gen",
    "macro_rules",
    "'static",
];

/// Places in a function where a name, a type, an expression, a pattern, a
/// path or an attribute goes; `K` marks the word.
const PLACES: &[&str] = &[
    "K fn f() {}",
    "fn K() {}",
    "fn f K() {}",
    "fn f<K>() {}",
    "fn f<T: K>() {}",
    "fn f(K: u8) {}",
    "fn f(x: K) {}",
    "fn f(K) {}",
    "fn f(&K) {}",
    "fn f() -> K {}",
    "fn f() where K: T {}",
    "fn f() where T: K {}",
    "fn f() { K }",
    "fn f() { K; }",
    "fn f() { let K = 1; }",
    "fn f() { let x: K; }",
    "fn f() { x.K() }",
    "fn f() { K::x }",
    "fn f() { x::K }",
    "fn f() { K!() }",
    "fn f() { match x { K => {} } }",
    "fn f() { if K {} }",
    "fn f() { (K) }",
    "fn f() { K x }",
    "fn f() { K { } }",
    "fn f() { x as K }",
    "fn f() { #![K] }",
    "fn f() {} K",
    "#[K] fn f() {}",
    "pub(K) fn f() {}",
    "extern K fn f() {}",
];

// Also as the argument: reserved words are refused there by name, the
// others are names like any.
#[test]
fn every_keyword_in_every_position_expands_or_is_refused() {
    let mut cases = Vec::new();
    let mut argument_lines = Vec::new();
    let reserved = REFUSED_WORDS.iter().map(|word| (word, true));
    let contextual = CONTEXTUAL_WORDS.iter().map(|word| (word, false));
    for (word, is_reserved) in reserved.chain(contextual) {
        for place in PLACES {
            cases.push(("vq_digest_init", place.replacen('K', word, 1)));
        }
        if !word.starts_with('\'') {
            // `direct_calls` puts case i on line i + 2.
            argument_lines.push((cases.len() + 2, is_reserved, *word));
            cases.push((*word, "fn f() {}".to_string()));
        }
    }
    let compiled = compile_with(&direct_calls(cases), "2021", NO_LINTS, &[]);
    assert_no_crash("keywords", &compiled);
    for (line, reserved, word) in argument_lines {
        let errors: Vec<&str> = compiled
            .errors()
            .into_iter()
            .filter(|e| e.line_start == line)
            .map(|e| e.message.as_str())
            .collect();
        let expected = format!("expected identifier, found keyword `{word}`");
        if reserved {
            assert_eq!(errors, [expected.as_str()], "argument `{word}`");
        } else {
            assert!(errors.is_empty(), "argument `{word}`: {errors:?}");
        }
    }
}

/// `direct!{[vq_x] fn f() { BODY @ }}`: the core reads the whole body before
/// it refuses the `@`, and the compiler has nothing to check but the error.
fn body_read_to_the_end(body: &str) -> String {
    format!("velquor_probe::direct!{{ [vq_digest_init] fn f() {{ {body} @ }} }}\n")
}

/// The faster of two compiles: scheduling noise only ever adds time. The
/// compiler's own token-tree reader needs the large stack at these depths.
fn time_to_compile(source: &str) -> (Duration, Compiled) {
    let mut best = None;
    for _ in 0..2 {
        let start = Instant::now();
        let compiled = compile_with(source, "2021", NO_LINTS, &[ONE_GIB_STACK]);
        let took = start.elapsed();
        if best.as_ref().is_none_or(|(t, _)| took < *t) {
            best = Some((took, compiled));
        }
    }
    best.unwrap()
}

/// A body of `n` repetitions of one construct.
type Shape = (&'static str, fn(usize) -> String);

/// Four times the input may take a little over four times as long, never
/// the sixteen times of a quadratic step.
fn assert_linear(shapes: &[Shape]) {
    let n = 20_000;
    for (name, body) in shapes {
        let (small, compiled) = time_to_compile(&body_read_to_the_end(&body(n)));
        assert_no_crash(name, &compiled);
        assert!(!compiled.success, "{name}: the `@` was not refused");
        let (large, compiled) = time_to_compile(&body_read_to_the_end(&body(4 * n)));
        assert_no_crash(name, &compiled);
        assert!(
            large < small * 8 + Duration::from_secs(1),
            "{name}: x{n} took {small:?}, x{} took {large:?}",
            4 * n
        );
    }
}

fn nested(open: &str, inner: &str, close: &str, n: usize) -> String {
    format!("{}{inner}{}", open.repeat(n), close.repeat(n))
}

#[test]
fn long_and_deep_inputs_take_linear_time() {
    assert_linear(&[
        ("flat body", |n| "let x = 1; ".repeat(n)),
        ("else if chain", |n| {
            format!("if a {{}}{} else {{}}", " else if a {}".repeat(n))
        }),
        ("method chain", |n| format!("x{}", ".f()".repeat(n))),
        ("binary operators", |n| format!("1{}", " + 1".repeat(n))),
        ("statement attributes", |n| {
            format!("{}let x = 1;", "#[a] ".repeat(n))
        }),
        ("runs of `<`", |n| "<".repeat(n)),
        ("runs of `<` after a path", |n| {
            format!("x::{}", "<".repeat(n))
        }),
        ("nested generics", |n| {
            format!("let x: {};", nested("Vec<", "u8", ">", n))
        }),
        ("nested parentheses", |n| nested("(", "1", ")", n)),
        ("nested brackets", |n| nested("[", "1", "]", n)),
        ("nested blocks", |n| nested("{", "1", "}", n)),
        ("long path", |n| format!("a{}", "::a".repeat(n))),
        ("cast to a long path", |n| {
            format!("x as a{} < y", "::a".repeat(n))
        }),
        ("cast to references", |n| {
            format!("x as {}u8", "&'a ".repeat(n))
        }),
    ]);
}
