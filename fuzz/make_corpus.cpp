// Writes the fuzzer's seed corpus: each use of the attribute (and each
// `direct!` call) in the given Rust files, in the fuzzer's byte format, one
// file per distinct input, named by a hash of its bytes.
//
//   make_corpus OUT_DIR PATH...
#include "byte_format.hpp"
#include "fixture_uses.hpp"
#include "rust_lexer.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Mixes in one byte at a time by xor and multiplication, wrapping at 64 bits, so equal bytes get
// the same name in every run.
std::string hash_name(const std::string &bytes) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : bytes) {
    // Without the cast a byte above 127 could be sign-extended and change the upper bits too.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  // Sixteen hex digits and the terminator.
  char name[17];
  std::snprintf(name, sizeof name, "%016llx",
                static_cast<unsigned long long>(h));
  return name;
}

void seeds_of(const fs::path &path, std::set<std::string> &out) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream source;
  source << in.rdbuf();
  vq::fuzz::TokenBuffer file;
  std::string error;
  if (!vq::fuzz::lex_rust(source.str(), file, nullptr, &error)) {
    std::fprintf(stderr, "skipped %s: %s\n", path.c_str(), error.c_str());
    return;
  }
  const vq_input whole = file.input();
  for (const vq::fuzz::Use &use : vq::fuzz::find_uses(whole)) {
    std::string bytes;
    // Follows the order decode expects. For a bare attribute the end byte comes first, which keeps
    // the argument empty; without that byte decode would put in its default identifier.
    vq::fuzz::encode_trees(whole, use.argument_begin, use.argument_end, bytes);
    vq::fuzz::encode_end_of_argument(bytes);
    vq::fuzz::encode_trees(whole, use.item_begin, use.item_end, bytes);
    out.insert(bytes);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_corpus OUT_DIR PATH...\n");
    return 2;
  }
  const fs::path out_dir = argv[1];
  fs::create_directories(out_dir);
  // Gathered over all paths before writing, so a use repeated in several files gives one seed.
  std::set<std::string> seeds;
  for (int k = 2; k < argc; ++k) {
    if (fs::is_regular_file(argv[k])) {
      seeds_of(argv[k], seeds);
      continue;
    }
    for (const auto &entry : fs::recursive_directory_iterator(argv[k]))
      if (entry.is_regular_file() && entry.path().extension() == ".rs")
        seeds_of(entry.path(), seeds);
  }
  for (const std::string &bytes : seeds) {
    // The temporary stream is closed at the end of the statement. A file of the same name is
    // overwritten; others in the directory stay.
    std::ofstream(out_dir / hash_name(bytes), std::ios::binary) << bytes;
  }
  std::printf("%zu seeds written to %s\n", seeds.size(), out_dir.c_str());
  return 0;
}
