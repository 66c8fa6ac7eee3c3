//! The built macro library from outside: as the dynamic loader, the
//! compiler and the IDE's macro server see it.

mod support;

#[path = "library/elf.rs"]
mod elf;
#[path = "library/flat_tree.rs"]
mod flat_tree;
#[path = "library/loader.rs"]
mod loader;
#[path = "library/render.rs"]
mod render;
#[path = "library/trace.rs"]
mod trace;

use std::collections::BTreeSet;
use std::fmt::Write as _;
use std::path::Path;
use std::process::Command;

fn library() -> &'static Path {
    &support::build().macros
}

fn file_name(path: &Path) -> String {
    path.file_name().unwrap().to_string_lossy().into_owned()
}

/// The crate id that ends the names of both exports.
fn crate_id() -> String {
    let id = elf::nm(library(), "--defined-only")
        .iter()
        .find_map(|symbol| {
            symbol
                .name
                .strip_prefix("__rustc_proc_macro_decls_")?
                .strip_suffix("__")
                .map(str::to_string)
        })
        .expect("no exported declaration table");
    let lowercase_hex = |c: char| c.is_ascii_digit() || ('a'..='f').contains(&c);
    assert!(
        id.len() == 16 && id.chars().all(lowercase_hex),
        "crate id {id:?} is not 16 lowercase hex digits"
    );
    id
}

fn table_name() -> String {
    format!("__rustc_proc_macro_decls_{}__", crate_id())
}

fn metadata_name() -> String {
    format!("rust_metadata_velquor_macros_{}", crate_id())
}

fn rustc() -> std::ffi::OsString {
    std::env::var_os("RUSTC").unwrap_or_else(|| "rustc".into())
}

/// The declaration table as the compiler reads it after loading the
/// library: nothing of the library runs, and nothing in it is called.
struct Table {
    /// Where the table's symbol landed, and its value in the file.
    address: usize,
    file_value: u64,
    entries: u64,
    count: u64,
    entry: [u64; 7],
}

impl Table {
    fn load() -> Table {
        let symbols = elf::dynamic_symbols(library());
        let symbol = symbols
            .iter()
            .find(|symbol| symbol.name == table_name())
            .expect("the table in the dynamic symbol table");
        assert_eq!(
            (symbol.size, symbol.kind.as_str(), symbol.binding.as_str()),
            (16, "OBJECT", "GLOBAL"),
            "the table is a global 16-byte object"
        );
        assert_eq!(symbol.visibility, "DEFAULT");
        let loaded = loader::Loaded::open(library());
        let address = loaded.symbol(&table_name());
        let [entries, count] = unsafe { loader::words::<2>(address) };
        assert_eq!(count, 1, "one declaration entry");
        assert_eq!(entries % 8, 0, "the entry is 8-byte aligned");
        let entry = unsafe { loader::words::<7>(entries as usize) };
        Table {
            address,
            file_value: symbol.value,
            entries,
            count,
            entry,
        }
    }

    /// An address in the loaded library as an address in the file.
    fn in_file(&self, address: u64) -> u64 {
        address - (self.address as u64 - self.file_value)
    }
}

#[test]
fn the_declaration_table_declares_one_attribute_macro() {
    let table = Table::load();
    let [tag, name, name_len, counters, function, reserved @ ..] = table.entry;
    assert_eq!(table.count, 1);
    assert_eq!(tag, 1, "variant tag: an attribute macro");
    assert_eq!(name_len, 11);
    let name = unsafe { loader::bytes(name as usize, name_len as usize) };
    assert_eq!(name, b"corresponds");
    assert_eq!(counters % 4, 0, "the counter pair is 4-byte aligned");
    // Nothing has called the library yet: the compiler's counters are as
    // the loader left them.
    assert_eq!(unsafe { loader::counter_pair(counters as usize) }, [1, 1]);
    assert_ne!(function, 0, "an entry function");
    assert_eq!(reserved, [0, 0], "the last two words are 0");
}

