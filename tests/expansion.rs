//! The attribute end to end: fixture crates compiled by the real compiler
//! against the built library.

mod support;

use std::collections::HashMap;
use std::path::Path;
use std::sync::OnceLock;
use support::{annotated, assert_refusals, compile, fixture, Json, REFUSED_WORDS};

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

#[test]
fn refused_words_are_the_same_in_every_edition() {
    let marked = word_fixture();
    for edition in ["2015", "2018", "2021", "2024"] {
        assert_refusals("words", &marked, edition);
    }
}

// Neither fixture has `extern crate core`: the error form's `::core` must
// resolve anyway, or the user sees a resolution error instead of the message.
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

/// The reports of the probes in `probed.rs`, as written and with each
/// `corresponds` attribute blanked out, and the marked places by label.
struct Probed {
    expanded: HashMap<String, Json>,
    twin: HashMap<String, Json>,
    places: HashMap<String, String>,
}

fn probed() -> &'static Probed {
    static PROBED: OnceLock<Probed> = OnceLock::new();
    PROBED.get_or_init(|| {
        let fixture = annotated(&fixture("expansion/probed.rs"));
        let places: HashMap<String, String> = fixture
            .expected
            .iter()
            .map(|e| (e.message.clone(), e.place.clone()))
            .collect();
        let twin_source = blank_call_sites(&fixture.source, &places);
        Probed {
            expanded: probe_reports(&fixture.source),
            twin: probe_reports(&twin_source),
            places,
        }
    })
}

fn probe_reports(source: &str) -> HashMap<String, Json> {
    let compiled = compile(source, "2021");
    assert!(
        compiled.success,
        "{:#?}\n{}",
        compiled.errors(),
        compiled.stderr
    );
    compiled
        .probe_reports()
        .into_iter()
        .map(|report| (report.get("label").as_str().unwrap().to_string(), report))
        .collect()
}

/// Replaces each attribute marked `call site: ..` by spaces, keeping every
/// other token where it was.
fn blank_call_sites(source: &str, places: &HashMap<String, String>) -> String {
    let mut lines: Vec<String> = source.lines().map(str::to_string).collect();
    for (label, place) in places {
        if !label.starts_with("call site: ") {
            continue;
        }
        let [line, start, end_line, end] = place_numbers(place);
        assert_eq!(line, end_line, "a call site over lines: {label}");
        let text = &mut lines[line - 1];
        *text = text
            .chars()
            .enumerate()
            .map(|(i, c)| {
                if (start - 1..end - 1).contains(&i) {
                    ' '
                } else {
                    c
                }
            })
            .collect();
    }
    lines.join("\n") + "\n"
}

fn place_numbers(place: &str) -> [usize; 4] {
    let numbers: Vec<usize> = place
        .split(['-', ':'])
        .map(|n| n.parse().unwrap())
        .collect();
    numbers.try_into().unwrap()
}

fn span_place(span: &Json) -> String {
    let point = |key| {
        let pair = span.get(key).as_array();
        format!(
            "{}:{}",
            pair[0].as_usize().unwrap(),
            pair[1].as_usize().unwrap()
        )
    };
    format!("{}-{}", point("start"), point("end"))
}

fn trees(report: &Json) -> &[Json] {
    report.get("trees").as_array()
}

fn kind(tree: &Json) -> &str {
    tree.get("kind").as_str().unwrap()
}

fn children(tree: &Json) -> &[Json] {
    tree.get("children").as_array()
}

/// The trees without spans: punctuation with `~` when joint, identifiers as
/// written, plain string literals as their value in quotes, groups in their
/// delimiters.
fn shape(trees: &[Json]) -> String {
    let parts: Vec<String> = trees.iter().map(tree_shape).collect();
    parts.join(" ")
}

