//! Shared by the integration tests: builds the macro library and the test
//! probe once, then compiles fixture crates against them with the real
//! compiler and reads its JSON diagnostics.
#![allow(dead_code, unused_imports)]

pub mod annotated;
pub mod json;

use std::path::{Path, PathBuf};
use std::process::Command;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::OnceLock;

pub use annotated::{annotated, assert_refusals, Annotated, Expected};
pub use json::Json;

/// The words an argument may not be, in every edition.
pub const REFUSED_WORDS: &[&str] = &[
    "_", "abstract", "as", "async", "await", "become", "box", "break", "const", "continue",
    "crate", "do", "dyn", "else", "enum", "extern", "false", "final", "fn", "for", "if", "impl",
    "in", "let", "loop", "macro", "match", "mod", "move", "mut", "override", "priv", "pub", "ref",
    "return", "Self", "self", "static", "struct", "super", "trait", "true", "try", "type",
    "typeof", "unsafe", "unsized", "use", "virtual", "where", "while", "yield",
];

/// The built procedural-macro libraries and the directory holding them.
pub struct Build {
    pub macros: PathBuf,
    pub probe: PathBuf,
    pub deps: PathBuf,
}

/// Builds `velquor_macros` and `velquor_probe` once per test process, in a
/// target directory of their own so that this never waits on the lock of the
/// cargo that runs the tests.
pub fn build() -> &'static Build {
    static BUILD: OnceLock<Build> = OnceLock::new();
    BUILD.get_or_init(build_libraries)
}

fn build_libraries() -> Build {
    let target_dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join("macro-build");
    let cargo = std::env::var_os("CARGO").unwrap_or_else(|| "cargo".into());
    let output = Command::new(cargo)
        .current_dir(env!("CARGO_MANIFEST_DIR"))
        .args(["build", "--offline", "--message-format=json"])
        .args(["-p", "velquor_macros", "-p", "velquor_probe"])
        .arg("--target-dir")
        .arg(&target_dir)
        .output()
        .expect("cannot run cargo");
    let stdout = String::from_utf8_lossy(&output.stdout);
    assert!(
        output.status.success(),
        "building the macro libraries failed:\n{}\n{stdout}",
        String::from_utf8_lossy(&output.stderr)
    );
    let macros = artifact(&stdout, "velquor_macros");
    let probe = artifact(&stdout, "velquor_probe");
    let deps = macros.parent().unwrap().to_path_buf();
    Build {
        macros,
        probe,
        deps,
    }
}

/// The dynamic library that cargo's compiler-artifact message reports for
/// the library target `name`.
fn artifact(messages: &str, name: &str) -> PathBuf {
    messages
        .lines()
        .filter_map(|line| Json::parse(line).ok())
        .filter(|message| message.get("reason").as_str() == Some("compiler-artifact"))
        .filter(|message| message.get("target").get("name").as_str() == Some(name))
        .flat_map(|message| message.get("filenames").as_array().to_vec())
        .filter_map(|file| file.as_str().map(PathBuf::from))
        .find(|file| {
            let extension = file.extension().and_then(|e| e.to_str());
            matches!(extension, Some("so" | "dylib" | "dll"))
        })
        .unwrap_or_else(|| panic!("cargo reported no library for {name}"))
}

/// One diagnostic of the compiler, placed at its primary span (line and
/// column 1-based, columns in characters, the end exclusive). `file` is
/// `lib.rs` for the fixture's own source.
#[derive(Debug, Clone)]
pub struct Diagnostic {
    pub level: String,
    pub message: String,
    pub file: String,
    pub line_start: usize,
    pub column_start: usize,
    pub line_end: usize,
    pub column_end: usize,
    /// The messages of its notes and helps, such as a macro's panic message.
    pub notes: Vec<String>,
    /// The compiler's rendering, for failure output.
    pub rendered: String,
}

impl Diagnostic {
    fn from_json(message: &Json) -> Diagnostic {
        let spans = message.get("spans").as_array();
        let primary = spans
            .iter()
            .find(|span| span.get("is_primary").as_bool() == Some(true))
            .unwrap_or(&json::NULL);
        let number = |key| primary.get(key).as_usize().unwrap_or(0);
        Diagnostic {
            level: message.get("level").as_str().unwrap_or("").to_string(),
            message: message.get("message").as_str().unwrap_or("").to_string(),
            file: primary.get("file_name").as_str().unwrap_or("").to_string(),
            line_start: number("line_start"),
            column_start: number("column_start"),
            line_end: number("line_end"),
            column_end: number("column_end"),
            notes: message
                .get("children")
                .as_array()
                .iter()
                .filter_map(|child| child.get("message").as_str().map(str::to_string))
                .collect(),
            rendered: message.get("rendered").as_str().unwrap_or("").to_string(),
        }
    }

    /// `line:column-line:column`, the form the case tables use.
    pub fn place(&self) -> String {
        format!(
            "{}:{}-{}:{}",
            self.line_start, self.column_start, self.line_end, self.column_end
        )
    }
}