#[test]
fn the_table_is_read_only_after_relocation_and_the_counters_writable() {
    let table = Table::load();
    let sections = elf::sections(library());
    let relro: Vec<elf::Segment> = elf::segments(library())
        .into_iter()
        .filter(|segment| segment.kind == "GNU_RELRO")
        .collect();
    let in_relro = |address: u64| {
        relro.iter().any(|segment| {
            (segment.address..segment.address + segment.memory_size).contains(&address)
        })
    };
    let section_of = |address: u64| -> &str {
        let address = table.in_file(address);
        sections
            .iter()
            .find(|section| section.holds_address(address))
            .map_or("<none>", |section| section.name.as_str())
    };
    let [_, name, _, counters, function, ..] = table.entry;
    let library_path = library().canonicalize().unwrap();
    // What lies where: (what, address, section, protection once loaded).
    let places = [
        ("the table", table.address as u64, ".data.rel.ro", "r--p"),
        ("the entry", table.entries, ".data.rel.ro", "r--p"),
        ("the name", name, ".rodata", "r--p"),
        ("the counter pair", counters, ".data", "rw-p"),
        ("the entry function", function, ".text", "r-xp"),
    ];
    for (what, address, section, protection) in places {
        assert_eq!(section_of(address), section, "section of {what}");
        let mapping = loader::mapping_of(address as usize);
        assert_eq!(
            mapping.permissions, protection,
            "protection of {what}: {mapping:?}"
        );
        assert_eq!(
            Path::new(&mapping.path).canonicalize().ok(),
            Some(library_path.clone()),
            "{what} lies in the library's own mapping"
        );
    }
    for (what, address) in [
        ("the table", table.address as u64),
        ("the entry", table.entries),
    ] {
        assert!(
            in_relro(table.in_file(address)),
            "{what} is relocated, then made read-only"
        );
    }
    assert!(
        !in_relro(table.in_file(counters)),
        "the counter pair stays writable"
    );
}

#[test]
fn the_library_exports_the_table_and_the_metadata_only() {
    let exported: BTreeSet<String> = elf::nm(library(), "--defined-only")
        .into_iter()
        .map(|symbol| symbol.name)
        .collect();
    assert_eq!(exported, BTreeSet::from([table_name(), metadata_name()]));
}

#[test]
fn the_metadata_covers_an_unloaded_section_that_names_compiler_target_crate_and_macro() {
    let sections = elf::sections(library());
    let rustc_section = elf::section(&sections, ".rustc");
    let symbols = elf::dynamic_symbols(library());
    let metadata = symbols
        .iter()
        .find(|symbol| symbol.name == metadata_name())
        .expect("the metadata symbol");
    assert_eq!(
        metadata.section,
        rustc_section.index.to_string(),
        "symbol in .rustc"
    );
    assert_eq!(
        (metadata.value, metadata.size),
        (rustc_section.address, rustc_section.size)
    );

    assert!(
        !rustc_section.flags.contains('A'),
        ".rustc is not loaded: {}",
        rustc_section.flags
    );
    let section_bytes = rustc_section.offset..rustc_section.offset + rustc_section.size;
    for segment in elf::segments(library()).iter().filter(|s| s.kind == "LOAD") {
        let loaded = segment.offset..segment.offset + segment.file_size;
        assert!(
            section_bytes.end <= loaded.start || loaded.end <= section_bytes.start,
            "a LOAD segment at {:#x} holds .rustc",
            segment.offset
        );
    }

    let bytes = elf::section_bytes(library(), rustc_section);
    assert!(
        bytes.starts_with(b"rust"),
        "uncompressed metadata starts with its magic"
    );
    let version = Command::new(rustc())
        .arg("-vV")
        .output()
        .expect("rustc -vV");
    let version = String::from_utf8(version.stdout).unwrap();
    let version_line = version.lines().next().unwrap();
    for text in [
        version_line,
        "x86_64-unknown-linux-gnu",
        "velquor_macros",
        "corresponds",
    ] {
        assert!(
            bytes
                .windows(text.len())
                .any(|window| window == text.as_bytes()),
            ".rustc does not hold {text:?}"
        );
    }
}

