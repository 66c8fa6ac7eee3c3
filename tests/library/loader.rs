//! The library loaded into this process by the dynamic loader alone: no
//! compiler, and nothing in it is ever called.

use std::ffi::{c_char, c_int, c_void, CStr, CString};
use std::path::Path;

// In libc since glibc 2.34, which the standard library links anyway.
extern "C" {
    fn dlopen(filename: *const c_char, flags: c_int) -> *mut c_void;
    fn dlsym(handle: *mut c_void, symbol: *const c_char) -> *mut c_void;
    fn dlerror() -> *mut c_char;
}

const RTLD_NOW: c_int = 2;

/// A loaded library. It is never closed: its addresses stay valid for the
/// life of the test process.
pub struct Loaded(*mut c_void);

fn last_error() -> String {
    let error = unsafe { dlerror() };
    if error.is_null() {
        return "no error text".to_string();
    }
    unsafe { CStr::from_ptr(error) }
        .to_string_lossy()
        .into_owned()
}

impl Loaded {
    /// Loads with every symbol bound at once, so that a reference the
    /// system's libraries cannot satisfy fails here.
    pub fn open(path: &Path) -> Loaded {
        let name = CString::new(path.to_str().expect("UTF-8 path")).unwrap();
        let handle = unsafe { dlopen(name.as_ptr(), RTLD_NOW) };
        assert!(
            !handle.is_null(),
            "dlopen {}: {}",
            path.display(),
            last_error()
        );
        Loaded(handle)
    }

    pub fn symbol(&self, name: &str) -> usize {
        let name = CString::new(name).unwrap();
        let address = unsafe { dlsym(self.0, name.as_ptr()) };
        assert!(!address.is_null(), "dlsym {name:?}: {}", last_error());
        address as usize
    }
}

/// Reads `N` little-endian words of 8 bytes at `address`.
///
/// # Safety
/// `address` must point to `8 * N` readable bytes.
pub unsafe fn words<const N: usize>(address: usize) -> [u64; N] {
    std::ptr::read_unaligned(address as *const [u64; N])
}

/// # Safety
/// `address` must point to `len` readable bytes.
pub unsafe fn bytes(address: usize, len: usize) -> Vec<u8> {
    std::slice::from_raw_parts(address as *const u8, len).to_vec()
}

/// # Safety
/// `address` must point to two readable 32-bit words.
pub unsafe fn counter_pair(address: usize) -> [u32; 2] {
    std::ptr::read_unaligned(address as *const [u32; 2])
}

/// A line of `/proc/self/maps`: the protections that the loader left on an
/// address, after relocation.
#[derive(Debug)]
pub struct Mapping {
    pub permissions: String,
    pub path: String,
}

pub fn mapping_of(address: usize) -> Mapping {
    let maps = std::fs::read_to_string("/proc/self/maps").expect("/proc/self/maps");
    maps.lines()
        .find_map(|line| {
            let mut fields = line.split_whitespace();
            let (start, end) = fields.next()?.split_once('-')?;
            let start = usize::from_str_radix(start, 16).ok()?;
            let end = usize::from_str_radix(end, 16).ok()?;
            if !(start..end).contains(&address) {
                return None;
            }
            let permissions = fields.next()?.to_string();
            let path = fields.nth(3).unwrap_or_default().to_string();
            Some(Mapping { permissions, path })
        })
        .unwrap_or_else(|| panic!("no mapping holds {address:#x}"))
}
