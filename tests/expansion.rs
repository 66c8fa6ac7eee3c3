//! The attribute end to end: fixture crates compiled by the real compiler.

mod support;

#[test]
fn harness_smoke() {
    let compiled = support::compile(
        "#[velquor_macros::corresponds(vq_digest_init)]\npub fn digest_init() {}\n",
        "2021",
    );
    assert!(compiled.success, "{:?}\n{}", compiled.diagnostics, compiled.stderr);
    let refused = support::compile(
        "#[velquor_macros::corresponds(1)]\npub fn digest_init() {}\n",
        "2021",
    );
    assert!(!refused.success);
    eprintln!("{:?}", refused.errors());
}
