// Our coverage-guided fuzzer: a mutator loop over the decoders that read
// outside input (targets.cpp). The code under test is built with GCC's
// -fsanitize-coverage=trace-pc,trace-cmp under ASan and UBSan by `make fuzz`;
// the hooks below turn its edges and comparisons into a feature map, and an
// input that lights a new feature joins the corpus. Without that build (the
// smoke run in `make test`) the hooks are never called and the loop simply
// mutates the seeds.
//
//   marlune_fuzz [--runs=N] [--seed=N] [--corpus=DIR] [--out=DIR] [--timeout=S] [TARGET...]
//
// Runs each target (all when none is named) for N inputs, starting from the
// seed files in DIR/<target>/. A finding (an ASan/UBSan report, a crash,
// an input running longer than S seconds, 60 by default)
// ends the process with the input saved as OUT/crash-<target>; the figures
// of each target go to standard output.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/targets.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Coverage hooks (called by instrumented code)

namespace {
constexpr std::size_t kMapSize = 1 << 16;
std::uint8_t g_map[kMapSize];
thread_local std::uintptr_t g_prev = 0;

inline void hit(std::uintptr_t feature) {
  std::uint8_t& c = g_map[(feature ^ (feature >> 16)) & (kMapSize - 1)];
  if (c != 255) ++c;
}
inline void cmp_hit(std::uintptr_t pc, std::uint64_t a, std::uint64_t b) {
  // How close the operands are: each step towards equality is a feature.
  hit(pc * 31 + static_cast<std::uintptr_t>(__builtin_popcountll(a ^ b)));
}
}  // namespace

extern "C" {
void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  hit(pc ^ g_prev);
  g_prev = pc >> 1;
}
#define MARLUNE_CMP(name, T)                                                                              \
  void name(T a, T b) {                                                                                   \
    cmp_hit(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), static_cast<std::uint64_t>(a), \
            static_cast<std::uint64_t>(b));                                                               \
  }
MARLUNE_CMP(__sanitizer_cov_trace_cmp1, std::uint8_t)
MARLUNE_CMP(__sanitizer_cov_trace_cmp2, std::uint16_t)
MARLUNE_CMP(__sanitizer_cov_trace_cmp4, std::uint32_t)
MARLUNE_CMP(__sanitizer_cov_trace_cmp8, std::uint64_t)
MARLUNE_CMP(__sanitizer_cov_trace_const_cmp1, std::uint8_t)
MARLUNE_CMP(__sanitizer_cov_trace_const_cmp2, std::uint16_t)
MARLUNE_CMP(__sanitizer_cov_trace_const_cmp4, std::uint32_t)
MARLUNE_CMP(__sanitizer_cov_trace_const_cmp8, std::uint64_t)
#undef MARLUNE_CMP
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
void __sanitizer_cov_trace_switch(std::uint64_t val, std::uint64_t* cases) {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  for (std::uint64_t i = 0; i < cases[0]; ++i) cmp_hit(pc + i, val, cases[2 + i]);
}
void __sanitizer_cov_trace_div4(std::uint32_t) {}
void __sanitizer_cov_trace_div8(std::uint64_t) {}
void __sanitizer_cov_trace_gep(std::uintptr_t) {}
// Provided by the sanitizer runtime when there is one.
void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));
}

namespace {

// ---------------------------------------------------------------------------
// Findings

const char* g_target = "";
const Bytes* g_current = nullptr;
std::string g_crash_dir = ".";

void save_current() {
  if (g_current == nullptr) return;
  std::string path = g_crash_dir + "/crash-" + g_target;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "marlune_fuzz: input saved as %s\n", path.c_str());
  }
}

// An input that runs this long is a finding too: a decoder that spins
// holds the till's command (and its lock) for ever.
unsigned g_timeout_s = 60;

void on_timeout(int) {
  static const char text[] = "marlune_fuzz: an input ran past the time-out\n";
  (void)!write(2, text, sizeof text - 1);
  save_current();
  _exit(3);
}

