//! A small JSON reader for the compiler's and cargo's messages and the
//! probe's reports; the crate takes no registry dependencies, tests included.

#[derive(Debug, Clone, PartialEq)]
pub enum Json {
    Null,
    Bool(bool),
    Number(f64),
    String(String),
    Array(Vec<Json>),
    Object(Vec<(String, Json)>),
}

pub static NULL: Json = Json::Null;

impl Json {
    pub fn parse(text: &str) -> Result<Json, String> {
        let mut reader = Reader {
            bytes: text.as_bytes(),
            at: 0,
        };
        let value = reader.value()?;
        reader.skip_space();
        if reader.at != reader.bytes.len() {
            return Err(format!("trailing characters at byte {}", reader.at));
        }
        Ok(value)
    }

    /// The member `key` of an object, `Null` when absent or not an object.
    pub fn get(&self, key: &str) -> &Json {
        match self {
            Json::Object(members) => members
                .iter()
                .find(|(name, _)| name == key)
                .map_or(&NULL, |(_, value)| value),
            _ => &NULL,
        }
    }

    pub fn as_str(&self) -> Option<&str> {
        match self {
            Json::String(text) => Some(text),
            _ => None,
        }
    }

    pub fn as_usize(&self) -> Option<usize> {
        match self {
            Json::Number(n) if *n >= 0.0 && n.fract() == 0.0 => Some(*n as usize),
            _ => None,
        }
    }

    pub fn as_bool(&self) -> Option<bool> {
        match self {
            Json::Bool(b) => Some(*b),
            _ => None,
        }
    }

    pub fn as_array(&self) -> &[Json] {
        match self {
            Json::Array(items) => items,
            _ => &[],
        }
    }

    pub fn is_null(&self) -> bool {
        matches!(self, Json::Null)
    }
}

// Dropping a deep value would recurse once per level; this unnests it.
impl Drop for Json {
    fn drop(&mut self) {
        let mut pending = self.take_children();
        while let Some(mut value) = pending.pop() {
            pending.append(&mut value.take_children());
        }
    }
}

impl Json {
    fn take_children(&mut self) -> Vec<Json> {
        match self {
            Json::Array(items) => std::mem::take(items),
            Json::Object(members) => std::mem::take(members)
                .into_iter()
                .map(|(_, value)| value)
                .collect(),
            _ => Vec::new(),
        }
    }
}

/// An array or object still being read; an object's key waits for its value.
enum Container {
    Array(Vec<Json>),
    Object(Vec<(String, Json)>, String),
}

impl Container {
    fn push(&mut self, value: Json) {
        match self {
            Container::Array(items) => items.push(value),
            Container::Object(members, key) => members.push((std::mem::take(key), value)),
        }
    }

    fn finish(self) -> Json {
        match self {
            Container::Array(items) => Json::Array(items),
            Container::Object(members, _) => Json::Object(members),
        }
    }
}

struct Reader<'a> {
    bytes: &'a [u8],
    at: usize,
}