/// The libraries of glibc and of the unwinder: what every system the
/// compiler runs on has. The C++ runtime is linked in, so libstdc++ is none
/// of them.
const SYSTEM_LIBRARIES: &[&str] = &[
    "libc.so.6",
    "libm.so.6",
    "libdl.so.2",
    "libpthread.so.0",
    "librt.so.1",
    "ld-linux-x86-64.so.2",
    "libgcc_s.so.1",
];

/// Weak, unversioned references the C toolchain's start files make; they may
/// stay unresolved.
const OPTIONAL_HOOKS: &[&str] = &[
    "__gmon_start__",
    "_ITM_deregisterTMCloneTable",
    "_ITM_registerTMCloneTable",
];

/// No newer than what the Rust standard library itself asks of the glibc it
/// links against here (2.34 merged libpthread into libc).
const NEWEST_GLIBC: (u32, u32) = (2, 34);

fn glibc_version(version: &str) -> Option<(u32, u32)> {
    let (major, minor) = version.strip_prefix("GLIBC_")?.split_once('.')?;
    let minor = minor.split('.').next()?;
    Some((major.parse().ok()?, minor.parse().ok()?))
}

#[test]
fn the_runtime_needs_only_glibc_and_the_unwinder() {
    let needed = elf::needed(library());
    for entry in &needed {
        assert!(SYSTEM_LIBRARIES.contains(&entry.as_str()), "NEEDED {entry}");
    }
    assert!(
        needed.iter().any(|entry| entry == "libc.so.6"),
        "{needed:?}"
    );

    let mut wrong = Vec::new();
    for symbol in elf::nm(library(), "--undefined-only") {
        let fine = match symbol.version() {
            Some(version) if version.starts_with("GCC_") => true,
            Some(version) => glibc_version(version).is_some_and(|v| v <= NEWEST_GLIBC),
            None => symbol.kind == 'w' && OPTIONAL_HOOKS.contains(&symbol.bare_name()),
        };
        let cxx = symbol.bare_name().starts_with("_Z")
            || symbol
                .version()
                .is_some_and(|v| v.starts_with("GLIBCXX") || v.starts_with("CXXABI"));
        if !fine || cxx {
            wrong.push(symbol.name);
        }
    }
    assert!(
        wrong.is_empty(),
        "undefined symbols no plain glibc system provides: {wrong:?}"
    );
}

// ---------------------------------------------------------------------------
// Many calls

/// `count` annotated functions; function `i` binds `vq_{prefix}_{i}`. Every
/// `probe_every`-th and the last carry the probe after the attribute.
fn many_uses(prefix: &str, count: usize, probe_every: usize) -> String {
    let mut source = String::from("#![allow(dead_code)]\nuse velquor_macros::corresponds;\n\n");
    for i in 0..count {
        writeln!(source, "#[corresponds(vq_{prefix}_{i})]").unwrap();
        if probed(i, count, probe_every) {
            writeln!(source, "#[velquor_probe::probe({i})]").unwrap();
        }
        writeln!(
            source,
            "pub fn {prefix}_{i}(value: u32) -> u32 {{ value + {i} }}"
        )
        .unwrap();
    }
    source
}

fn probed(i: usize, count: usize, probe_every: usize) -> bool {
    i.is_multiple_of(probe_every) || i + 1 == count
}

/// Checks a compile of `many_uses`: clean, and every probed function laid
/// out with its own NAME and its own body.
fn check_many_uses(compiled: &support::Compiled, prefix: &str, count: usize, probe_every: usize) {
    assert!(
        compiled.success,
        "{:?}\n{}",
        compiled.diagnostics, compiled.stderr
    );
    assert!(
        compiled.diagnostics.is_empty(),
        "{:?}",
        compiled.diagnostics
    );
    let mut seen = BTreeSet::new();
    for report in compiled.probe_reports() {
        let label = report.get("label").as_str().unwrap().to_string();
        let i: usize = label.parse().unwrap();
        let expected = format!(
            "{} pub fn {prefix}_{i} ( value : u32 ) -> u32 {{ value + {i} }}",
            render::documentation(&format!("vq_{prefix}_{i}"))
        );
        assert_eq!(
            render::probe_trees(report.get("trees").as_array()),
            expected,
            "use {i}"
        );
        assert!(seen.insert(i), "use {i} expanded twice");
    }
    let expected: BTreeSet<usize> = (0..count)
        .filter(|&i| probed(i, count, probe_every))
        .collect();
    assert_eq!(seen, expected, "probed uses");
}