/// What the compiler made of one fixture crate.
pub struct Compiled {
    pub success: bool,
    pub diagnostics: Vec<Diagnostic>,
    /// The compiler's standard error minus its JSON lines: what the probe
    /// printed, and anything the compiler said outside JSON.
    pub stderr: String,
}

impl Compiled {
    pub fn errors(&self) -> Vec<&Diagnostic> {
        self.diagnostics
            .iter()
            .filter(|d| d.level == "error")
            .collect()
    }

    /// Lines the probe printed, without their `PROBE ` prefix.
    pub fn probe_reports(&self) -> Vec<Json> {
        self.stderr
            .lines()
            .filter_map(|line| line.strip_prefix("PROBE "))
            .map(|report| Json::parse(report).expect("probe report is not JSON"))
            .collect()
    }
}

/// Compiles `source` as the root of a library crate.
pub fn compile(source: &str, edition: &str) -> Compiled {
    compile_with(source, edition, &[], &[])
}

pub fn compile_with(
    source: &str,
    edition: &str,
    extra_args: &[&str],
    envs: &[(&str, &str)],
) -> Compiled {
    let dir = FixtureDir::new(source);
    let output = rustc_command(edition)
        .args(["--error-format=json", "--emit=metadata"])
        .arg("--out-dir")
        .arg(&dir.0)
        .args(extra_args)
        .arg("lib.rs")
        .current_dir(&dir.0)
        .envs(envs.iter().copied())
        .output()
        .expect("cannot run rustc");
    let stderr = String::from_utf8_lossy(&output.stderr);
    let mut diagnostics = Vec::new();
    let mut other_lines = String::new();
    for line in stderr.lines() {
        match Json::parse(line) {
            Ok(message) if !message.get("message").is_null() => {
                let diagnostic = Diagnostic::from_json(&message);
                if !diagnostic.message.starts_with("aborting due to") {
                    diagnostics.push(diagnostic);
                }
            }
            _ => {
                other_lines.push_str(line);
                other_lines.push('\n');
            }
        }
    }
    Compiled {
        success: output.status.success(),
        diagnostics,
        stderr: other_lines,
    }
}

/// What rustdoc made of one fixture crate; `out` holds the generated site.
pub struct Documented {
    pub success: bool,
    pub stderr: String,
    pub out: PathBuf,
    _dir: FixtureDir,
}

/// Documents `source` as the root of a library crate named `crate_name`.
pub fn document(source: &str, edition: &str, crate_name: &str) -> Documented {
    let dir = FixtureDir::new(source);
    let out = dir.0.join("doc");
    let build = build();
    let output = Command::new(tool("RUSTDOC", "rustdoc"))
        .args(["--crate-type", "lib", "--edition", edition])
        .args(["--crate-name", crate_name])
        .args(extern_args(build))
        .arg("-o")
        .arg(&out)
        .arg(dir.0.join("lib.rs"))
        .output()
        .expect("cannot run rustdoc");
    Documented {
        success: output.status.success(),
        stderr: String::from_utf8_lossy(&output.stderr).into_owned(),
        out,
        _dir: dir,
    }
}

fn rustc_command(edition: &str) -> Command {
    let build = build();
    let mut command = Command::new(tool("RUSTC", "rustc"));
    command
        .args(["--crate-type", "lib", "--edition", edition])
        .args(["--crate-name", "fixture"])
        .args(extern_args(build));
    command
}

fn extern_args(build: &Build) -> Vec<String> {
    vec![
        "--extern".into(),
        format!("velquor_macros={}", build.macros.display()),
        "--extern".into(),
        format!("velquor_probe={}", build.probe.display()),
        "-L".into(),
        format!("dependency={}", build.deps.display()),
    ]
}

/// The same compiler cargo used for the libraries: they load into no other.
fn tool(variable: &str, default: &str) -> std::ffi::OsString {
    std::env::var_os(variable).unwrap_or_else(|| default.into())
}

/// A fresh directory holding `lib.rs`, removed when dropped.
struct FixtureDir(PathBuf);

impl FixtureDir {
    fn new(source: &str) -> FixtureDir {
        static NEXT: AtomicUsize = AtomicUsize::new(0);
        let number = NEXT.fetch_add(1, Ordering::Relaxed);
        let name = format!("fixture-{}-{number}", std::process::id());
        let dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join(name);
        let _ = std::fs::remove_dir_all(&dir);
        std::fs::create_dir_all(&dir).expect("cannot create the fixture directory");
        std::fs::write(dir.join("lib.rs"), source).expect("cannot write the fixture");
        FixtureDir(dir)
    }
}

impl Drop for FixtureDir {
    fn drop(&mut self) {
        if std::env::var_os("VQ_KEEP_FIXTURES").is_none() {
            let _ = std::fs::remove_dir_all(&self.0);
        }
    }
}

/// The text of `tests/fixtures/<path>`.
pub fn fixture(path: &str) -> String {
    let file = Path::new(env!("CARGO_MANIFEST_DIR"))
        .join("tests/fixtures")
        .join(path);
    std::fs::read_to_string(&file).unwrap_or_else(|e| panic!("{}: {e}", file.display()))
}
