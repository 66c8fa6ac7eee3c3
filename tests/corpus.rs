//! The core on real Rust source, through `vq_check` (tools/): its lexer
//! against the compiler's own tokens, its function scan on small fixtures,
//! and every function of the real-world crates that tools/install-corpus.sh
//! installs.

use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};
use std::sync::OnceLock;

const REGISTRY: &str = "/usr/share/cargo/registry";

fn root() -> &'static Path {
    Path::new(env!("CARGO_MANIFEST_DIR"))
}

fn scratch() -> PathBuf {
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join("corpus");
    fs::create_dir_all(&dir).expect("scratch directory");
    dir
}

fn vq_check() -> &'static Path {
    static BUILT: OnceLock<PathBuf> = OnceLock::new();
    BUILT.get_or_init(|| {
        let out = scratch().join("bin");
        let status = Command::new("sh")
            .arg(root().join("tools/build.sh"))
            .arg(&out)
            .status()
            .expect("sh");
        assert!(status.success(), "tools/build.sh failed");
        out.join("vq_check")
    })
}

fn run_vq_check<I, S>(args: I) -> Output
where
    I: IntoIterator<Item = S>,
    S: AsRef<std::ffi::OsStr>,
{
    Command::new(vq_check())
        .args(args)
        .output()
        .expect("vq_check")
}

fn stdout(output: &Output) -> String {
    String::from_utf8_lossy(&output.stdout).into_owned()
}

fn lex(path: &Path) -> String {
    let output = run_vq_check([Path::new("lex"), path]);
    assert!(
        output.status.success(),
        "vq_check lex {}: {}",
        path.display(),
        String::from_utf8_lossy(&output.stderr)
    );
    stdout(&output)
}

fn rustc() -> String {
    std::env::var("RUSTC").unwrap_or_else(|_| "rustc".to_string())
}

/// The test-only macro that prints what the compiler hands a macro, in the
/// format of `vq_check lex`.
fn token_dump() -> &'static Path {
    static BUILT: OnceLock<PathBuf> = OnceLock::new();
    BUILT.get_or_init(|| {
        let library = scratch().join("libtoken_dump.so");
        let output = Command::new(rustc())
            .args(["--edition", "2021", "--crate-type", "proc-macro"])
            .args(["--crate-name", "token_dump", "--extern", "proc_macro"])
            .arg(root().join("tools/token_dump.rs"))
            .arg("-o")
            .arg(&library)
            .output()
            .expect("rustc");
        assert!(
            output.status.success(),
            "building tools/token_dump.rs: {}",
            String::from_utf8_lossy(&output.stderr)
        );
        library
    })
}

/// The compiler's tokens of `path`'s contents, as macro input.
fn compiler_tokens(path: &Path) -> String {
    let source = fs::read_to_string(path).expect("source file");
    let name = path.file_stem().unwrap().to_string_lossy();
    let wrapper = scratch().join(format!("dump_{name}.rs"));
    fs::write(&wrapper, format!("token_dump::dump! {{\n{source}\n}}\n")).unwrap();
    let output = Command::new(rustc())
        .args(["--edition", "2021", "--crate-type", "lib", "-A", "warnings"])
        .args(["--emit", "metadata", "--extern"])
        .arg(format!("token_dump={}", token_dump().display()))
        .arg(&wrapper)
        .arg("-o")
        .arg(scratch().join(format!("dump_{name}.rmeta")))
        .output()
        .expect("rustc");
    assert!(
        output.status.success(),
        "compiling {}: {}",
        wrapper.display(),
        String::from_utf8_lossy(&output.stderr)
    );
    String::from_utf8_lossy(&output.stderr).into_owned()
}

fn assert_same_tokens(path: &Path, expected: &str, actual: &str) {
    let mut lines = expected.lines().zip(actual.lines()).enumerate();
    if let Some((n, (e, a))) = lines.find(|(_, (e, a))| e != a) {
        panic!(
            "{}: token {} differs\n  compiler: {e}\n  lexer:    {a}",
            path.display(),
            n + 1
        );
    }
    assert_eq!(
        expected.lines().count(),
        actual.lines().count(),
        "{}: token count differs",
        path.display()
    );
}

/// The crate directories of tools/corpus-crates.txt that are installed.
fn installed_corpus() -> Vec<PathBuf> {
    let list = fs::read_to_string(root().join("tools/corpus-crates.txt")).unwrap();
    let crates: Vec<&str> = list
        .lines()
        .filter(|line| !line.starts_with('#'))
        .filter_map(|line| line.split_whitespace().nth(1))
        .collect();
    let mut dirs: Vec<PathBuf> = fs::read_dir(REGISTRY)
        .into_iter()
        .flatten()
        .flatten()
        .map(|entry| entry.path())
        .filter(|dir| {
            let name = dir.file_name().unwrap().to_string_lossy().into_owned();
            crates.iter().any(|c| {
                name.strip_prefix(c)
                    .and_then(|rest| rest.strip_prefix('-'))
                    .is_some_and(|version| version.starts_with(|v: char| v.is_ascii_digit()))
            })
        })
        .collect();
    dirs.sort();
    dirs
}