#[test]
fn thousands_of_uses_in_one_crate() {
    let (count, probe_every) = (3000, 5);
    let compiled = support::compile(&many_uses("bulk", count, probe_every), "2021");
    check_many_uses(&compiled, "bulk", count, probe_every);
}

#[test]
fn crates_compiled_in_parallel_against_the_same_library() {
    let (crates, count, probe_every) = (8, 300, 13);
    std::thread::scope(|scope| {
        let compiles: Vec<_> = (0..crates)
            .map(|c| {
                scope.spawn(move || {
                    let prefix = format!("crate{c}");
                    let compiled =
                        support::compile(&many_uses(&prefix, count, probe_every), "2021");
                    (prefix, compiled)
                })
            })
            .collect();
        for compile in compiles {
            let (prefix, compiled) = compile.join().expect("a compiling thread panicked");
            check_many_uses(&compiled, &prefix, count, probe_every);
        }
    });
}

fn has_undelimited_group(trees: &[support::Json]) -> bool {
    trees.iter().any(|tree| {
        tree.get("delimiter").as_str() == Some("none")
            || has_undelimited_group(tree.get("children").as_array())
    })
}

#[test]
fn uses_written_by_macro_rules_get_their_own_documentation() {
    let compiled = support::compile(&support::fixture("library/generated.rs"), "2021");
    assert!(
        compiled.success,
        "{:?}\n{}",
        compiled.diagnostics, compiled.stderr
    );
    assert!(
        compiled.diagnostics.is_empty(),
        "{:?}",
        compiled.diagnostics
    );
    // Fragments inside the groups that the expansion makes anew around their
    // input's whole contents (attribute brackets, parameter lists) reach the
    // next attribute as the compiler's own undelimited groups, ⟦ ⟧.
    let expected = [
        ("vq_digest_init", "", "pub fn digest_init ( size : ⟦ u32 ⟧ , seed : ⟦ u64 ⟧ ) -> u64 { size as u64 + seed }"),
        (
            "vq_ctx_free",
            "# [ ⟦ inline ⟧ ] # [ ⟦ must_use ⟧ ] ",
            "pub ( crate ) fn ctx_free ( ctx : ⟦ Vec < u8 > ⟧ ) -> Option < Vec < u8 >> { Some ( ctx ) }",
        ),
        ("vq_ctx_reset", "", "fn ctx_reset ( ) -> ( ) { }"),
        ("vq_ctx_new", "", "pub fn ctx_new ( capacity : ⟦ usize ⟧ ) -> Vec < u8 > { Vec :: with_capacity ( capacity ) }"),
        ("vq_digest_update", "", "pub fn digest_update ( data : ⟦ & [ u8 ] ⟧ ) -> usize { data . len ( ) }"),
        (
            "vq_digest_final",
            "",
            "pub ( in crate ) fn digest_final ( total : ⟦ usize ⟧ , extra : ⟦ usize ⟧ ) -> usize { total * 2 + extra }",
        ),
        ("vq_digest_size", "", "fn digest_size ( ) -> usize { 32 }"),
    ];
    let reports = compiled.probe_reports();
    let (inputs, outputs): (Vec<_>, Vec<_>) = reports
        .iter()
        .partition(|report| report.get("label").as_str() == Some("input"));

    assert_eq!(inputs.len(), expected.len(), "one input report per use");
    for input in &inputs {
        let trees = input.get("trees").as_array();
        assert!(
            has_undelimited_group(trees),
            "handed over without undelimited groups: {}",
            render::probe_trees(trees)
        );
    }
    let by_path = inputs
        .iter()
        .map(|input| render::probe_trees(input.get("trees").as_array()))
        .find(|text| text.contains("vq_ctx_new"))
        .unwrap();
    assert!(
        by_path.contains("corresponds ( ⟦ vq_ctx_new ⟧ )"),
        "{by_path}"
    );

    let mut outputs: Vec<(String, String)> = outputs
        .iter()
        .map(|report| {
            let label = report.get("label").as_str().unwrap().to_string();
            (label, render::probe_trees(report.get("trees").as_array()))
        })
        .collect();
    outputs.sort();
    let mut expected: Vec<(String, String)> = expected
        .iter()
        .map(|(name, attributes, function)| {
            let documentation = render::documentation(name);
            (
                name.to_string(),
                format!("{attributes}{documentation} {function}"),
            )
        })
        .collect();
    expected.sort();
    assert_eq!(outputs, expected);
}

