//! The IDE macro server's token tree (protocol version 6): flat arrays of
//! 32-bit numbers and a string table, groups listed breadth first.

use crate::render::Line;
use crate::support::Json;
use std::collections::VecDeque;

#[derive(Debug, Clone, PartialEq)]
pub enum Tree {
    /// Delimiter 0 none, 1 parenthesis, 2 brace, 3 bracket; open and close
    /// span ids.
    Group(u32, Vec<Tree>, u32, u32),
    Ident(String, u32),
    /// Character, joint, span id.
    Punct(char, bool, u32),
    /// Kind (5 a string, 3 an integer, ...), text without quotes, span id.
    Literal(u32, String, u32),
}

pub fn ident(text: &str, span: u32) -> Tree {
    Tree::Ident(text.to_string(), span)
}

pub fn punct(c: char, span: u32) -> Tree {
    Tree::Punct(c, false, span)
}

pub fn group(delimiter: u32, children: Vec<Tree>, open: u32, close: u32) -> Tree {
    Tree::Group(delimiter, children, open, close)
}

const NO_SUFFIX: u32 = u32::MAX;
const TAG_GROUP: u32 = 0;
const TAG_LITERAL: u32 = 1;
const TAG_PUNCT: u32 = 2;
const TAG_IDENT: u32 = 3;

#[derive(Default)]
struct Flat {
    subtree: Vec<u32>,
    literal: Vec<u32>,
    punct: Vec<u32>,
    ident: Vec<u32>,
    token_tree: Vec<u32>,
    text: Vec<String>,
}

impl Flat {
    fn text_index(&mut self, text: &str) -> u32 {
        self.text.push(text.to_string());
        self.text.len() as u32 - 1
    }
}

/// The JSON of a root group (no delimiters) around `trees`, all of whose
/// root spans are `root_span`.
pub fn encode(trees: Vec<Tree>, root_span: u32) -> String {
    let mut flat = Flat::default();
    let mut queue = VecDeque::from([(trees, root_span, root_span, 0)]);
    // Each group's entry is written when it leaves the queue; its children
    // take the next run of `token_tree`, its child groups the next entries.
    let mut next_group = 1;
    while let Some((children, open, close, delimiter)) = queue.pop_front() {
        let first = flat.token_tree.len() as u32;
        let last = first + children.len() as u32;
        flat.subtree.extend([open, close, delimiter, first, last]);
        for child in children {
            let entry = match child {
                Tree::Group(delimiter, children, open, close) => {
                    queue.push_back((children, open, close, delimiter));
                    next_group += 1;
                    (next_group - 1) << 2 | TAG_GROUP
                }
                Tree::Ident(text, span) => {
                    let text = flat.text_index(&text);
                    flat.ident.extend([span, text, 0]);
                    (flat.ident.len() as u32 / 3 - 1) << 2 | TAG_IDENT
                }
                Tree::Punct(c, joint, span) => {
                    flat.punct.extend([span, c as u32, u32::from(joint)]);
                    (flat.punct.len() as u32 / 3 - 1) << 2 | TAG_PUNCT
                }
                Tree::Literal(kind, text, span) => {
                    let text = flat.text_index(&text);
                    flat.literal.extend([span, text, kind, NO_SUFFIX]);
                    (flat.literal.len() as u32 / 4 - 1) << 2 | TAG_LITERAL
                }
            };
            flat.token_tree.push(entry);
        }
    }
    let numbers = |values: &[u32]| {
        let values: Vec<String> = values.iter().map(u32::to_string).collect();
        format!("[{}]", values.join(","))
    };
    let texts: Vec<String> = flat.text.iter().map(|text| quote(text)).collect();
    format!(
        "{{\"subtree\":{},\"literal\":{},\"punct\":{},\"ident\":{},\"token_tree\":{},\"text\":[{}]}}",
        numbers(&flat.subtree),
        numbers(&flat.literal),
        numbers(&flat.punct),
        numbers(&flat.ident),
        numbers(&flat.token_tree),
        texts.join(",")
    )
}

/// The trees inside the root group of a TREE.
pub fn decode(tree: &Json) -> Result<Vec<Tree>, String> {
    let numbers = |key: &str| -> Result<Vec<u32>, String> {
        tree.get(key)
            .as_array()
            .iter()
            .map(|n| {
                n.as_usize()
                    .map(|n| n as u32)
                    .ok_or(format!("{key}: not a number"))
            })
            .collect()
    };
    let texts: Vec<String> = tree
        .get("text")
        .as_array()
        .iter()
        .map(|text| text.as_str().unwrap_or_default().to_string())
        .collect();
    let reader = Reader {
        subtree: numbers("subtree")?,
        literal: numbers("literal")?,
        punct: numbers("punct")?,
        ident: numbers("ident")?,
        token_tree: numbers("token_tree")?,
        text: texts,
    };
    match reader.group(0, 0)? {
        Tree::Group(0, children, _, _) => Ok(children),
        other => Err(format!("root is not a group without delimiters: {other:?}")),
    }
}

