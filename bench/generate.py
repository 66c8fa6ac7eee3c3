#!/usr/bin/env python3
"""Writes the benchmark's source files, each in variants that differ only in
the attribute: `velquor.rs` (velquor_macros), `passthrough.rs` (the floor),
`reader.rs` (the floor after reading every tree of the item through the
bridge) and `none.rs` (no attribute).

    generate.py crate N DIR       N annotated functions and methods
    generate.py long TOKENS COPIES DIR
                                  COPIES annotated functions of about TOKENS
                                  tokens each
    generate.py deep SHAPE N DIR  one annotated function nested N deep
    generate.py tiny DIR          one annotated empty function

Every variant loads both macro libraries, so that loading them is no part of
the difference between variants. Each writes DIR/tokens: the tokens of the
annotated items, counted as the core's buffer counts them (a group is one
token, its closing delimiter none).
"""

import os
import re
import sys

PRELUDE = """\
//! Bindings to the Velquor digest library, generated for the expansion
//! benchmark.
#![allow(dead_code, unused_imports, unused_variables, unused_mut)]
#![allow(clippy::all)]

extern crate velquor_macros;
extern crate velquor_passthrough;
{use_line}
use std::os::raw::{{c_char, c_int, c_uchar}};

#[repr(C)]
pub struct VqCtx {{
    _private: [u8; 0],
}}

pub mod ffi {{
    use super::VqCtx;
    use std::os::raw::{{c_char, c_int, c_uchar}};

    extern "C" {{
        pub fn vq_ctx_new() -> *mut VqCtx;
        pub fn vq_ctx_free(ctx: *mut VqCtx);
        pub fn vq_ctx_get_flags(ctx: *const VqCtx) -> u32;
        pub fn vq_ctx_set_flags(ctx: *mut VqCtx, flags: u32) -> c_int;
        pub fn vq_digest_init(ctx: *mut VqCtx, kind: c_int) -> c_int;
        pub fn vq_digest_update(ctx: *mut VqCtx, data: *const c_uchar, len: usize) -> c_int;
        pub fn vq_digest_final(ctx: *mut VqCtx, out: *mut c_uchar, len: *mut usize) -> c_int;
        pub fn vq_cipher_update(
            ctx: *mut VqCtx,
            input: *const c_uchar,
            len: c_int,
            out: *mut c_uchar,
        ) -> c_int;
        pub fn vq_error_string(code: c_int) -> *const c_char;
        pub fn vq_version_number() -> u64;
    }}
}}

#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum Error {{
    Alloc,
    TooLong,
    Code(c_int),
}}

#[derive(Debug, Clone, Copy)]
pub enum Kind {{
    Sha = 1,
    Blake = 2,
}}

pub struct Ctx {{
    raw: *mut VqCtx,
}}

impl Ctx {{
    pub fn from_raw(raw: *mut VqCtx) -> Option<Ctx> {{
        if raw.is_null() {{
            None
        }} else {{
            Some(Ctx {{ raw }})
        }}
    }}

    pub fn as_ptr(&self) -> *mut VqCtx {{
        self.raw
    }}
}}

pub fn check(rc: c_int) -> Result<(), Error> {{
    if rc == 1 {{
        Ok(())
    }} else {{
        Err(Error::Code(rc))
    }}
}}
"""

USE_LINE = {
    "velquor": "use velquor_macros::corresponds;",
    "passthrough": "use velquor_passthrough::corresponds;",
    "reader": "use velquor_passthrough::corresponds_reading_all as corresponds;",
    "none": "",
}

