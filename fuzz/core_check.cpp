// Runs the core, built with the sanitizers, over what the tests feed the
// compiler and over inputs built to hurt: every answer is checked against the
// answer invariants, and no expansion may leave memory behind.
//
//   core_check fixtures PATH...  every use in the .rs files under PATH
//   core_check shapes            deep nesting on small stacks, linear time,
//                                every keyword in every position
//   core_check replay FILE...    fuzzer inputs: their tokens, then the check
#include "answer_check.hpp"
#include "byte_format.hpp"
#include "fixture_uses.hpp"
#include "rust_lexer.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
// The test for the sanitizer is nested because a preprocessor without __has_feature cannot parse a
// call of it, even behind a failed `defined` on the same line.
#define VQ_LEAK_CHECK 1
#endif
#endif

namespace fs = std::filesystem;
using vq::fuzz::TokenBuffer;

namespace {

// Touched by the main thread alone, since the threads of expand_on_stack only expand. Any nonzero
// count makes the exit status 1.
int failures = 0;

// Counts and prints, then lets the run go on, so that one run can show several failures.
void report(const std::string &where, const std::string &what) {
  ++failures;
  std::fprintf(stderr, "FAIL %s: %s\n", where.c_str(), what.c_str());
}

// Leaks of this one expansion, reported at once so that they name it. A
// leak stays leaked, so only the first one found names its expansion.
bool leaked() {
#ifdef VQ_LEAK_CHECK
  static bool found = false;
  if (found)
    return false;
  // The recoverable form returns nonzero on a leak instead of ending the process, so the inputs
  // after it still run.
  found = __lsan_do_recoverable_leak_check() != 0;
  return found;
#else
  return false;
#endif
}

// Owns the two results of one input and frees them at the end of its scope. Hand it on by
// reference: a copy would free the same results a second time.
struct Answers {
  vq_result *argument = nullptr;
  vq_result *expansion = nullptr;
  ~Answers() {
    vq_result_free(argument);
    vq_result_free(expansion);
  }
};

// `answers` must be fresh, because results already in it would be overwritten and never freed.
void expand(const vq_input &input, Answers &answers) {
  answers.argument = vq_check_argument(&input);
  answers.expansion = vq_expand(&input);
}

// Runs the expansion on a thread of its own with `stack` bytes of stack.
void expand_on_stack(const vq_input &input, Answers &answers, size_t stack) {
  // Lives in this frame. The thread may use it because the join below comes before the return.
  struct Job {
    const vq_input *input;
    Answers *answers;
  } job{&input, &answers};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  pthread_t thread;
  // Captures nothing, so that it converts to the plain function pointer pthread_create takes; the
  // job travels through the void pointer instead.
  const auto body = [](void *arg) -> void * {
    auto *j = static_cast<Job *>(arg);
    expand(*j->input, *j->answers);
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    report("thread", "cannot start a thread");
    // Fills the answers on the caller's own stack, since check_deep goes on to read them even when
    // no thread could start.
    expand(input, answers);
  } else {
    // Both answers are written by the time this returns, so the caller can read and free them
    // without a lock.
    pthread_join(thread, nullptr);
  }
  pthread_attr_destroy(&attr);
}

// Checks the answers; returns the expansion's status, or -1 when broken.
int check(const std::string &where, const vq_input &input,
          const Answers &answers) {
  const std::string broken =
      vq::fuzz::check_answers(input, answers.argument, answers.expansion);
  if (!broken.empty()) {
    report(where, broken);
    return -1;
  }
  // The expansion is read only after check_answers has found nothing broken.
  return static_cast<int>(answers.expansion->status);
}

std::string read_file(const fs::path &path) {
  // Binary mode keeps the bytes as they are, which replay needs. A file that cannot be opened
  // comes back as an empty string, like an empty file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- fixtures ---------------------------------------------------------------

int run_fixture(const fs::path &path) {
  TokenBuffer file;
  // Holds one source line per token of `file`, so a token index such as use.at indexes it too.
  std::vector<unsigned> lines;
  std::string error;
  // A few fixtures hold text that is not Rust on purpose.
  if (!vq::fuzz::lex_rust(read_file(path), file, &lines, &error)) {
    std::printf("skipped %s: %s\n", path.c_str(), error.c_str());
    return 0;
  }
  const vq_input whole = file.input();
  const auto uses = vq::fuzz::find_uses(whole);
  for (const vq::fuzz::Use &use : uses) {
    const std::string where =
        path.string() + ":" + std::to_string(lines.at(use.at));
    TokenBuffer buffer = vq::fuzz::input_of(whole, file.text(), use);
    const vq_input input = buffer.input();
    {
      // The inner scope frees both results before the leak check below. Held any longer, they
      // would still be reachable, and memory that vq_result_free misses would not be found under
      // this use.
      Answers answers;
      expand(input, answers);
      check(where, input, answers);
    }
    if (leaked())
      report(where, "memory leaked by this expansion");
  }
  return static_cast<int>(uses.size());
}

int run_fixtures(const std::vector<std::string> &roots) {
  std::vector<fs::path> files;
  for (const std::string &root : roots) {
    // A file named outright is taken whatever its extension; only directories are filtered to
    // `.rs`.
    if (fs::is_regular_file(root)) {
      files.emplace_back(root);
      continue;
    }
    for (const auto &entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file() && entry.path().extension() == ".rs")
        files.push_back(entry.path());
  }
  // Directory iteration has no fixed order, so sorting keeps the order of the messages the same
  // from run to run.
  std::sort(files.begin(), files.end());
  int uses = 0;
  for (const fs::path &file : files)
    uses += run_fixture(file);
  std::printf("fixtures: %zu files, %d uses expanded\n", files.size(), uses);
  return uses;
}

// --- shapes ---------------------------------------------------------------

std::string repeated(std::string_view piece, size_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (size_t k = 0; k < n; ++k)
    s += piece;
  return s;
}

// A function of `n` repetitions of one construct. `valid` when the
// compiler parses it, so that only running out of stack may refuse it.
struct Shape {
  // Also the key in slow_shapes, so two shapes of the same name would be skipped together.
  const char *name;
  bool valid;
  // Gives the item's source for a repetition count; it is called with 64, 2000, 8000 and 30000.
  std::function<std::string(size_t)> source;
};

// The function carries the same name that buffer_of passes as the argument.
std::string function_with_body(const std::string &body) {
  return "pub fn vq_digest_init() { " + body + " }";
}

const std::vector<Shape> &shapes() {
  static const std::vector<Shape> all = {
      {"flat body", true,
       [](size_t n) { return function_with_body(repeated("let x = 1; ", n)); }},
      {"else if chain", true,
       [](size_t n) {
         // With n = 2 the body is `if a {} else if a {} else if a {} else {}`: a long chain in the
         // source that is nested in Rust's grammar.
         return function_with_body("if a {} " + repeated("else if a {} ", n) +
                                   "else {}");
       }},
      {"method chain", true,
       [](size_t n) { return function_with_body("x" + repeated(".f()", n)); }},
      {"nested parentheses", true,
       [](size_t n) {
         return function_with_body(repeated("(", n) + "1" + repeated(")", n));
       }},
      {"nested brackets", true,
       [](size_t n) {
         return function_with_body(repeated("[", n) + "1" + repeated("]", n));
       }},
      {"nested blocks", true,
       [](size_t n) {
         return function_with_body(repeated("{", n) + "1" + repeated("}", n));
       }},
      {"nested generics", true,
       [](size_t n) {
         // With n = 2 this is `fn f() -> Vec<Vec<u8>> {}`. The closers stand side by side, so the
         // parser has to take a run of `>` apart.
         return "fn f() -> " + repeated("Vec<", n) + "u8" + repeated(">", n) +
                " {}";
       }},
      {"nested parameter patterns", true,
       [](size_t n) {
         return "fn f(" + repeated("(", n) + "x" + repeated(")", n) +
                ": u8) {}";
       }},
      {"nested tuple types", true,
       [](size_t n) {
         // The comma makes each level a one-element tuple instead of mere parentheses: n = 2 gives
         // `((u8,),)`.
         return "fn f(x: " + repeated("(", n) + "u8" + repeated(",)", n) +
                ") {}";
       }},
      {"reference types", true,
       [](size_t n) { return "fn f(x: " + repeated("& ", n) + "u8) {}"; }},
      {"qualified paths", true,
       [](size_t n) {
         // Each level wraps the one before it as its self type: n = 2 gives `<<T as A>::B as
         // A>::B`.
         return "fn f() -> " + repeated("<", n) + "T" +
                repeated(" as A>::B", n) + " {}";
       }},
      {"unary operators", true,
       [](size_t n) { return function_with_body(repeated("- ! ", n) + "x"); }},
      {"assignments", true,
       [](size_t n) { return function_with_body(repeated("x = ", n) + "1"); }},
      {"binary operators", true,
       [](size_t n) { return function_with_body("1" + repeated(" + 1", n)); }},
      {"closures", true,
       [](size_t n) { return function_with_body(repeated("|x| ", n) + "x"); }},
      {"returns", true,
       [](size_t n) { return function_with_body(repeated("return ", n)); }},
      {"expression attributes", true,
       [](size_t n) {
         return function_with_body("(" + repeated("#[a] ", n) + "x)");
       }},
      {"long path", true,
       [](size_t n) { return function_with_body("a" + repeated("::a", n)); }},
      {"runs of `<`", false,
       [](size_t n) { return function_with_body(repeated("<", n)); }},
      {"runs of `<` in the return type", false,
       [](size_t n) { return "fn f() -> " + repeated("<", n) + " {}"; }},
      {"unclosed generics", false,
       [](size_t n) { return "fn f" + repeated("<T", n) + "() {}"; }},
      {"cast to a long path", false,
       [](size_t n) {
         // Invalid because Rust reads a `<` after the type of a cast as the start of generic
         // arguments, here never closed.
         return function_with_body("x as a" + repeated("::a", n) + " < y");
       }},
      {"cast to references", true,
       [](size_t n) {
         // The lifetime keeps the `&` signs apart, so none of them pair up as `&&`.
         return function_with_body("x as " + repeated("&'a ", n) + "u8");
       }},
      {"outer attributes", true,
       [](size_t n) { return repeated("#[a] ", n) + "fn f() {}"; }},
      {"statement attributes", true,
       [](size_t n) {
         return function_with_body(repeated("#[a] ", n) + "let x = 1;");
       }},
      {"inner attributes", true,
       [](size_t n) { return function_with_body(repeated("#![a] ", n)); }},
      {"impl trait returns", true,
       [](size_t n) {
         // Valid here means only that it parses; n = 2 gives `impl Fn() -> impl Fn() -> u8`.
         return "fn f() -> " + repeated("impl Fn() -> ", n) + "u8 {}";
       }},
  };
  return all;
}

TokenBuffer buffer_of(const std::string &item) {
  TokenBuffer buffer;
  // The argument has to be complete before the item is lexed in, since end_argument marks the
  // border between the two.
  buffer.ident("vq_digest_init", false);
  buffer.end_argument();
  std::string error;
  // lex_rust appends nothing when it fails, so the buffer then holds the argument alone and the
  // caller still expands it.
  if (!vq::fuzz::lex_rust(item, buffer, nullptr, &error))
    report("shape", "does not lex: " + error);
  return buffer;
}

// Undelimited groups nested `n` deep around the body's expression, as
// macro_rules fragments arrive.
TokenBuffer invisible_nesting(size_t n) {
  // Built token by token, because source text has no spelling for an undelimited group. With n = 2
  // the body's brace group holds a group that holds a group that holds `1`.
  TokenBuffer buffer = buffer_of("fn f()");
  buffer.open(VQ_BRACE);
  for (size_t k = 0; k < n; ++k)
    buffer.open(VQ_NONE);
  buffer.literal("1");
  return buffer;
}

// Valid shapes that the stack guard refused.
int refused_for_stack = 0;

// A valid shape may be refused only for lack of stack, and only when
// `deep`: at a depth the compiler parses on its default stack it expands.
void check_deep(const std::string &where, bool valid, bool deep,
                TokenBuffer buffer, size_t stack) {
  const vq_input input = buffer.input();
  Answers answers;
  expand_on_stack(input, answers, stack);
  // A broken answer has been reported by check and comes back as -1, so it ends here too, as does
  // any answer to an invalid shape.
  if (check(where, input, answers) != VQ_REFUSED || !valid)
    return;
  const std::string message = vq::fuzz::refusal_message(answers.expansion);
  // Compares the core's exact wording, so rewording that message turns these refusals into
  // failures. At x64, where `deep` is false, even this message is a failure.
  if (deep && message == "nesting too deep")
    ++refused_for_stack;
  else
    report(where, "valid input refused: " + message);
}

// Shapes that failed the time check would take too long at depth.
std::vector<std::string> slow_shapes;

void run_deep_nesting() {
  constexpr size_t small_stack = 1u << 20;
  constexpr size_t deep = 30000;
  for (const Shape &shape : shapes()) {
    const std::string name = shape.name;
    // From x8000 to x30000 the input grows 3.75 times, which a quadratic step turns into about 14
    // times the time, so shapes already found slow are left out.
    if (std::find(slow_shapes.begin(), slow_shapes.end(), name) !=
        slow_shapes.end())
      continue;
    // The first depth must expand; the second may be refused, but has to come back with a
    // well-formed answer instead of overflowing the stack.
    check_deep(name + " x64 (8 MiB stack)", shape.valid, false,
               buffer_of(shape.source(64)), 8u << 20);
    check_deep(name + " x30000 (1 MiB stack)", shape.valid, true,
               buffer_of(shape.source(deep)), small_stack);
  }
  check_deep("undelimited groups x30000 (1 MiB stack)", true, true,
             invisible_nesting(deep), small_stack);
  std::printf("deep nesting: %zu shapes, %d valid ones refused for lack of "
              "stack\n",
              shapes().size() + 1, refused_for_stack);
}

double seconds_to_expand(const vq_input &input) {
  // Larger than any real run, so the first measurement replaces it. The fastest of three is kept
  // because other load on the machine can only add time.
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    Answers answers;
    const auto start = std::chrono::steady_clock::now();
    // A stack of 1 GiB leaves room for 8000 levels, so that the time is that of a whole expansion
    // and not of an early refusal for depth.
    expand_on_stack(input, answers, 1u << 30);
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Four times the input may take a little over four times as long, never
// the sixteen times of a quadratic step.
void run_linear_time() {
  constexpr size_t n = 2000;
  for (const Shape &shape : shapes()) {
    TokenBuffer small = buffer_of(shape.source(n));
    TokenBuffer large = buffer_of(shape.source(4 * n));
    const double t1 = seconds_to_expand(small.input());
    const double t4 = seconds_to_expand(large.input());
    // Nine lies between the 4 of a linear step and the 16 of a quadratic one: 2 ms then 17 ms
    // passes, 2 ms then 20 ms fails. Below 5 ms the ratio is mostly noise and is ignored.
    if (t4 > 0.005 && t4 > 9 * t1) {
      slow_shapes.push_back(shape.name);
      report(std::string(shape.name) + " (time)",
             "x" + std::to_string(n) + " took " + std::to_string(t1) + " s, x" +
                 std::to_string(4 * n) + " took " + std::to_string(t4) + " s");
    }
  }
  std::printf("linear time: %zu shapes\n", shapes().size());
}

// Each word of the grammar in each place of a function where a name, a
// type, an expression or a pattern goes.
void run_keywords_everywhere() {
  static const char *const words[] = {
      "Self",    "_",        "abstract", "as",     "async",       "await",
      "become",  "box",      "break",    "const",  "continue",    "crate",
      "do",      "dyn",      "else",     "enum",   "extern",      "false",
      "final",   "fn",       "for",      "if",     "impl",        "in",
      "let",     "loop",     "macro",    "match",  "mod",         "move",
      "mut",     "override", "priv",     "pub",    "ref",         "return",
      "self",    "static",   "struct",   "super",  "trait",       "true",
      "try",     "type",     "typeof",   "unsafe", "unsized",     "use",
      "virtual", "where",    "while",    "yield",  "union",       "default",
      "auto",    "raw",      "safe",     "gen",    "macro_rules", "'static"};
  // Each entry holds exactly one capital K, the spot for the word. A second one would stay in the
  // source, as only the first is replaced.
  static const char *const places[] = {
      "K fn f() {}",
      "fn K() {}",
      "fn f K() {}",
      "fn f<K>() {}",
      "fn f<T: K>() {}",
      "fn f(K: u8) {}",
      "fn f(x: K) {}",
      "fn f(K) {}",
      "fn f() -> K {}",
      "fn f() where K: T {}",
      "fn f() where T: K {}",
      "fn f() { K }",
      "fn f() { K; }",
      "fn f() { let K = 1; }",
      "fn f() { let x: K; }",
      "fn f() { x.K() }",
      "fn f() { K::x }",
      "fn f() { x::K }",
      "fn f() { K!() }",
      "fn f() { match x { K => {} } }",
      "fn f() { if K {} }",
      "fn f() { (K) }",
      "fn f() { K x }",
      "fn f() {} K",
      "#[K] fn f() {}",
      "pub(K) fn f() {}",
      "fn f() { 'K: loop {} }",
      "extern K fn f() {}",
      "fn f() { x as K }",
      "fn f() { #![K] }",
      "fn f() { K { } }",
      "fn f(&K) {}",
  };
  size_t cases = 0;
  for (const char *word : words) {
    for (const std::string place : places) {
      // `'static` put into `'K` would give two quotes in a row, which is no lifetime.
      if (word[0] == '\'' && place.find("'K") != std::string::npos)
        continue;
      std::string item = place;
      // For example `fn f(K: u8) {}` with `self` becomes `fn f(self: u8) {}`.
      item.replace(item.find('K'), 1, word);
      for (const bool raw_argument : {false, true}) {
        TokenBuffer buffer;
        // An identifier token cannot hold a lifetime, so `'static` is passed as the word without
        // its quote.
        buffer.ident(word[0] == '\'' ? "static" : word, raw_argument);
        buffer.end_argument();
        std::string error;
        if (!vq::fuzz::lex_rust(item, buffer, nullptr, &error))
          report(item, "does not lex: " + error);
        const vq_input input = buffer.input();
        Answers answers;
        expand(input, answers);
        // The status is dropped on purpose: many of these items are not Rust, so a refusal is as
        // good as an expansion and only a broken answer counts.
        check(std::string("`") + item + "` under `" +
                  (raw_argument ? "r#" : "") + word + "`",
              input, answers);
        ++cases;
      }
    }
  }
  // Checked once after the loops, not per input. The check sees the whole process, so a leak from
  // the time and nesting runs before it would show up here as well.
  if (leaked())
    report("keywords", "memory leaked");
  std::printf("keywords everywhere: %zu inputs\n", cases);
}

// --- replay ---------------------------------------------------------------

// The buffer written out as Rust-like text: `«` `»` mark undelimited groups,
// `~` joins a punctuation to the next token.
std::string printed(const vq_input &input) {
  std::string s;
  // The groups still open, innermost last, each with the index just past its last token and its
  // closing character.
  std::vector<std::pair<uint32_t, char>> open;
  for (uint32_t i = 0; i < input.token_count; ++i) {
    // A loop, because several groups can end at the same token: in `((a)) b` both close before
    // `b`.
    while (!open.empty() && open.back().first == i) {
      s += open.back().second;
      s += ' ';
      open.pop_back();
    }
    // Comes after the closers, so that groups of the argument are closed above the marker.
    if (i == input.argument_end)
      s += "\n=== item ===\n";
    const vq_token &t = input.tokens[i];
    const std::string_view text(input.text + t.text, t.len);
    if (t.kind == VQ_GROUP) {
      static const char *const opens[] = {"(", "{", "[", "\u00ab"};
      static const char closes[] = {')', '}', ']', '\0'};
      s += opens[t.detail];
      open.emplace_back(t.end, closes[t.detail]);
      if (t.detail == VQ_NONE)
        open.back().second = '\0';
    } else {
      if (t.kind == VQ_IDENT && t.detail != 0)
        s += "r#";
      s += text;
      if (t.kind == VQ_PUNCT && t.detail == VQ_JOINT)
        s += '~';
    }
    s += ' ';
  }
  // Groups that reach the end of the buffer have no later token to close them in the loop.
  for (; !open.empty(); open.pop_back())
    s += open.back().second;
  std::string clean;
  for (const char c : s)
    if (c != '\0')
      clean += c;
  return clean;
}

void replay(const std::string &path) {
  const std::string bytes = read_file(path);
  TokenBuffer buffer;
  // The same decoder as in the fuzz target, so a saved input gives the tokens that the target saw.
  vq::fuzz::decode(reinterpret_cast<const uint8_t *>(bytes.data()),
                   bytes.size(), buffer);
  const vq_input input = buffer.input();
  std::printf("%s: %u tokens\n", path.c_str(), input.token_count);
  // Longer buffers are only counted, to keep the output readable.
  if (input.token_count < 400)
    std::printf("%s\n", printed(input).c_str());
  Answers answers;
  expand(input, answers);
  // A refusal is printed for information and is not a failure.
  if (check(path, input, answers) == VQ_REFUSED)
    std::printf("refused: %s\n",
                vq::fuzz::refusal_message(answers.expansion).c_str());
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "usage: core_check fixtures PATH... | shapes\n");
    return 2;
  }
  if (args[0] == "fixtures") {
    // Finding no use counts as a failure, so that a wrong path cannot pass as a clean run.
    if (run_fixtures({args.begin() + 1, args.end()}) == 0)
      report("fixtures", "no use of the attribute found");
  } else if (args[0] == "shapes") {
    // Has to run first: it fills slow_shapes, which run_deep_nesting reads to leave out shapes
    // that would take too long.
    run_linear_time();
    run_deep_nesting();
    run_keywords_everywhere();
    if (leaked())
      report("shapes", "memory leaked");
  } else if (args[0] == "replay") {
    for (size_t k = 1; k < args.size(); ++k)
      replay(args[k]);
  } else {
    std::fprintf(stderr, "unknown command %s\n", args[0].c_str());
    // Status 2 means a wrong command line, 1 that some check failed.
    return 2;
  }
  std::printf("core_check %s: %d failures\n", args[0].c_str(), failures);
  return failures == 0 ? 0 : 1;
}