struct Reader {
    subtree: Vec<u32>,
    literal: Vec<u32>,
    punct: Vec<u32>,
    ident: Vec<u32>,
    token_tree: Vec<u32>,
    text: Vec<String>,
}

impl Reader {
    fn fields<'a>(
        table: &'a [u32],
        index: u32,
        width: usize,
        name: &str,
    ) -> Result<&'a [u32], String> {
        let start = index as usize * width;
        table
            .get(start..start + width)
            .ok_or(format!("{name} {index} out of range"))
    }

    fn text(&self, index: u32) -> Result<String, String> {
        self.text
            .get(index as usize)
            .cloned()
            .ok_or(format!("text {index} out of range"))
    }

    fn group(&self, index: u32, depth: usize) -> Result<Tree, String> {
        if depth > 256 {
            return Err("groups nested too deeply".to_string());
        }
        let fields = Self::fields(&self.subtree, index, 5, "subtree")?;
        let (open, close, delimiter) = (fields[0], fields[1], fields[2]);
        let children = self
            .token_tree
            .get(fields[3] as usize..fields[4] as usize)
            .ok_or(format!("children of subtree {index} out of range"))?;
        let children = children
            .iter()
            .map(|&entry| self.tree(entry, depth))
            .collect::<Result<_, _>>()?;
        Ok(Tree::Group(delimiter, children, open, close))
    }

    fn tree(&self, entry: u32, depth: usize) -> Result<Tree, String> {
        let index = entry >> 2;
        Ok(match entry & 3 {
            TAG_GROUP => self.group(index, depth + 1)?,
            TAG_LITERAL => {
                let f = Self::fields(&self.literal, index, 4, "literal")?;
                Tree::Literal(f[2], self.text(f[1])?, f[0])
            }
            TAG_PUNCT => {
                let f = Self::fields(&self.punct, index, 3, "punct")?;
                let c = char::from_u32(f[1]).ok_or("punct: not a character")?;
                Tree::Punct(c, f[2] == 1, f[0])
            }
            _ => {
                let f = Self::fields(&self.ident, index, 3, "ident")?;
                let prefix = if f[2] == 1 { "r#" } else { "" };
                Tree::Ident(format!("{prefix}{}", self.text(f[1])?), f[0])
            }
        })
    }
}

/// Trees as one line of text, in the form of `render::probe_trees`.
pub fn render(trees: &[Tree]) -> String {
    let mut out = Line::default();
    for tree in trees {
        render_tree(tree, &mut out);
    }
    out.text
}

fn render_tree(tree: &Tree, out: &mut Line) {
    match tree {
        Tree::Group(delimiter, children, _, _) => {
            let (open, close) = match delimiter {
                1 => ("(", ")"),
                2 => ("{", "}"),
                3 => ("[", "]"),
                _ => ("⟦", "⟧"),
            };
            out.token(open, false);
            for child in children {
                render_tree(child, out);
            }
            out.token(close, false);
        }
        Tree::Ident(text, _) => out.token(text, false),
        Tree::Punct(c, joint, _) => out.token(&c.to_string(), *joint),
        Tree::Literal(5, text, _) => out.token(&format!("\"{text}\""), false),
        Tree::Literal(_, text, _) => out.token(text, false),
    }
}

/// The span ids of the leaves of `trees`, in preorder.
pub fn leaf_spans(trees: &[Tree]) -> Vec<u32> {
    let mut out = Vec::new();
    for tree in trees {
        match tree {
            Tree::Group(_, children, _, _) => out.extend(leaf_spans(children)),
            Tree::Ident(_, span) | Tree::Punct(_, _, span) | Tree::Literal(_, _, span) => {
                out.push(*span)
            }
        }
    }
    out
}

/// The open and close span ids of the groups in `trees`, in preorder.
pub fn group_spans(trees: &[Tree]) -> Vec<(u32, u32)> {
    let mut out = Vec::new();
    for tree in trees {
        if let Tree::Group(_, children, open, close) = tree {
            out.push((*open, *close));
            out.extend(group_spans(children));
        }
    }
    out
}

/// A JSON string.
pub fn quote(text: &str) -> String {
    let mut out = String::from("\"");
    for c in text.chars() {
        match c {
            '"' => out.push_str("\\\""),
            '\\' => out.push_str("\\\\"),
            c if (c as u32) < 0x20 => out.push_str(&format!("\\u{:04x}", c as u32)),
            c => out.push(c),
        }
    }
    out.push('"');
    out
}