# Free functions of 5 to 15 lines, in the styles a binding crate has.
FUNCTIONS = [
    """\
/// Makes a context and readies it for a digest of `kind`.
#[corresponds(vq_digest_init)]
#[inline]
pub fn digest_init_{i}(kind: Kind) -> Result<Ctx, Error> {{
    let raw = unsafe {{ ffi::vq_ctx_new() }};
    let ctx = Ctx::from_raw(raw).ok_or(Error::Alloc)?;
    let rc = unsafe {{ ffi::vq_digest_init(ctx.as_ptr(), kind as c_int) }};
    check(rc)?;
    Ok(ctx)
}}
""",
    """\
/// Encrypts `input` into `out`, returning how many bytes it wrote.
#[corresponds(vq_cipher_update)]
pub fn cipher_update_{i}<T: AsRef<[u8]>>(
    ctx: &mut Ctx,
    input: T,
    out: &mut Vec<u8>,
) -> Result<usize, Error> {{
    #![allow(clippy::needless_borrow)]
    let input = input.as_ref();
    let len = c_int::try_from(input.len()).map_err(|_| Error::TooLong)?;
    out.reserve(input.len() + 16);
    let written =
        unsafe {{ ffi::vq_cipher_update(ctx.as_ptr(), input.as_ptr(), len, out.as_mut_ptr()) }};
    match written {{
        n if n >= 0 => Ok(n as usize),
        -1 => Err(Error::Alloc),
        code => Err(Error::Code(code)),
    }}
}}
""",
    """\
/// Frees every context that `ctxs` yields.
#[corresponds(vq_ctx_free)]
pub fn free_all_{i}<'a, I>(ctxs: I) -> usize
where
    I: IntoIterator<Item = &'a mut Ctx>,
{{
    let mut freed = 0;
    ctxs.into_iter().for_each(|ctx| {{
        unsafe {{ ffi::vq_ctx_free(ctx.as_ptr()) }};
        freed += 1;
    }});
    freed
}}
""",
    """\
/// The library's text for an error code, if it has one.
#[corresponds(vq_error_string)]
pub fn error_string_{i}(code: c_int) -> Option<String> {{
    let text = unsafe {{ ffi::vq_error_string(code) }};
    if text.is_null() {{
        return None;
    }}
    let text = unsafe {{ std::ffi::CStr::from_ptr(text) }};
    Some(text.to_string_lossy().into_owned())
}}
""",
    """\
/// The version as (major, minor, patch).
#[corresponds(vq_version_number)]
#[must_use]
pub fn version_{i}() -> (u16, u16, u32) {{
    let n = unsafe {{ ffi::vq_version_number() }};
    let part = |shift: u32, mask: u64| (n >> shift) & mask;
    (part(48, 0xffff) as u16, part(32, 0xffff) as u16, part(0, 0xffff_ffff) as u32)
}}
""",
]

# Methods of `Ctx`, gathered into impl blocks.
METHODS = [
    """\
    /// Feeds `data` into the digest.
    #[corresponds(vq_digest_update)]
    pub fn update_{i}(&mut self, data: &[u8]) -> Result<&mut Self, Error> {{
        let rc = unsafe {{ ffi::vq_digest_update(self.as_ptr(), data.as_ptr(), data.len()) }};
        check(rc).map(|()| self)
    }}
""",
    """\
    /// Finishes the digest into a buffer of at most `max` bytes.
    #[corresponds(vq_digest_final)]
    pub fn finish_{i}(self, max: usize) -> Result<Vec<u8>, Error> {{
        let mut out = vec![0u8; max];
        let mut len = out.len();
        let rc = unsafe {{ ffi::vq_digest_final(self.raw, out.as_mut_ptr(), &mut len) }};
        check(rc)?;
        out.truncate(len);
        Ok(out)
    }}
""",
    """\
    /// Sets the flags that `f` derives from the current ones.
    #[corresponds(vq_ctx_set_flags)]
    pub(crate) fn set_flags_{i}<F>(&mut self, f: F) -> Result<u32, Error>
    where
        F: FnOnce(u32) -> u32,
    {{
        let old = unsafe {{ ffi::vq_ctx_get_flags(self.raw) }};
        let new = f(old);
        match unsafe {{ ffi::vq_ctx_set_flags(self.raw, new) }} {{
            1 => Ok(old),
            code => Err(Error::Code(code)),
        }}
    }}
""",
    """\
    /// The context's flags, or `None` when they are all clear.
    #[corresponds(vq_ctx_get_flags)]
    pub unsafe fn flags_raw_{i}(ptr: *const VqCtx) -> Option<u32> {{
        let flags = ffi::vq_ctx_get_flags(ptr);
        if flags == 0 {{
            None
        }} else {{
            Some(flags)
        }}
    }}
""",
]

METHODS_PER_IMPL = 10

# One step of the long function: a function declared in its body, so that
# the compiler checks the long body as many small bodies and its own time
# after expansion stays linear. {n} names it, {k} varies it.
LONG_STEP = """\
    /// One step of the protocol.
    fn step_{n}(ctx: &mut Ctx, total: &mut usize) -> Result<(), Error> {{
        let data = [{k}u8, 1, 2, 3];
        let rc = unsafe {{ ffi::vq_digest_update(ctx.as_ptr(), data.as_ptr(), data.len()) }};
        *total += match check(rc) {{
            Ok(()) => 1,
            Err(Error::Code(c)) if c < 0 => 2,
            Err(_) => 0,
        }};
        let flags = (0..3u32).map(|b| b << ({k} % 7)).fold(0, |a, b| a | b);
        if unsafe {{ ffi::vq_ctx_set_flags(ctx.as_ptr(), flags) }} != 1 {{
            return Err(Error::Code(-{k}));
        }}
        check(rc)
    }}
"""

