#!/usr/bin/env python3
"""Summarises a callgrind profile of one compiler run: the bridge calls the
macro made, by method, and the instructions spent in the parts of the
expansion.

    callgrind_summary.py PROFILE USES    prints JSON
"""

import json
import re
import subprocess
import sys

# The client calls that cross the bridge, by the public function that makes
# them.
API = {
    "<proc_macro::TokenStream as core::iter::traits::collect::IntoIterator>::into_iter": "into_iter",
    "<proc_macro::bridge::client::TokenStream as core::ops::drop::Drop>::drop": "stream dropped",
    "<proc_macro::ConcatTreesHelper>::build": "stream built from trees",
    "<proc_macro::ConcatStreamsHelper>::build": "stream built from streams",
    "<proc_macro::TokenStream as core::str::traits::FromStr>::from_str": "lexed from text",
    "<proc_macro::bridge::client::TokenStream as core::clone::Clone>::clone": "stream cloned (Group::stream)",
}
NAMED = re.compile(r"^(c?fn)=\((\d+)\)(?: (.*))?$")
DISPATCH = "<rustc_proc_macro::bridge::server::Dispatcher<rustc_expand::proc_macro_server::Rustc>>::dispatch"

# Inclusive instruction counts worth reporting, by a unique piece of the
# function's name; the first match wins.
PARTS = {
    "expansion (compiler)": "<rustc_expand::expand::MacroExpander>::expand_crate",
    "attribute macro call (compiler)": "<rustc_expand::proc_macro::AttrProcMacro as rustc_expand::base::AttrProcMacro>::expand ",
    "parse of the output (compiler)": "rustc_expand::expand::parse_ast_fragment",
    "macro entry": ("::corresponds [", "::corresponds_reading_all ["),
    "adapter: flatten input": "velquor_macros::adapter::TokenBuffer::append",
    "adapter: text of leaves": "std::io::Write::write_fmt",
    "adapter: replay output": "velquor_macros::adapter::TokenBuffer::replay",
    "core: vq_check_argument": "vq_check_argument [",
    "core: vq_expand": "vq_expand [",
    "bridge server (compiler side)": DISPATCH + " [",
}


def bridge_calls(path):
    names, methods, dispatches = {}, {}, 0
    callee = None
    with open(path, errors="replace") as profile:
        for line in profile:
            match = NAMED.match(line.rstrip("\n"))
            if match:
                kind, ident, name = match.groups()
                if name is not None:
                    names[ident] = name
                if kind == "cfn":
                    callee = names.get(ident, "")
                continue
            if line.startswith("calls=") and callee is not None:
                count = int(line.split("=", 1)[1].split()[0])
                if callee in API:
                    methods[API[callee]] = methods.get(API[callee], 0) + count
                if callee == DISPATCH:
                    dispatches += count
                callee = None
    return methods, dispatches


def inclusive_costs(path):
    text = subprocess.run(
        ["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
        capture_output=True, text=True, check=True,
    ).stdout
    costs = {}
    for line in text.splitlines():
        match = re.match(r"^\s*([\d,]+) \([^)]*\)\s+(.*)$", line)
        if not match:
            continue
        count, name = int(match.group(1).replace(",", "")), match.group(2) + " "
        for part, needles in PARTS.items():
            needles = needles if isinstance(needles, tuple) else (needles,)
            if part not in costs and any(n in name for n in needles):
                costs[part] = count
    return costs


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path, uses = sys.argv[1], int(sys.argv[2])
    methods, dispatches = bridge_calls(path)
    costs = inclusive_costs(path)
    print(json.dumps({
        "uses": uses,
        "bridge_calls": dispatches,
        "api_calls": dict(sorted(methods.items(), key=lambda m: -m[1])),
        "instructions": costs,
    }, indent=1))


if __name__ == "__main__":
    main()
