//! Watching the compiler while it expands: its system calls with the stack
//! of each (`strace -k`), and its environment reads through a preloaded
//! `getenv`.

use std::path::{Path, PathBuf};
use std::process::{Command, Output};

/// A traced system call and the objects (executable or library paths) on
/// its stack, innermost first.
pub struct Call {
    pub line: String,
    pub frames: Vec<String>,
}

impl Call {
    pub fn made_inside(&self, library_file: &str) -> bool {
        self.frames.iter().any(|frame| frame.contains(library_file))
    }
}

/// Runs `command` under `strace -f -k`, tracing the system calls of
/// `classes`, and returns each with its stack.
pub fn strace(command: Command, classes: &str, log: &Path) -> (Output, Vec<Call>) {
    let probe = Command::new("strace").arg("-V").output();
    assert!(
        probe.is_ok_and(|output| output.status.success()),
        "strace is not installed: this check traces the compiler's system calls \
         (Debian package `strace`)"
    );
    let mut traced = Command::new("strace");
    traced
        .args(["-f", "-qq", "-k", "-e", &format!("trace={classes}"), "-o"])
        .arg(log)
        .arg(command.get_program())
        .args(command.get_args());
    if let Some(dir) = command.get_current_dir() {
        traced.current_dir(dir);
    }
    let output = traced.output().expect("cannot run strace");
    let text = std::fs::read_to_string(log).expect("the strace log");
    assert!(
        text.contains(" > "),
        "strace printed no stacks: it must be built with stack tracing (-k)"
    );
    (output, parse(&text))
}

fn parse(log: &str) -> Vec<Call> {
    let mut calls: Vec<Call> = Vec::new();
    for line in log.lines() {
        match (line.strip_prefix(" > "), calls.last_mut()) {
            (Some(frame), Some(call)) => call.frames.push(frame.to_string()),
            _ => calls.push(Call {
                line: line.to_string(),
                frames: Vec::new(),
            }),
        }
    }
    calls
}

/// A shared object that defines `getenv` and `secure_getenv` in front of
/// libc's and logs, for each call, the variable and the object the call
/// came from (`dladdr` of the return address).
const GETENV_LOGGER: &str = r#"
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef char *(*lookup)(const char *);

static char *call(const char *function, const char *name, void *caller) {
  lookup next = (lookup)dlsym(RTLD_NEXT, function);
  const char *path = ((lookup)dlsym(RTLD_NEXT, "getenv"))("VQ_GETENV_LOG");
  Dl_info info;
  const char *object = dladdr(caller, &info) && info.dli_fname ? info.dli_fname : "?";
  if (path) {
    char line[4096];
    int len = snprintf(line, sizeof line, "%s %s %s\n", function, name ? name : "", object);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && len > 0) {
      ssize_t ignored = write(fd, line, (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
      (void)ignored;
      close(fd);
    }
  }
  return next ? next(name) : NULL;
}

char *getenv(const char *name) {
  return call("getenv", name, __builtin_return_address(0));
}

char *secure_getenv(const char *name) {
  return call("secure_getenv", name, __builtin_return_address(0));
}
"#;

/// Builds the logger in `dir` with the system's C compiler.
pub fn getenv_logger(dir: &Path) -> PathBuf {
    let source = dir.join("getenv_logger.c");
    let library = dir.join("libgetenv_logger.so");
    std::fs::write(&source, GETENV_LOGGER).expect("cannot write the logger");
    let cc = std::env::var("CC").unwrap_or_else(|_| "cc".to_string());
    let output = Command::new(&cc)
        .args(["-shared", "-fPIC", "-O1", "-o"])
        .arg(&library)
        .arg(&source)
        .arg("-ldl")
        .output()
        .unwrap_or_else(|e| panic!("cannot run the C compiler `{cc}`: {e}"));
    assert!(
        output.status.success(),
        "building the getenv logger failed:\n{}",
        String::from_utf8_lossy(&output.stderr)
    );
    library
}

/// One logged environment read: function, variable, calling object.
pub struct EnvironmentRead {
    pub variable: String,
    pub object: String,
}

/// Runs `command` with the logger preloaded.
pub fn environment_reads(
    mut command: Command,
    logger: &Path,
    log: &Path,
) -> (Output, Vec<EnvironmentRead>) {
    let _ = std::fs::remove_file(log);
    let output = command
        .env("LD_PRELOAD", logger)
        .env("VQ_GETENV_LOG", log)
        .output()
        .expect("cannot run the compiler");
    let text = std::fs::read_to_string(log).unwrap_or_default();
    let reads = text
        .lines()
        .filter_map(|line| {
            let mut fields = line.splitn(3, ' ');
            let _function = fields.next()?;
            Some(EnvironmentRead {
                variable: fields.next()?.to_string(),
                object: fields.next()?.to_string(),
            })
        })
        .collect();
    (output, reads)
}