void on_signal(int sig) {
  save_current();
  signal(sig, SIG_DFL);
  raise(sig);
}

// ---------------------------------------------------------------------------
// Mutation

// Pieces that the decoders care about: JSON syntax, numbers at the edges of
// the integer readers, Base64 padding, the device protocols' control bytes.
const std::vector<std::string> kDictionary = {
    "{",
    "}",
    "[",
    "]",
    "\"",
    ":",
    ",",
    "null",
    "true",
    "false",
    "0",
    "-1",
    "1.5",
    "1e309",
    "-0",
    "9007199254740991",
    "9007199254740992",
    "18446744073709551615",
    "18446744073709551616",
    "-9223372036854775808",
    "\\u0000",
    "\\ud800",
    "\"\"",
    "==",
    "=",
    "\x01",
    "\x02",
    "\x03",
    "\x04",
    "\x05",
    "\x06",
    "\x15",
    "\x16",
    "\xff",
    "\xfe\xff",
    "\xc3\xa9",
    "PRAGMA ",
    "SELECT ",
    "'",
    ";",
    "\x30\x82",
    "\x30\x59",
    "\x02\x01\x00",
};

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  Bytes mutate(const Bytes& base, const std::vector<Bytes>& corpus, std::size_t max_len) {
    Bytes b = base;
    const std::size_t rounds = 1 + below(4);
    for (std::size_t r = 0; r < rounds; ++r) step(b, corpus);
    if (b.size() > max_len) b.resize(max_len);
    return b;
  }

 private:
  void step(Bytes& b, const std::vector<Bytes>& corpus) {
    switch (below(b.empty() ? 2 : 10)) {
      case 0: {  // insert a dictionary word
        const auto& w = kDictionary[below(kDictionary.size())];
        b.insert(b.begin() + static_cast<long>(below(b.size() + 1)), w.begin(), w.end());
        break;
      }
      case 1: {  // insert random bytes
        const std::size_t n = 1 + below(8);
        auto at = b.begin() + static_cast<long>(below(b.size() + 1));
        for (std::size_t i = 0; i < n; ++i) at = b.insert(at, static_cast<std::uint8_t>(below(256))) + 1;
        break;
      }
      case 2:
        b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 3:
        b[below(b.size())] = static_cast<std::uint8_t>(below(256));
        break;
      case 4: {  // erase a run
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(16, b.size() - at));
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        break;
      }
      case 5: {  // duplicate a run
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(64, b.size() - at));
        Bytes run(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        b.insert(b.begin() + static_cast<long>(below(b.size() + 1)), run.begin(), run.end());
        break;
      }
      case 6: {  // splice with another corpus entry
        if (corpus.empty()) break;
        const Bytes& o = corpus[below(corpus.size())];
        if (o.empty()) break;
        const std::size_t from = below(o.size());
        const std::size_t n = 1 + below(o.size() - from);
        b.insert(b.begin() + static_cast<long>(below(b.size() + 1)), o.begin() + static_cast<long>(from),
                 o.begin() + static_cast<long>(from + n));
        break;
      }
      case 7: {  // a digit changed (numbers decide most branches of the readers)
        std::size_t at = below(b.size());
        b[at] = static_cast<std::uint8_t>('0' + below(10));
        break;
      }
      case 8: {  // swap two bytes
        std::swap(b[below(b.size())], b[below(b.size())]);
        break;
      }
      default: {  // overwrite with a dictionary word
        const auto& w = kDictionary[below(kDictionary.size())];
        const std::size_t at = below(b.size());
        for (std::size_t i = 0; i < w.size() && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(w[i]);
        break;
      }
    }
  }

  std::mt19937_64 rng_;
};

// ---------------------------------------------------------------------------
// The loop

// Bucketed hit counts, as the usual coverage-guided fuzzers do.
std::uint8_t bucket(std::uint8_t c) {
  if (c == 0) return 0;
  if (c <= 3) return c;
  if (c <= 7) return 4;
  if (c <= 15) return 5;
  if (c <= 31) return 6;
  if (c <= 127) return 7;
  return 8;
}

