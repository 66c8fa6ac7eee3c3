//! The C ABI of the core, mirrored from `src/core/abi.h`.

#![allow(non_camel_case_types)]

pub const GROUP: u8 = 0;
pub const IDENT: u8 = 1;
pub const PUNCT: u8 = 2;
pub const LITERAL: u8 = 3;

pub const PAREN: u8 = 0;
pub const BRACE: u8 = 1;
pub const BRACKET: u8 = 2;
pub const NONE: u8 = 3;

pub const JOINT: u8 = 1;

pub const CALL_SITE: u8 = 0;
pub const WHOLE: u8 = 1;
pub const OPEN: u8 = 2;
pub const CLOSE: u8 = 3;

pub const OP_TREES: u8 = 0;
pub const OP_PUNCT: u8 = 1;
pub const OP_IDENT: u8 = 2;
pub const OP_STRING: u8 = 3;
pub const OP_LEX: u8 = 4;
pub const OP_OPEN: u8 = 5;
pub const OP_CLOSE: u8 = 6;

pub const EXPANDED: u32 = 0;
pub const REFUSED: u32 = 1;

#[repr(C)]
#[derive(Clone, Copy)]
pub struct vq_token {
    pub kind: u8,
    pub detail: u8,
    pub reserved: u16,
    pub end: u32,
    pub text: u32,
    pub len: u32,
}

#[repr(C)]
pub struct vq_input {
    pub tokens: *const vq_token,
    pub token_count: u32,
    pub argument_end: u32,
    pub text: *const u8,
    pub text_len: usize,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct vq_span_ref {
    pub token: u32,
    pub part: u8,
    pub mixed_site: u8,
    pub reserved: u16,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct vq_op {
    pub kind: u8,
    pub detail: u8,
    pub reserved: u16,
    pub first: u32,
    pub last: u32,
    pub text: u32,
    pub len: u32,
    pub span: vq_span_ref,
}

#[repr(C)]
pub struct vq_result {
    pub status: u32,
    pub ops: *const vq_op,
    pub op_count: usize,
    pub text: *const u8,
    pub text_len: usize,
}

extern "C" {
    pub fn vq_check_argument(input: *const vq_input) -> *mut vq_result;
    pub fn vq_expand(input: *const vq_input) -> *mut vq_result;
    pub fn vq_result_free(result: *mut vq_result);
}
