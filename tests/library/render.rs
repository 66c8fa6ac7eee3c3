//! Token trees written out as one line of text, so that whole expansions
//! compare as strings: tokens separated by spaces but a joint punctuation
//! glued to the next, groups in their delimiters, a group without delimiters
//! in `⟦ ⟧`.

use crate::support::Json;

/// The trees of a probe report.
pub fn probe_trees(trees: &[Json]) -> String {
    let mut out = Line::default();
    for tree in trees {
        probe_tree(tree, &mut out);
    }
    out.text
}

fn probe_tree(tree: &Json, out: &mut Line) {
    let text = tree.get("text").as_str().unwrap_or("?");
    match tree.get("kind").as_str() {
        Some("group") => {
            let (open, close) = delimiters(tree.get("delimiter").as_str().unwrap_or("?"));
            out.token(open, false);
            for child in tree.get("children").as_array() {
                probe_tree(child, out);
            }
            out.token(close, false);
        }
        Some("punct") => out.token(text, tree.get("spacing").as_str() == Some("joint")),
        _ => out.token(text, false),
    }
}

/// The line being written.
#[derive(Default)]
pub struct Line {
    pub text: String,
    glue_next: bool,
}

impl Line {
    pub fn token(&mut self, text: &str, joint: bool) {
        if !self.text.is_empty() && !self.glue_next {
            self.text.push(' ');
        }
        self.text.push_str(text);
        self.glue_next = joint;
    }
}

pub fn delimiters(name: &str) -> (&'static str, &'static str) {
    match name {
        "parenthesis" => ("(", ")"),
        "brace" => ("{", "}"),
        "bracket" => ("[", "]"),
        "none" => ("⟦", "⟧"),
        other => panic!("unknown delimiter {other}"),
    }
}

/// The three attributes an accepted use adds for `name`.
pub fn documentation(name: &str) -> String {
    format!(
        "# [ doc = \"\" ] # [ doc = \"This corresponds to [`{name}`](https://www.velquor.org/docs/manmaster/man3/{name}.html).\" ] # [ doc ( alias = \"{name}\" ) ]"
    )
}