// ---------------------------------------------------------------------------
// Failure handling

/// Token sequences the compiler never hands an attribute, through the probe's
/// direct call of the same adapter and core: the second column tells whether
/// the result compiles. Either way the library must answer, never panic.
const DIRECT_INPUTS: &[(&str, bool)] = &[
    ("[vq_ctx_free] fn f() {}", true),
    ("[r#fn] fn f() {}", true),
    ("[vq_ctx_free] unsafe extern \"C\" fn f() {}", true),
    ("[vq_ctx_free] fn r#f<>() where {}", true),
    (
        "[vq_ctx_free] fn f() { ; ; ((((((((((()))))))))));; }",
        true,
    ),
    ("[]", false),
    ("[] fn f() {}", false),
    ("[vq_ctx_free]", false),
    ("[vq_ctx_free] fn", false),
    ("[vq_ctx_free] fn f", false),
    ("[vq_ctx_free] fn f()", false),
    ("[vq_ctx_free] fn f() -> {}", false),
    ("[vq_ctx_free] fn f(,) {}", false),
    ("[vq_ctx_free] fn f(: u8) {}", false),
    ("[vq_ctx_free] fn f() -> u8 -> u8 {}", false),
    ("[vq_ctx_free] fn f() { let = ; }", false),
    ("[vq_ctx_free] fn f() { 'a }", false),
    ("[vq_ctx_free] pub(in) fn f() {}", false),
    ("[vq_ctx_free] #![inner] fn f() {}", false),
    ("[vq_ctx_free] # fn f() {}", false),
    ("[vq_ctx_free] fn f() {} fn g() {}", false),
    ("[vq_ctx_free] fn f() {} ;", false),
    ("[vq_ctx_free] 'a: loop {}", false),
    ("[vq_ctx_free, vq_ctx_new] fn f() {}", false),
    ("[\"vq_ctx_free\"] fn f() {}", false),
    ("[vq_ctx_free] fn f() { fn }", false),
    ("[vq_ctx_free] extern fn f() -> impl for<'a> {}", false),
];

/// A crate with one `direct!` call a line, from its second line on, each in
/// a module of its own.
fn direct_cases(inputs: &[&str]) -> String {
    let mut source = String::from("#![allow(dead_code)]\n");
    for (i, input) in inputs.iter().enumerate() {
        writeln!(
            source,
            "mod case_{i} {{ velquor_probe::direct!{{ {input} }} }}"
        )
        .unwrap();
    }
    source
}

#[test]
fn no_token_sequence_makes_the_library_panic() {
    let compiling: Vec<&str> = DIRECT_INPUTS
        .iter()
        .filter(|(_, ok)| *ok)
        .map(|(input, _)| *input)
        .collect();
    let compiled = support::compile(&direct_cases(&compiling), "2021");
    assert!(compiled.success, "{:?}", compiled.diagnostics);

    // One refused input a line, so that each error names its case.
    let failing: Vec<&str> = DIRECT_INPUTS
        .iter()
        .filter(|(_, ok)| !*ok)
        .map(|(input, _)| *input)
        .collect();
    let compiled = support::compile(&direct_cases(&failing), "2021");
    for (i, input) in failing.iter().enumerate() {
        let line = i + 2;
        let errors: Vec<&str> = compiled
            .errors()
            .into_iter()
            .filter(|error| error.file == "lib.rs" && error.line_start == line)
            .map(|error| error.message.as_str())
            .collect();
        assert!(!errors.is_empty(), "{input}: no error");
        assert!(
            errors.iter().all(|message| !message.contains("panicked")),
            "{input}: {errors:?}"
        );
    }
    assert!(!compiled.stderr.contains("panicked"), "{}", compiled.stderr);
}