fn tree_shape(tree: &Json) -> String {
    let text = tree.get("text").as_str().unwrap_or("");
    match kind(tree) {
        "punct" if tree.get("spacing").as_str() == Some("joint") => format!("{text}~"),
        "literal" => match tree.get("value").as_str() {
            Some(value) if text.starts_with('"') && text.ends_with('"') => format!("{value:?}"),
            _ => format!("literal({text})"),
        },
        "group" => {
            let (open, close) = match tree.get("delimiter").as_str().unwrap() {
                "parenthesis" => ("(", ")"),
                "bracket" => ("[", "]"),
                "brace" => ("{", "}"),
                _ => ("«", "»"),
            };
            format!("{open}{}{close}", shape(children(tree)))
        }
        _ => text.to_string(),
    }
}

/// Every span of `trees` and their descendants, open and close included.
fn all_spans(trees: &[Json]) -> Vec<String> {
    let mut spans = Vec::new();
    let mut pending: Vec<&Json> = trees.iter().collect();
    while let Some(tree) = pending.pop() {
        spans.push(span_place(tree.get("span")));
        if kind(tree) == "group" {
            spans.push(span_place(tree.get("open")));
            spans.push(span_place(tree.get("close")));
            pending.extend(children(tree));
        }
    }
    spans
}

/// The number of outer attributes at the head of a report: `#` and a group.
fn outer_attribute_count(trees: &[Json]) -> usize {
    trees
        .chunks(2)
        .take_while(|pair| {
            pair.len() == 2 && tree_shape(&pair[0]) == "#" && kind(&pair[1]) == "group"
        })
        .count()
}

fn documentation_line(name: &str) -> String {
    format!(
        "This corresponds to [`{name}`](https://www.velquor.org/docs/manmaster/man3/{name}.html)."
    )
}

/// Probe label, NAME, outer attributes of the function, the tree right after
/// the documentation.
const PROBED_FUNCTIONS: &[(&str, &str, usize, &str)] = &[
    ("plain", "vq_digest_init", 0, "fn"),
    ("documented", "vq_digest_update", 4, "pub"),
    ("method", "vq_ctx_reset", 0, "pub"),
    ("same_name", "vq_digest_init", 0, "pub"),
    ("raw", "r#type", 0, "pub"),
    ("non_ascii", "vq_größe", 0, "pub"),
    ("only_inner", "vq_ctx_free", 0, "const"),
    ("inner_documentation", "vq_ctx_new", 0, "extern"),
];

#[test]
fn three_documentation_attributes_follow_the_outer_attributes_at_the_call_site() {
    let probed = probed();
    for &(label, name, outer, next) in PROBED_FUNCTIONS {
        let trees = trees(&probed.expanded[label]);
        let twin = trees_of(&probed.twin, label);
        assert_eq!(outer_attribute_count(twin), outer, "{label}");
        let documentation = &trees[2 * outer..2 * outer + 6];
        assert_eq!(
            shape(documentation),
            format!(
                "# [doc = \"\"] # [doc = {:?}] # [doc (alias = {name:?})]",
                documentation_line(name)
            ),
            "{label}"
        );
        let call_site = &probed.places[&format!("call site: {label}")];
        for span in all_spans(documentation) {
            assert_eq!(&span, call_site, "{label}: a made token off the call site");
        }
        assert_eq!(tree_shape(&trees[2 * outer + 6]), next, "{label}");
    }
}

fn trees_of<'a>(reports: &'a HashMap<String, Json>, label: &str) -> &'a [Json] {
    trees(
        reports
            .get(label)
            .unwrap_or_else(|| panic!("no probe report {label}")),
    )
}

