/*
 * Computes SHA-256 over bytes fed in pieces of any size. update gathers them into 64-byte blocks,
 * keeps a partial block in block_ and held_, and passes whole blocks to blocks(). blocks() runs
 * compressShaNi when fast_ is set and compress once per block otherwise; both turn h_ into the
 * same state. hex pads a copy of the held bytes and compresses it into a copy of h_, so neither it
 * nor a later update disturbs the running digest.
 */
#include "io/sha256.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "run/plain.h"

namespace ob {
namespace {

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Rotates right by n. Each call passes a constant from 2 to 25, and n must stay between 1 and 31
// so that neither shift reaches 32.
constexpr std::uint32_t rotr(std::uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

void compress(std::array<std::uint32_t, 8>& h, const unsigned char* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
  }
  // Each later word mixes four earlier ones; unsigned addition wraps modulo 2^32, as the rounds
  // need.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Each block's result is added to the state it started from, not put in its place.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

#if defined(__x86_64__)
// The same rounds with the processor's SHA instructions, four rounds per
// step; the state is held as ABEF and CDGH, as the instructions take it.
__attribute__((target("sha,sse4.1"))) void compressShaNi(std::array<std::uint32_t, 8>& h, const unsigned char* data,
                                                       std::size_t blocks) {
  const __m128i kSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0])), 0xB1);  // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4])), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);     // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);          // CDGH
  // Each block starts from the state the block before left; abef and cdgh keep that state for the
  // addition at the end.
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w[4];
    // Sixteen groups of four rounds. Groups 0 to 3 load the block's words through kSwap, to match
    // what compress builds by shifts. Later groups derive their words from the four groups before,
    // which w keeps as a ring indexed by g & 3.
    for (int g = 0; g < 16; ++g) {
      __m128i m;
      if (g < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), kSwap);
      } else {
        m = _mm_sha256msg1_epu32(w[(g - 4) & 3], w[(g - 3) & 3]);
        m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4));
        m = _mm_sha256msg2_epu32(m, w[(g - 1) & 3]);
      }
      w[g & 3] = m;
      __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
      // Each rnds2 call runs two rounds from two of k's sums. The shuffle hands the other two to
      // the second call, and the state halves swap roles between the calls.
      state1 = _mm_sha256rnds2_epu32(state1, state0, k);
      k = _mm_shuffle_epi32(k, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, k);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}
#endif

}  // namespace

bool Sha256::fastAvailable() {
#if defined(__x86_64__)
  // Asked of the processor directly: not every compiler's builtin knows "sha".
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 1 must report SSE4.1 and SSSE3, which the shuffles and blends need. A leaf the processor
  // lacks makes __get_cpuid return 0, which is read here as no.
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & (1u << 29)) != 0;  // SHA extensions
#else
  return false;
#endif
}

// Chosen once: plainMode() keeps the portable rounds even on a processor that has the
// instructions.
Sha256::Sha256() : fast_(!plainMode() && fastAvailable()) {}

void Sha256::blocks(std::array<std::uint32_t, 8>& h, const unsigned char* p, std::size_t n) const {
#if defined(__x86_64__)
  if (fast_) {
    compressShaNi(h, p, n);
    return;
  }
#endif
  for (; n > 0; --n, p += 64) compress(h, p);
}

// For example, with 60 bytes held and 70 added: 4 complete the held block, which is compressed.
// One whole block of the remaining 66 goes straight from the input, and the last 2 are held.
void Sha256::update(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  length_ += n;
  if (held_ > 0) {
    const std::size_t take = std::min(n, 64 - held_);
    std::memcpy(block_ + held_, p, take);
    held_ += take;
    p += take;
    n -= take;
    if (held_ < 64) return;
    blocks(h_, block_, 1);
    held_ = 0;
  }
  blocks(h_, p, n / 64);
  p += n / 64 * 64;
  n %= 64;
  std::memcpy(block_, p, n);
  held_ = n;
}

std::string Sha256::hex() {
  // The tail, a one bit, zeros and the length in bits: one or two blocks.
  unsigned char tail[128] = {};
  std::memcpy(tail, block_, held_);
  tail[held_] = 0x80;
  // The 0x80 byte and eight length bytes must fit, so 55 held bytes give one block and 56 give
  // two.
  const std::size_t blocks = held_ + 9 <= 64 ? 1 : 2;
  const std::uint64_t bits = length_ * 8;
  // The bit count goes into the last eight bytes, most significant first.
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  std::array<std::uint32_t, 8> h = h_;
  this->blocks(h, tail, blocks);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  // Eight words of eight digits each, highest nibble first, make the 64.
  for (const std::uint32_t v : h) {
    for (int s = 28; s >= 0; s -= 4) out += kHex[(v >> s) & 0xf];
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 s;
  s.update(bytes);
  return s.hex();
}

}  // namespace ob