// ---------------------------------------------------------------------------
// The IDE's macro server

/// The toolchain's macro server, driven as an editor drives it: one JSON
/// request a line on its input, one answer a line on its output.
struct MacroServer {
    child: std::process::Child,
    answers: std::io::Lines<std::io::BufReader<std::process::ChildStdout>>,
}

impl MacroServer {
    fn start() -> MacroServer {
        let sysroot = Command::new(rustc())
            .args(["--print", "sysroot"])
            .output()
            .expect("rustc --print sysroot");
        let sysroot = String::from_utf8(sysroot.stdout).unwrap();
        let server = Path::new(sysroot.trim()).join("libexec/rust-analyzer-proc-macro-srv");
        assert!(
            server.exists(),
            "{} is missing: the toolchain lacks its IDE macro server",
            server.display()
        );
        let mut child = Command::new(&server)
            .env("RUST_ANALYZER_INTERNALS_DO_NOT_USE", "this is unstable")
            .stdin(std::process::Stdio::piped())
            .stdout(std::process::Stdio::piped())
            .stderr(std::process::Stdio::null())
            .spawn()
            .unwrap_or_else(|e| panic!("cannot run {}: {e}", server.display()));
        let answers =
            std::io::BufRead::lines(std::io::BufReader::new(child.stdout.take().unwrap()));
        MacroServer { child, answers }
    }

    fn ask(&mut self, request: &str) -> support::Json {
        use std::io::Write;
        let input = self.child.stdin.as_mut().unwrap();
        writeln!(input, "{request}")
            .and_then(|_| input.flush())
            .expect("the server's input");
        let answer = self
            .answers
            .next()
            .expect("the server closed its output")
            .unwrap();
        support::Json::parse(&answer).unwrap_or_else(|e| panic!("{e}: {answer}"))
    }
}

impl Drop for MacroServer {
    fn drop(&mut self) {
        drop(self.child.stdin.take());
        let _ = self.child.wait();
    }
}

const CALL_SITE: u32 = 99;

/// `ExpandMacro` of the attribute `macro_name` of `lib` with `attribute` in
/// its parentheses, on `body`.
fn expand_request(
    lib: &Path,
    macro_name: &str,
    attribute: Vec<flat_tree::Tree>,
    body: Vec<flat_tree::Tree>,
) -> String {
    let lib = flat_tree::quote(lib.to_str().unwrap());
    format!(
        "{{\"ExpandMacro\":{{\"lib\":{lib},\"env\":[],\"current_dir\":null,\"macro_name\":\"{macro_name}\",\
         \"macro_body\":{},\"attributes\":{},\
         \"has_global_spans\":{{\"def_site\":97,\"call_site\":{CALL_SITE},\"mixed_site\":98}},\"span_data_table\":[]}}}}",
        flat_tree::encode(body, 0),
        flat_tree::encode(attribute, 40),
    )
}

/// `pub fn ctx_free(ctx: u32) -> u32 { ctx }`, its tokens spanned 1, 2, ...
fn server_function() -> Vec<flat_tree::Tree> {
    use flat_tree::{group, ident, punct, Tree};
    vec![
        ident("pub", 1),
        ident("fn", 2),
        ident("ctx_free", 3),
        group(
            1,
            vec![ident("ctx", 5), punct(':', 6), ident("u32", 7)],
            4,
            8,
        ),
        Tree::Punct('-', true, 9),
        punct('>', 10),
        ident("u32", 11),
        group(2, vec![ident("ctx", 13)], 12, 14),
    ]
}