LONG_HEAD = """\
/// Runs the whole digest protocol, step after step.
#[corresponds(vq_digest_update)]
pub fn run_protocol(ctx: &mut Ctx) -> Result<usize, Error> {
    let mut total = 0usize;
    step_1(ctx, &mut total)?;
"""

LONG_TAIL = """\
    Ok(total)
}
"""

TOKEN = re.compile(
    r"""\s+|//[^\n]*|'[A-Za-z_]\w*(?!')|'(?:\\.|[^\\'])'|b?"(?:\\.|[^\\"])*"|[A-Za-z_]\w*|\d[\w.]*|(.)""",
    re.S,
)


def count_tokens(source):
    """Tokens as the core's buffer holds them: leaves and groups, a doc
    comment five (`#`, the brackets, `doc`, `=`, the literal), a lifetime
    two."""
    count = 0
    for match in TOKEN.finditer(source):
        text = match.group(0)
        if text.isspace():
            continue
        if text.startswith("///"):
            count += 5
        elif text.startswith("//"):
            continue
        elif text in ")]}":
            continue
        elif text.startswith("'") and not text.endswith("'"):
            count += 2
        else:
            count += 1
    return count


def annotated_crate(n):
    free, impls, methods = [], [], []
    for i in range(n):
        if i % 2 == 0:
            free.append(FUNCTIONS[(i // 2) % len(FUNCTIONS)].format(i=i))
        else:
            methods.append(METHODS[(i // 2) % len(METHODS)].format(i=i))
            if len(methods) == METHODS_PER_IMPL:
                impls.append(methods)
                methods = []
    if methods:
        impls.append(methods)
    items = free + ["impl Ctx {\n" + "\n".join(m) + "}\n" for m in impls]
    return "\n".join(items), n


def long_functions(target, copies):
    one = long_function(target)
    return "\n".join(one.replace("run_protocol", f"run_protocol_{c}") for c in range(copies)), copies


def long_function(target):
    steps = []
    size = count_tokens(LONG_HEAD + LONG_TAIL)
    step_size = count_tokens(LONG_STEP.format(n=1, k=1))
    n = 1
    while size + step_size <= target or not steps:
        steps.append(LONG_STEP.format(n=n, k=n % 250 + 1))
        size += step_size
        n += 1
    return LONG_HEAD + "".join(steps) + LONG_TAIL


# Nestings that a recursive recognizer descends into, one level per unit.
DEEP = {
    "parens": ("let x: u32 = ", "(", "1", ")", ";"),
    "blocks": ("let x: u32 = ", "{ ", "1", " }", ";"),
    "brackets": ("let x = ", "[", "1u8", "]", ";"),
    "unary": ("let x: i32 = ", "-", "1", "", ";"),
    "references": ("let x: ", "&", "u8", "", " = &0; let _ = x;"),
    "closures": ("let x = ", "|| ", "1u8", "", ";"),
    "else_if": ("let x: u32 = if true { 0 } ", "else if true { 0 } ", "else { 1 }", "", ";"),
}


def deep_function(shape, n):
    head, open_, middle, close, tail = DEEP[shape]
    body = head + open_ * n + middle + close * n + tail
    source = (
        "#[corresponds(vq_ctx_free)]\n"
        "pub fn deep() {\n    " + body + "\n}\n"
    )
    return source, 1


def write_variants(directory, items, uses):
    os.makedirs(directory, exist_ok=True)
    for variant, use_line in USE_LINE.items():
        source = items
        if variant == "none":
            source = "\n".join(
                line for line in items.split("\n")
                if not line.lstrip().startswith("#[corresponds(")
            )
        with open(os.path.join(directory, variant + ".rs"), "w") as out:
            out.write(PRELUDE.format(use_line=use_line))
            out.write("\n")
            out.write(source)
    with open(os.path.join(directory, "tokens"), "w") as out:
        item_lines = [l for l in items.split("\n") if not l.lstrip().startswith("#[corresponds(")]
        out.write(f"{count_tokens(chr(10).join(item_lines))} {uses}\n")


def main(argv):
    kind = argv[1] if len(argv) > 1 else ""
    if kind == "crate" and len(argv) == 4:
        items, uses = annotated_crate(int(argv[2]))
        write_variants(argv[3], items, uses)
    elif kind == "long" and len(argv) == 5:
        items, uses = long_functions(int(argv[2]), int(argv[3]))
        write_variants(argv[4], items, uses)
    elif kind == "tiny" and len(argv) == 3:
        write_variants(argv[2], "#[corresponds(vq_ctx_free)]\npub fn tiny() {}\n", 1)
    elif kind == "deep" and len(argv) == 5 and argv[2] in DEEP:
        items, uses = deep_function(argv[2], int(argv[3]))
        write_variants(argv[4], items, uses)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