/// Compares a tree of the expansion with the compiler's own tree of the same
/// source: same tokens at the same places. A group may come back rebuilt,
/// its opening and closing spans then being its whole span; `rebuilt`
/// collects the places of those.
fn assert_same_tree(expanded: &Json, original: &Json, rebuilt: &mut Vec<String>, context: &str) {
    let whole = span_place(original.get("span"));
    let at = format!("{context}: {} at {whole}", tree_shape(original));
    assert_eq!(tree_shape(expanded), tree_shape(original), "{at}");
    assert_eq!(span_place(expanded.get("span")), whole, "{at}");
    if kind(original) != "group" {
        return;
    }
    let open_close = |tree: &Json| (span_place(tree.get("open")), span_place(tree.get("close")));
    if open_close(expanded) == (whole.clone(), whole.clone()) {
        rebuilt.push(whole);
    } else {
        assert_eq!(open_close(expanded), open_close(original), "{at}");
    }
    let (inner, inner_original) = (children(expanded), children(original));
    assert_eq!(inner.len(), inner_original.len(), "{at}");
    for (tree, original) in inner.iter().zip(inner_original) {
        assert_same_tree(tree, original, rebuilt, context);
    }
}

/// The groups the expansion must rebuild: each outer attribute's brackets,
/// the parameters' parentheses, the body's braces and the brackets of the
/// body's leading inner attributes.
fn groups_to_rebuild(function: &[Json]) -> Vec<String> {
    let mut groups = Vec::new();
    let outer = outer_attribute_count(function);
    for attribute in 0..outer {
        groups.push(span_place(function[2 * attribute + 1].get("span")));
    }
    let name = function
        .iter()
        .position(|tree| tree_shape(tree) == "fn")
        .expect("no `fn`")
        + 1;
    let parameters = function[name..]
        .iter()
        .find(|tree| tree.get("delimiter").as_str() == Some("parenthesis"))
        .expect("no parameters");
    groups.push(span_place(parameters.get("span")));
    let body = function.last().unwrap();
    groups.push(span_place(body.get("span")));
    let statements = children(body);
    let mut at = 0;
    while at + 2 < statements.len()
        && matches!(shape(&statements[at..at + 2]).as_str(), "#~ !" | "# !")
    {
        groups.push(span_place(statements[at + 2].get("span")));
        at += 3;
    }
    groups
}

#[test]
fn the_function_comes_back_token_for_token_with_its_source_spans() {
    let probed = probed();
    for &(label, _, outer, _) in PROBED_FUNCTIONS {
        let expanded = trees(&probed.expanded[label]);
        let original = trees_of(&probed.twin, label);
        assert_eq!(expanded.len(), original.len() + 6, "{label}");
        let without_documentation = expanded[..2 * outer]
            .iter()
            .chain(&expanded[2 * outer + 6..]);
        let mut rebuilt = Vec::new();
        for (tree, original) in without_documentation.zip(original) {
            assert_same_tree(tree, original, &mut rebuilt, label);
        }
        for group in groups_to_rebuild(original) {
            assert!(
                rebuilt.contains(&group),
                "{label}: the group at {group} is not rebuilt with its whole span"
            );
        }
    }
}

#[test]
fn a_refusal_is_eight_trees_spanned_at_its_place() {
    let probed = probed();
    let place = |key: &str, label: &str| {
        let places = &probed.places;
        places
            .get(&format!("place {key}: {label}"))
            .or_else(|| places.get(&format!("place: {label}")))
            .unwrap_or_else(|| panic!("no place for {label}"))
    };
    // The message of the last case is the expression grammar's own.
    let cases = [
        ("refused_argument", Some("unexpected token")),
        ("refused_group", Some("unexpected token")),
        (
            "refused_at_end",
            Some("unexpected end of input, expected `fn`"),
        ),
        ("refused_range", None),
    ];
    for (label, message) in cases {
        let trees = trees_of(&probed.expanded, label);
        let path = shape(&trees[..7]);
        assert_eq!(path, ":~ : core :~ : compile_error !", "{label}");
        assert_eq!(trees.len(), 8, "{label}");
        let braces = &trees[7];
        assert_eq!(braces.get("delimiter").as_str(), Some("brace"), "{label}");
        let literal = children(braces);
        assert_eq!(literal.len(), 1, "{label}");
        assert!(tree_shape(&literal[0]).starts_with('"'), "{label}");
        if let Some(message) = message {
            assert_eq!(literal[0].get("value").as_str(), Some(message), "{label}");
        }
        for span in all_spans(&trees[..7]) {
            assert_eq!(&span, place("begins", label), "{label}");
        }
        for span in all_spans(&trees[7..]) {
            assert_eq!(&span, place("ends", label), "{label}");
        }
    }
}