fn expanded(answer: &support::Json) -> Vec<flat_tree::Tree> {
    let tree = answer.get("ExpandMacro").get("Ok");
    assert!(!tree.is_null(), "expansion failed: {answer:?}");
    flat_tree::decode(tree).unwrap()
}

#[test]
fn the_ide_macro_server_lists_and_expands_the_attribute() {
    let mut server = MacroServer::start();
    let version = server.ask("{\"ApiVersionCheck\":{}}");
    assert_eq!(
        version.get("ApiVersionCheck").as_usize(),
        Some(6),
        "the TREE form below is version 6's"
    );

    let list = format!(
        "{{\"ListMacros\":{{\"dylib_path\":{}}}}}",
        flat_tree::quote(library().to_str().unwrap())
    );
    let listed = server.ask(&list);
    let macros: Vec<String> = listed
        .get("ListMacros")
        .get("Ok")
        .as_array()
        .iter()
        .map(|pair| {
            pair.as_array()
                .iter()
                .filter_map(|part| part.as_str())
                .collect::<Vec<_>>()
                .join(" ")
        })
        .collect();
    assert_eq!(macros, ["corresponds Attr"], "{listed:?}");

    let function = server_function();
    let name = vec![flat_tree::ident("vq_ctx_free", 41)];
    let answer = server.ask(&expand_request(
        library(),
        "corresponds",
        name,
        function.clone(),
    ));
    let trees = expanded(&answer);
    assert_eq!(
        flat_tree::render(&trees),
        format!(
            "{} pub fn ctx_free ( ctx : u32 ) -> u32 {{ ctx }}",
            render::documentation("vq_ctx_free")
        )
    );
    // The function's tokens come back with their own spans after tokens
    // that all carry the call site. A group that the core lays out anew
    // carries one span of the original, which the server reports for both
    // its delimiters.
    let spans = flat_tree::leaf_spans(&trees);
    let own = flat_tree::leaf_spans(&function);
    let (made, kept) = spans.split_at(spans.len() - own.len());
    assert_eq!(kept, own);
    assert!(
        !made.is_empty() && made.iter().all(|&span| span == CALL_SITE),
        "{made:?}"
    );
    let groups = flat_tree::group_spans(&trees);
    let own_groups = flat_tree::group_spans(&function);
    let (made_groups, kept_groups) = groups.split_at(groups.len() - own_groups.len());
    assert!(
        made_groups
            .iter()
            .all(|&spans| spans == (CALL_SITE, CALL_SITE)),
        "{made_groups:?}"
    );
    for (kept, (open, close)) in kept_groups.iter().zip(own_groups) {
        assert!(
            [open, close].contains(&kept.0) && [open, close].contains(&kept.1),
            "group spans {kept:?} of ({open}, {close})"
        );
    }

    let literal = vec![flat_tree::Tree::Literal(3, "1".to_string(), 41)];
    let refused = server.ask(&expand_request(library(), "corresponds", literal, function));
    let trees = expanded(&refused);
    assert_eq!(
        flat_tree::render(&trees),
        ":: core :: compile_error ! { \"expected identifier\" }"
    );
}

// ---------------------------------------------------------------------------
// What an expansion does besides computing

/// A directory of this test's own under the cargo target's scratch space.
fn scratch_dir(name: &str) -> std::path::PathBuf {
    let dir = Path::new(env!("CARGO_TARGET_TMPDIR"))
        .join(format!("library-{name}-{}", std::process::id()));
    let _ = std::fs::remove_dir_all(&dir);
    std::fs::create_dir_all(&dir).unwrap();
    dir
}

