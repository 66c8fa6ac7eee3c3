//! What `readelf` and `nm` report about a shared object, parsed into the few
//! fields the checks read.

use std::path::Path;
use std::process::Command;

pub struct Section {
    pub index: usize,
    pub name: String,
    pub address: u64,
    pub offset: u64,
    pub size: u64,
    /// `readelf`'s letters: `A` allocated (loaded), `W` writable, `X` code.
    pub flags: String,
}

impl Section {
    pub fn holds_address(&self, address: u64) -> bool {
        self.flags.contains('A') && (self.address..self.address + self.size).contains(&address)
    }
}

pub struct Segment {
    pub kind: String,
    pub offset: u64,
    pub address: u64,
    pub file_size: u64,
    pub memory_size: u64,
}

pub struct DynamicSymbol {
    pub value: u64,
    pub size: u64,
    pub kind: String,
    pub binding: String,
    pub visibility: String,
    /// A section index as text, or `UND`, `ABS`.
    pub section: String,
    pub name: String,
}

/// One line of `nm -D`: the symbol's name with its `@VERSION`, and its type
/// letter.
pub struct NmSymbol {
    pub kind: char,
    pub name: String,
}

impl NmSymbol {
    pub fn version(&self) -> Option<&str> {
        self.name
            .split_once('@')
            .map(|(_, version)| version.trim_start_matches('@'))
    }

    pub fn bare_name(&self) -> &str {
        self.name.split('@').next().unwrap_or_default()
    }
}

fn run(program: &str, args: &[&str], path: &Path) -> String {
    let output = Command::new(program)
        .args(args)
        .arg(path)
        .output()
        .unwrap_or_else(|e| panic!("cannot run {program} (binutils): {e}"));
    assert!(
        output.status.success(),
        "{program} {args:?} failed: {}",
        String::from_utf8_lossy(&output.stderr)
    );
    String::from_utf8(output.stdout).expect("readelf and nm print text")
}

fn number(text: &str) -> u64 {
    match text.strip_prefix("0x") {
        Some(hex) => u64::from_str_radix(hex, 16),
        None => text.parse(),
    }
    .unwrap_or_else(|_| panic!("not a number: {text}"))
}

fn hex(text: &str) -> u64 {
    u64::from_str_radix(text.trim_start_matches("0x"), 16)
        .unwrap_or_else(|_| panic!("not a hex number: {text}"))
}

pub fn sections(path: &Path) -> Vec<Section> {
    run("readelf", &["-S", "-W"], path)
        .lines()
        .filter_map(|line| {
            let (index, rest) = line.trim_start().strip_prefix('[')?.split_once(']')?;
            let fields: Vec<&str> = rest.split_whitespace().collect();
            // name type address offset size entsize [flags] link info align
            let flags = match fields.len() {
                10 => fields[6].to_string(),
                9 => String::new(),
                _ => return None,
            };
            Some(Section {
                index: index.trim().parse().ok()?,
                name: fields[0].to_string(),
                address: hex(fields[2]),
                offset: hex(fields[3]),
                size: hex(fields[4]),
                flags,
            })
        })
        .collect()
}

pub fn section<'a>(sections: &'a [Section], name: &str) -> &'a Section {
    sections
        .iter()
        .find(|section| section.name == name)
        .unwrap_or_else(|| panic!("no section {name}"))
}

pub fn segments(path: &Path) -> Vec<Segment> {
    run("readelf", &["-l", "-W"], path)
        .lines()
        .filter_map(|line| {
            let fields: Vec<&str> = line.split_whitespace().collect();
            if fields.len() < 6 || !fields[1].starts_with("0x") {
                return None;
            }
            Some(Segment {
                kind: fields[0].to_string(),
                offset: hex(fields[1]),
                address: hex(fields[2]),
                file_size: hex(fields[4]),
                memory_size: hex(fields[5]),
            })
        })
        .collect()
}

pub fn dynamic_symbols(path: &Path) -> Vec<DynamicSymbol> {
    run("readelf", &["--dyn-syms", "-W"], path)
        .lines()
        .filter_map(|line| {
            let fields: Vec<&str> = line.split_whitespace().collect();
            let numbered = fields.first()?.strip_suffix(':')?.parse::<usize>().is_ok();
            if fields.len() < 8 || !numbered {
                return None;
            }
            Some(DynamicSymbol {
                value: hex(fields[1]),
                size: number(fields[2]),
                kind: fields[3].to_string(),
                binding: fields[4].to_string(),
                visibility: fields[5].to_string(),
                section: fields[6].to_string(),
                name: fields[7].to_string(),
            })
        })
        .collect()
}

/// `nm -D` with `--defined-only` or `--undefined-only`.
pub fn nm(path: &Path, filter: &str) -> Vec<NmSymbol> {
    run("nm", &["-D", filter], path)
        .lines()
        .filter_map(|line| {
            let fields: Vec<&str> = line.split_whitespace().collect();
            let [.., kind, name] = fields[..] else {
                return None;
            };
            Some(NmSymbol {
                kind: kind.chars().next()?,
                name: name.to_string(),
            })
        })
        .collect()
}

/// The `NEEDED` entries of the dynamic section.
pub fn needed(path: &Path) -> Vec<String> {
    run("readelf", &["-d", "-W"], path)
        .lines()
        .filter(|line| line.contains("(NEEDED)"))
        .filter_map(|line| {
            let (_, rest) = line.split_once('[')?;
            Some(rest.split_once(']')?.0.to_string())
        })
        .collect()
}

/// The bytes of a section as the file holds them.
pub fn section_bytes(path: &Path, section: &Section) -> Vec<u8> {
    let file = std::fs::read(path).expect("the library");
    file[section.offset as usize..(section.offset + section.size) as usize].to_vec()
}