fn read_tree(dir: &Path, keep: &dyn Fn(&Path) -> bool) -> String {
    let mut text = String::new();
    let mut pending = vec![dir.to_path_buf()];
    while let Some(dir) = pending.pop() {
        for entry in std::fs::read_dir(&dir).unwrap() {
            let path = entry.unwrap().path();
            if path.is_dir() {
                pending.push(path);
            } else if keep(&path) {
                text += &std::fs::read_to_string(&path).unwrap_or_default();
            }
        }
    }
    text
}

#[test]
fn rustdoc_shows_the_linked_sentence_and_finds_the_alias() {
    let documented = support::document(
        &fixture("expansion/documented.rs"),
        "2021",
        "velquor_bindings",
    );
    assert!(documented.success, "{}", documented.stderr);
    let pages = [
        ("fn.digest_init.html", "vq_digest_init"),
        ("struct.Context.html", "vq_ctx_free"),
        ("fn.digest_type.html", "r#type"),
    ];
    let first_paragraph = "<p>Starts a digest.</p>\n<p>This corresponds to";
    let function_page =
        std::fs::read_to_string(documented.out.join("velquor_bindings/fn.digest_init.html"))
            .unwrap();
    assert!(function_page.contains(first_paragraph), "{function_page}");
    // The search index outside the descriptions, which quote the sentence.
    let index = read_tree(&documented.out, &|path| {
        let path = path.to_string_lossy();
        path.contains("search") && !path.contains("desc") && !path.contains("static.files")
    });
    for (page, name) in pages {
        let html = std::fs::read_to_string(documented.out.join("velquor_bindings").join(page))
            .unwrap_or_else(|e| panic!("{page}: {e}"));
        let sentence = format!(
            "<p>This corresponds to <a href=\"https://www.velquor.org/docs/manmaster/man3/{name}.html\"><code>{name}</code></a>.</p>"
        );
        assert!(html.contains(&sentence), "{page} lacks {sentence}");
        assert!(
            index.contains(name),
            "the search index lacks the alias {name}"
        );
    }
}

/// The harness reads every compiler message and probe report with this.
mod json_reader {
    use super::Json;

    #[test]
    fn reads_nested_values_escapes_and_numbers() {
        let value = Json::parse(
            r#" {"a": [1, -2.5e1, true, null, {}], "b\u00e9\ud83d\ude00": "x\"\n", "c": []} "#,
        )
        .unwrap();
        assert_eq!(value.get("a").as_array()[1], Json::Number(-25.0));
        assert_eq!(value.get("a").as_array()[4], Json::Object(Vec::new()));
        assert_eq!(value.get("bé😀").as_str(), Some("x\"\n"));
        assert!(value.get("c").as_array().is_empty());
        assert!(value.get("missing").is_null());
    }

    #[test]
    fn refuses_malformed_text() {
        for text in [
            "",
            "[1,]",
            "{\"a\" 1}",
            "[1] 2",
            "\"open",
            "[1}",
            "{\"a\":1,}",
        ] {
            assert!(Json::parse(text).is_err(), "{text:?}");
        }
    }

    #[test]
    fn reads_and_drops_deep_nesting_without_recursion() {
        let depth = 50_000;
        let text = "[{\"c\":".repeat(depth) + "0" + &"}]".repeat(depth);
        let mut value = &Json::parse(&text).unwrap();
        for _ in 0..depth {
            value = value.as_array()[0].get("c");
        }
        assert_eq!(value.as_usize(), Some(0));
    }
}