/// The compiler, as the harness runs it, on `source` written into `dir`.
fn compile_command(dir: &Path, source: &str) -> Command {
    std::fs::write(dir.join("lib.rs"), source).unwrap();
    let build = support::build();
    let mut command = Command::new(rustc());
    command
        .args([
            "--crate-type",
            "lib",
            "--edition",
            "2021",
            "--crate-name",
            "fixture",
        ])
        .args(["--emit=metadata", "--out-dir"])
        .arg(dir)
        .arg("--extern")
        .arg(format!("velquor_macros={}", build.macros.display()))
        .arg("--extern")
        .arg(format!("velquor_probe={}", build.probe.display()))
        .arg("-L")
        .arg(format!("dependency={}", build.deps.display()))
        .arg("lib.rs")
        .current_dir(dir);
    command
}

/// Many uses, and one use the probe looks at: its report shows that the
/// compiler did call the library, and its printing is the trace's sample of
/// a system call made from inside a procedural-macro library.
fn traced_fixture() -> String {
    let mut source = many_uses("traced", 400, 400);
    source.push_str(
        "#[corresponds(vq_ctx_free)]\n#[velquor_probe::probe(last)]\npub fn ctx_free() {}\n",
    );
    source
}

fn assert_expanded(output: &std::process::Output) {
    let stderr = String::from_utf8_lossy(&output.stderr);
    assert!(output.status.success(), "{stderr}");
    assert!(
        stderr.contains("PROBE") && stderr.contains("vq_ctx_free"),
        "the library was not called:\n{stderr}"
    );
}

/// `strace -k` unwinds the stack of every traced call; a call with a frame
/// in the macro library was made while the library's code ran, whether in
/// an expansion or at load. Calls made by the loader to map the library
/// have none. The probe's write to standard error, a frame of another
/// procedural-macro library, shows that the stacks do reach into such
/// libraries.
#[test]
fn an_expansion_opens_no_file_and_starts_no_thread() {
    let dir = scratch_dir("strace");
    let command = compile_command(&dir, &traced_fixture());
    let classes = "%file,%process,%desc";
    let (output, calls) = trace::strace(command, classes, &dir.join("strace.log"));
    assert_expanded(&output);

    let probe = file_name(&support::build().probe);
    assert!(
        calls
            .iter()
            .any(|call| call.line.contains("write(2") && call.made_inside(&probe)),
        "no traced call shows a frame of {probe}: the stacks prove nothing"
    );
    let macros = file_name(library());
    let inside: Vec<String> = calls
        .iter()
        .filter(|call| call.made_inside(&macros))
        .map(|call| format!("{}\n  {}", call.line, call.frames.join("\n  ")))
        .collect();
    assert!(
        inside.is_empty(),
        "system calls made inside the library:\n{}",
        inside.join("\n")
    );
    let _ = std::fs::remove_dir_all(dir);
}

/// Environment reads are calls of libc, not system calls. The library
/// cannot read `environ` itself (it does not reference the symbol), so it
/// must call `getenv` or `secure_getenv`: undefined in it and bound through
/// the dynamic linker, where a preloaded definition comes first and logs the
/// object each call returns to. The compiler's own reads, from its driver
/// library, show that the logger sees calls from shared objects.
#[test]
fn an_expansion_reads_no_environment_variable() {
    let undefined = elf::nm(library(), "--undefined-only");
    let reaches_environ = undefined
        .iter()
        .any(|symbol| matches!(symbol.bare_name(), "environ" | "__environ" | "_environ"));
    assert!(
        !reaches_environ,
        "the library reads the environment block itself"
    );

    let dir = scratch_dir("getenv");
    let logger = trace::getenv_logger(&dir);
    let command = compile_command(&dir, &traced_fixture());
    let (output, reads) = trace::environment_reads(command, &logger, &dir.join("getenv.log"));
    assert_expanded(&output);
    assert!(
        reads
            .iter()
            .any(|read| read.object.contains("librustc_driver")),
        "the logger saw none of the compiler's own reads: {} reads",
        reads.len()
    );
    let macros = file_name(library());
    let inside: Vec<&str> = reads
        .iter()
        .filter(|read| read.object.contains(&macros))
        .map(|read| read.variable.as_str())
        .collect();
    assert!(
        inside.is_empty(),
        "variables read by the library: {inside:?}"
    );
    let _ = std::fs::remove_dir_all(dir);
}
