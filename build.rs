//! Compiles the C++ core into a static archive linked into the macro library.
//!
//! The core is always optimised: cargo builds a user's procedural macros at
//! opt-level 0, and the core runs inside every one of their builds.

use std::env;
use std::path::{Path, PathBuf};
use std::process::{Child, Command};

fn main() {
    let core_dir = find_core_dir();
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let cxx = env::var("CXX").unwrap_or_else(|_| "c++".to_string());
    let cxxflags = env::var("CXXFLAGS").unwrap_or_default();

    println!("cargo:rerun-if-env-changed=CXX");
    println!("cargo:rerun-if-env-changed=CXXFLAGS");
    println!("cargo:rerun-if-changed={}", core_dir.display());

    let mut sources = Vec::new();
    collect_sources(&core_dir, &mut sources);
    sources.sort();

    let objects: Vec<PathBuf> = sources
        .iter()
        .map(|source| {
            let name = source
                .strip_prefix(&core_dir)
                .unwrap()
                .to_string_lossy()
                .replace('/', "_");
            out_dir.join(name).with_extension("o")
        })
        .collect();

    let compiles: Vec<(Child, &PathBuf)> = sources
        .iter()
        .zip(&objects)
        .map(|(source, object)| {
            let child = Command::new(&cxx)
                .args(["-std=c++20", "-O2", "-fPIC", "-fvisibility=hidden"])
                .args(["-Wall", "-Wextra", "-c"])
                .args(cxxflags.split_whitespace())
                .arg(source)
                .arg("-o")
                .arg(object)
                .spawn()
                .unwrap_or_else(|e| panic!("cannot run the C++ compiler `{cxx}`: {e}"));
            (child, source)
        })
        .collect();
    for (mut child, source) in compiles {
        let status = child.wait().expect("C++ compiler");
        assert!(status.success(), "compiling {} failed", source.display());
    }

    let archive = out_dir.join("libvelquor_core.a");
    let _ = std::fs::remove_file(&archive);
    let status = Command::new("ar")
        .arg("crs")
        .arg(&archive)
        .args(&objects)
        .status()
        .expect("ar");
    assert!(status.success(), "ar failed");

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static=velquor_core");
    link_cxx_runtime_statically(&cxx);
}

/// The package's own `src/core`, or, for a test crate that shares this
/// script, the nearest one above it.
fn find_core_dir() -> PathBuf {
    let manifest = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    manifest
        .ancestors()
        .map(|dir| dir.join("src/core"))
        .find(|dir| dir.join("abi.h").is_file())
        .expect("src/core/abi.h above the package")
}

fn collect_sources(dir: &Path, out: &mut Vec<PathBuf>) {
    for entry in std::fs::read_dir(dir).expect("the C++ core") {
        let path = entry.expect("the C++ core").path();
        if path.is_dir() {
            collect_sources(&path, out);
        } else if path.extension().is_some_and(|e| e == "cpp") {
            out.push(path);
        }
    }
}

/// The C++ runtime goes into the library itself, so that it needs nothing
/// beyond what every glibc system and the Rust runtime already have; the
/// compiler's version script keeps all of it hidden.
fn link_cxx_runtime_statically(cxx: &str) {
    let output = Command::new(cxx)
        .arg("-print-file-name=libstdc++.a")
        .output()
        .expect("C++ compiler");
    let path = PathBuf::from(String::from_utf8_lossy(&output.stdout).trim());
    let dir = path
        .parent()
        .filter(|_| path.is_absolute() && path.exists())
        .unwrap_or_else(|| panic!("`{cxx}` knows no static libstdc++.a"));
    println!("cargo:rustc-link-search=native={}", dir.display());
    println!("cargo:rustc-link-lib=static=stdc++");
}
