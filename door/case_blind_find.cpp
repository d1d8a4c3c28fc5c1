#include "door/case_blind_find.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FREQ_FIND_X86 1
#endif

namespace {

constexpr std::array<uint8_t, 256> make_upper_table() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
  return table;
}
constexpr std::array<uint8_t, 256> kUpper = make_upper_table();

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// How often a byte turns up in a file list, roughly: blanks and the common
// letters of descriptions most, punctuation and bytes above 0x7F least. The
// two rarest needle bytes are probed first, so fewer places reach the full
// comparison.
int commonness(uint8_t c) {
  static constexpr std::string_view kLettersByUse = "ETAOINSRHLDCUMFPGWYBVKXJQZ";
  if (c == ' ') return 100;
  if (is_letter(c)) return 90 - 3 * static_cast<int>(kLettersByUse.find(kUpper[c]));
  if (c >= '0' && c <= '9') return 55;
  if (c == '.' || c == '-') return 45;
  if (c >= 0x80) return 5;
  return 10;
}

CaseBlindFinder::Probe probe_at(std::string_view needle, size_t offset) {
  CaseBlindFinder::Probe p;
  p.offset = offset;
  uint8_t c = static_cast<uint8_t>(needle[offset]);
  p.fold = is_letter(c) ? 0x20 : 0;
  p.want = static_cast<uint8_t>(c | p.fold);
  return p;
}

inline bool probe_hits(const CaseBlindFinder::Probe& p, const char* at) {
  return (static_cast<uint8_t>(at[p.offset]) | p.fold) == p.want;
}

// Byte by byte from `from`: the places too few for a vector compare, and
// every place where there is no vector unit. The first verified place in
// [from, last_start], or npos; `verify` is the full comparison.
template <typename Verify>
size_t scan_plain(const char* s, size_t from, size_t last_start, const CaseBlindFinder::Probe& a,
                  const CaseBlindFinder::Probe& b, const Verify& verify) {
  for (size_t p = from; p <= last_start; ++p)
    if (probe_hits(a, s + p) && probe_hits(b, s + p) && verify(p)) return p;
  return std::string_view::npos;
}

#ifdef FREQ_FIND_X86
// One bit for each of the 32 starting places at `at` where both probes hit.
__attribute__((target("avx2"))) inline uint32_t avx2_hits(const char* at,
                                                          const CaseBlindFinder::Probe& a,
                                                          const CaseBlindFinder::Probe& b) {
  __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + a.offset));
  __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + b.offset));
  __m256i ea = _mm256_cmpeq_epi8(_mm256_or_si256(va, _mm256_set1_epi8(static_cast<char>(a.fold))),
                                 _mm256_set1_epi8(static_cast<char>(a.want)));
  __m256i eb = _mm256_cmpeq_epi8(_mm256_or_si256(vb, _mm256_set1_epi8(static_cast<char>(b.fold))),
                                 _mm256_set1_epi8(static_cast<char>(b.want)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(ea, eb)));
}

// Both probes compared for 64 starting places at a time; only places where
// both hit are looked at byte by byte. Returns the first verified place in
// [from, last_start], or npos; `verify` is the full comparison.
template <typename Verify>
__attribute__((target("avx2"))) size_t scan_avx2(const char* s, size_t from, size_t last_start,
                                                  const CaseBlindFinder::Probe& a,
                                                  const CaseBlindFinder::Probe& b,
                                                  const Verify& verify) {
  size_t p = from;
  while (p + 64 <= last_start + 1) {
    uint64_t mask = avx2_hits(s + p, a, b) | (static_cast<uint64_t>(avx2_hits(s + p + 32, a, b)) << 32);
    while (mask != 0) {
      size_t at = p + static_cast<size_t>(__builtin_ctzll(mask));
      if (verify(at)) return at;
      mask &= mask - 1;
    }
    p += 64;
  }
  return scan_plain(s, p, last_start, a, b, verify);
}

template <typename Verify>
size_t scan_sse2(const char* s, size_t from, size_t last_start, const CaseBlindFinder::Probe& a,
                 const CaseBlindFinder::Probe& b, const Verify& verify) {
  const __m128i fold_a = _mm_set1_epi8(static_cast<char>(a.fold));
  const __m128i want_a = _mm_set1_epi8(static_cast<char>(a.want));
  const __m128i fold_b = _mm_set1_epi8(static_cast<char>(b.fold));
  const __m128i want_b = _mm_set1_epi8(static_cast<char>(b.want));
  size_t p = from;
  while (p + 16 <= last_start + 1) {
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + a.offset));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + b.offset));
    __m128i ea = _mm_cmpeq_epi8(_mm_or_si128(va, fold_a), want_a);
    __m128i eb = _mm_cmpeq_epi8(_mm_or_si128(vb, fold_b), want_b);
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(ea, eb)));
    while (mask != 0) {
      size_t at = p + static_cast<size_t>(__builtin_ctz(mask));
      if (verify(at)) return at;
      mask &= mask - 1;
    }
    p += 16;
  }
  return scan_plain(s, p, last_start, a, b, verify);
}

bool have_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

}  // namespace

CaseBlindFinder::CaseBlindFinder(std::string_view needle) : needle_(needle) {
  if (needle_.empty()) return;
  size_t rarest = 0;
  for (size_t i = 1; i < needle_.size(); ++i)
    if (commonness(static_cast<uint8_t>(needle_[i])) <
        commonness(static_cast<uint8_t>(needle_[rarest])))
      rarest = i;
  // The second probe is the rarest of the others; a one-byte needle probes
  // its byte twice.
  size_t next = rarest;
  for (size_t i = 0; i < needle_.size(); ++i) {
    if (i == rarest) continue;
    if (next == rarest || commonness(static_cast<uint8_t>(needle_[i])) <
                              commonness(static_cast<uint8_t>(needle_[next])))
      next = i;
  }
  first_ = probe_at(needle_, rarest);
  second_ = probe_at(needle_, next);
}

bool CaseBlindFinder::matches_at(const char* at) const {
  for (size_t i = 0; i < needle_.size(); ++i)
    if (kUpper[static_cast<uint8_t>(at[i])] != static_cast<uint8_t>(needle_[i])) return false;
  return true;
}

size_t CaseBlindFinder::find(std::string_view text, size_t from) const {
  if (needle_.empty()) return from <= text.size() ? from : std::string_view::npos;
  if (text.size() < needle_.size() || from > text.size() - needle_.size())
    return std::string_view::npos;
  const char* s = text.data();
  if (needle_.size() == 1 && first_.fold == 0) {
    // One byte that is no letter: the C library's search is the fastest.
    const void* at = std::memchr(s + from, needle_[0], text.size() - from);
    return at ? static_cast<size_t>(static_cast<const char*>(at) - s) : std::string_view::npos;
  }
  size_t last_start = text.size() - needle_.size();
  auto verify = [&](size_t at) { return matches_at(s + at); };
#ifdef FREQ_FIND_X86
  if (have_avx2()) return scan_avx2(s, from, last_start, first_, second_, verify);
  return scan_sse2(s, from, last_start, first_, second_, verify);
#else
  return scan_plain(s, from, last_start, first_, second_, verify);
#endif
}