fn summary(report: &str) -> &str {
    report
        .lines()
        .rev()
        .find(|line| line.starts_with("files "))
        .unwrap_or_else(|| panic!("no summary in:\n{report}"))
}

#[test]
fn lexer_makes_the_tokens_the_compiler_hands_a_macro() {
    let mut files = vec![
        root().join("tests/fixtures/corpus/lexing.rs"),
        root().join("tests/fixtures/corpus/modern/syntax.rs"),
    ];
    // A few real files too, when the corpus is there.
    for dir in installed_corpus().iter().take(6) {
        files.push(dir.join("src/lib.rs"));
    }
    for file in files.iter().filter(|f| f.is_file()) {
        assert_same_tokens(file, &compiler_tokens(file), &lex(file));
    }
}

#[test]
fn byte_order_mark_shebang_and_crlf_change_no_token() {
    let body = "fn vq_f() -> u8 {\n    let s = \"x\ny\"; // c\n    1\n}\n";
    let plain = format!("\n{body}");
    let cases = [
        ("shebang", format!("#!/usr/bin/env vq-run\n{body}")),
        ("bom", format!("\u{feff}\n{body}")),
        ("bom_shebang", format!("\u{feff}#!/bin/vq\n{body}")),
        ("crlf", format!("\r\n{}", body.replace('\n', "\r\n"))),
    ];
    let dir = scratch();
    let plain_path = dir.join("plain.rs");
    fs::write(&plain_path, &plain).unwrap();
    let expected = lex(&plain_path);
    for (name, source) in cases {
        let path = dir.join(format!("{name}.rs"));
        fs::write(&path, source).unwrap();
        assert_eq!(lex(&path), expected, "{name}");
    }

    // `#!` followed by `[`, whatever lies between, is an inner attribute.
    for (name, source) in [
        ("inner", "#![allow(unused)]\n"),
        ("inner_spaced", "#! /* c */ [allow(unused)]\n"),
    ] {
        let path = dir.join(format!("{name}.rs"));
        fs::write(&path, source).unwrap();
        assert!(lex(&path).starts_with("punct # "), "{name}");
    }
}

#[test]
fn function_mode_expands_or_refuses_with_the_place() {
    let cases = [
        ("fn vq_f() {}", "EXPANDED"),
        ("/// doc\n#[inline]\npub fn vq_f() -> u8 { 1 }", "EXPANDED"),
        (
            "fn vq_f() {}\nfn vq_g() {}",
            "REFUSED unexpected token 2:1-2:3",
        ),
        ("fn vq_f();", "REFUSED expected curly braces 1:10-1:11"),
        (
            "",
            "REFUSED unexpected end of input, expected `fn` call-site-call-site",
        ),
    ];
    let path = scratch().join("function.rs");
    for (source, expected) in cases {
        fs::write(&path, source).unwrap();
        let output = run_vq_check([Path::new("function"), &path]);
        assert_eq!(stdout(&output).trim_end(), expected, "{source:?}");
    }
}

#[test]
fn corpus_scan_finds_each_function_with_a_body_and_its_end() {
    let dir = root().join("tests/fixtures/corpus/scan");
    let output = run_vq_check([Path::new("corpus"), &dir]);
    let report = stdout(&output);
    assert_eq!(
        summary(&report),
        "files 1, unlexed 0, functions 13, expanded 13, refused 0, mismatches 0, core failures 0",
        "{report}"
    );
    assert!(output.status.success());
}

#[test]
fn corpus_scan_lists_refusals_and_files_that_do_not_lex() {
    let dir = root().join("tests/fixtures/corpus/refused");
    let output = run_vq_check([Path::new("corpus"), &dir]);
    let report = stdout(&output);
    assert_eq!(
        summary(&report),
        "files 2, unlexed 1, functions 2, expanded 1, refused 1, mismatches 0, core failures 0",
        "{report}"
    );
    let broken = format!("{}:4:9: ", dir.join("broken.rs").display());
    let unlexed = format!("{}:2:13: ", dir.join("unlexed.rs").display());
    assert!(
        report.lines().any(|l| l.trim_start().starts_with(&broken)),
        "{report}"
    );
    assert!(
        report.lines().any(|l| l.trim_start().starts_with(&unlexed)),
        "{report}"
    );
    assert!(!output.status.success());
}

/// Every function of the real-world crates, and of a file in syntax newer
/// than theirs, expands to itself plus its documentation.
#[test]
fn every_function_of_the_real_world_corpus_expands() {
    let dirs = installed_corpus();
    assert!(
        !dirs.is_empty(),
        "no corpus crates in {REGISTRY}: run tools/install-corpus.sh (as root)"
    );
    let modern = root().join("tests/fixtures/corpus/modern");
    let output = run_vq_check([PathBuf::from("corpus"), modern].into_iter().chain(dirs));
    let report = stdout(&output);
    println!("{report}");
    let summary = summary(&report);
    assert!(summary.contains(", unlexed 0,"), "{summary}");
    assert!(
        summary.contains(", refused 0, mismatches 0, core failures 0"),
        "{summary}"
    );
    assert!(output.status.success());
}