struct Figures {
  std::uint64_t runs = 0;
  std::size_t corpus = 0;
  std::size_t features = 0;
  double seconds = 0;
};

std::vector<Bytes> read_seeds(const fs::path& dir) {
  std::vector<Bytes> seeds;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return seeds;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

Figures fuzz_one(const marlune_fuzz::Target& target, const fs::path& corpus_dir, std::uint64_t runs,
                 std::uint64_t seed) {
  g_target = target.name;
  std::vector<std::uint8_t> seen(kMapSize, 0);  // best bucket per map slot
  std::size_t features = 0;
  auto run = [&](const Bytes& input) {
    std::memset(g_map, 0, sizeof g_map);
    g_prev = 0;
    g_current = &input;
    alarm(g_timeout_s);
    target.run(std::span<const std::uint8_t>(input));
    alarm(0);
    g_current = nullptr;
    bool fresh = false;
    for (std::size_t i = 0; i < kMapSize; ++i) {
      if (g_map[i] == 0) continue;
      const std::uint8_t b = bucket(g_map[i]);
      if (b > seen[i]) {
        if (seen[i] == 0) ++features;
        seen[i] = b;
        fresh = true;
      }
    }
    return fresh;
  };

  std::vector<Bytes> corpus = read_seeds(corpus_dir / target.name);
  if (corpus.empty()) corpus.push_back(Bytes{});
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t done = 0;
  for (const auto& s : corpus) {
    run(s);
    ++done;
  }
  Mutator mutator(seed);
  while (done < runs) {
    const Bytes& base = corpus[mutator.below(corpus.size())];
    Bytes input = mutator.mutate(base, corpus, target.max_len);
    if (run(input)) corpus.push_back(std::move(input));
    ++done;
    if (done % 100'000 == 0) {  // long runs report as they go
      std::fprintf(stderr, "%s: %llu inputs, corpus %zu, features %zu\n", target.name,
                   static_cast<unsigned long long>(done), corpus.size(), features);
    }
  }
  Figures f;
  f.runs = done;
  f.corpus = corpus.size();
  f.features = features;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t runs = 10'000;
  std::uint64_t seed = 1;
  fs::path corpus_dir = MARLUNE_FUZZ_CORPUS;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--runs=")) {
      runs = std::strtoull(argv[i] + 7, nullptr, 10);
    } else if (a.starts_with("--seed=")) {
      seed = std::strtoull(argv[i] + 7, nullptr, 10);
    } else if (a.starts_with("--corpus=")) {
      corpus_dir = std::string(a.substr(9));
    } else if (a.starts_with("--timeout=")) {
      g_timeout_s = static_cast<unsigned>(std::strtoul(argv[i] + 10, nullptr, 10));
    } else if (a.starts_with("--out=")) {
      g_crash_dir = std::string(a.substr(6));
    } else if (a.starts_with("--")) {
      std::fprintf(stderr,
                   "usage: marlune_fuzz [--runs=N] [--seed=N] [--corpus=DIR] [--out=DIR] [--timeout=S] [TARGET...]\n");
      return 2;
    } else {
      names.emplace_back(a);
    }
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) signal(sig, on_signal);
  signal(SIGALRM, on_timeout);

  const auto& all = marlune_fuzz::targets();
  std::vector<const marlune_fuzz::Target*> chosen;
  for (const auto& t : all)
    if (names.empty() || std::find(names.begin(), names.end(), t.name) != names.end()) chosen.push_back(&t);
  if (chosen.size() != (names.empty() ? all.size() : names.size())) {
    std::fprintf(stderr, "marlune_fuzz: unknown target; known:");
    for (const auto& t : all) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  for (const auto* t : chosen) {
    const Figures f = fuzz_one(*t, corpus_dir, runs, seed);
    std::printf("%-22s %10llu inputs  %6.1f s  corpus %5zu  features %6zu  no finding\n", t->name,
                static_cast<unsigned long long>(f.runs), f.seconds, f.corpus, f.features);
    std::fflush(stdout);
  }
  return 0;
}