impl Reader<'_> {
    fn skip_space(&mut self) {
        while self.at < self.bytes.len() && self.bytes[self.at].is_ascii_whitespace() {
            self.at += 1;
        }
    }

    fn peek(&self) -> Option<u8> {
        self.bytes.get(self.at).copied()
    }

    fn expect(&mut self, byte: u8) -> Result<(), String> {
        self.skip_space();
        if self.peek() == Some(byte) {
            self.at += 1;
            Ok(())
        } else {
            Err(format!("expected `{}` at byte {}", byte as char, self.at))
        }
    }

    fn keyword(&mut self, word: &str, value: Json) -> Result<Json, String> {
        if self.bytes[self.at..].starts_with(word.as_bytes()) {
            self.at += word.len();
            Ok(value)
        } else {
            Err(format!("unexpected text at byte {}", self.at))
        }
    }

    /// One value, nested containers kept on an explicit stack so that a
    /// report of a deeply nested item cannot overflow the test's thread.
    fn value(&mut self) -> Result<Json, String> {
        let mut open: Vec<Container> = Vec::new();
        'values: loop {
            self.skip_space();
            let mut done = match self.peek() {
                Some(b'{') => {
                    self.at += 1;
                    self.skip_space();
                    if self.peek() == Some(b'}') {
                        self.at += 1;
                        Json::Object(Vec::new())
                    } else {
                        let key = self.key()?;
                        open.push(Container::Object(Vec::new(), key));
                        continue;
                    }
                }
                Some(b'[') => {
                    self.at += 1;
                    self.skip_space();
                    if self.peek() == Some(b']') {
                        self.at += 1;
                        Json::Array(Vec::new())
                    } else {
                        open.push(Container::Array(Vec::new()));
                        continue;
                    }
                }
                Some(b'"') => Json::String(self.string()?),
                Some(b't') => self.keyword("true", Json::Bool(true))?,
                Some(b'f') => self.keyword("false", Json::Bool(false))?,
                Some(b'n') => self.keyword("null", Json::Null)?,
                Some(_) => self.number()?,
                None => return Err("unexpected end of JSON".into()),
            };
            // Hands the finished value to its container, closing containers
            // as long as they end right after it.
            loop {
                let Some(container) = open.last_mut() else {
                    return Ok(done);
                };
                container.push(done);
                self.skip_space();
                match (self.peek(), &mut *container) {
                    (Some(b','), Container::Array(_)) => {
                        self.at += 1;
                        continue 'values;
                    }
                    (Some(b','), Container::Object(_, key)) => {
                        self.at += 1;
                        self.skip_space();
                        *key = self.key()?;
                        continue 'values;
                    }
                    (Some(b']'), Container::Array(_)) | (Some(b'}'), Container::Object(..)) => {
                        self.at += 1;
                        done = open.pop().unwrap().finish();
                    }
                    _ => return Err(format!("unexpected character at byte {}", self.at)),
                }
            }
        }
    }

    fn key(&mut self) -> Result<String, String> {
        let key = self.string()?;
        self.expect(b':')?;
        Ok(key)
    }

    fn number(&mut self) -> Result<Json, String> {
        let start = self.at;
        while let Some(b'-' | b'+' | b'.' | b'e' | b'E' | b'0'..=b'9') = self.peek() {
            self.at += 1;
        }
        let text = std::str::from_utf8(&self.bytes[start..self.at]).unwrap();
        text.parse()
            .map(Json::Number)
            .map_err(|_| format!("bad number `{text}` at byte {start}"))
    }

    fn hex4(&mut self) -> Result<u32, String> {
        let digits = self
            .bytes
            .get(self.at..self.at + 4)
            .and_then(|d| std::str::from_utf8(d).ok())
            .and_then(|d| u32::from_str_radix(d, 16).ok())
            .ok_or_else(|| format!("bad \\u escape at byte {}", self.at))?;
        self.at += 4;
        Ok(digits)
    }

    fn string(&mut self) -> Result<String, String> {
        self.expect(b'"')?;
        let mut text = Vec::new();
        loop {
            let byte = self.peek().ok_or("unterminated string")?;
            self.at += 1;
            match byte {
                b'"' => return String::from_utf8(text).map_err(|e| e.to_string()),
                b'\\' => {
                    let escape = self.peek().ok_or("unterminated escape")?;
                    self.at += 1;
                    let decoded = match escape {
                        b'"' => '"',
                        b'\\' => '\\',
                        b'/' => '/',
                        b'b' => '\u{8}',
                        b'f' => '\u{c}',
                        b'n' => '\n',
                        b'r' => '\r',
                        b't' => '\t',
                        b'u' => self.unicode_escape()?,
                        _ => return Err(format!("bad escape at byte {}", self.at)),
                    };
                    let mut buffer = [0; 4];
                    text.extend_from_slice(decoded.encode_utf8(&mut buffer).as_bytes());
                }
                _ => text.push(byte),
            }
        }
    }

    fn unicode_escape(&mut self) -> Result<char, String> {
        let first = self.hex4()?;
        let code = if (0xD800..0xDC00).contains(&first) {
            if !self.bytes[self.at..].starts_with(b"\\u") {
                return Err("lone surrogate".into());
            }
            self.at += 2;
            let second = self.hex4()?;
            0x10000 + ((first - 0xD800) << 10) + (second.wrapping_sub(0xDC00) & 0x3FF)
        } else {
            first
        };
        char::from_u32(code).ok_or_else(|| format!("bad code point {code:#x}"))
    }
}
