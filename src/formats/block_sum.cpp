#include "formats/block_sum.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

// The SHA instructions are taken on x86-64 (every such CPU has SSE2, and CPUID says the rest);
// elsewhere the portable path is the only one.
#if defined(__x86_64__) || defined(_M_X64)
#define VALMORINE_SHA_EXTENSIONS 1
#include <immintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
// GCC and Clang compile the intrinsics only in functions built for the instructions; the rest
// of the program keeps the baseline, so it still runs on a CPU without them.
#if defined(__GNUC__) || defined(__clang__)
#define VALMORINE_SHA_TARGET __attribute__((target("sha,sse4.1")))
#else
#define VALMORINE_SHA_TARGET
#endif
#endif

namespace valmorine {
namespace {

using State = std::array<std::uint32_t, 8>;
// Runs `count` 64-byte blocks from `data` through the compression function.
using Compress = void (*)(State& state, const unsigned char* data, std::size_t count);

// FIPS 180-4, 5.3.3: the first 32 bits of the fractional parts of the square roots of the
// first eight primes.
constexpr State initial_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// FIPS 180-4, 4.2.2: the first 32 bits of the fractional parts of the cube roots of the first
// sixty-four primes.
alignas(16) constexpr std::uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t load_big_endian(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// FIPS 180-4, 6.2.2, one block after another.
void compress_portable(State& state, const unsigned char* data, std::size_t count) {
    std::uint32_t w[64];
    for (; count != 0; --count, data += 64) {
        for (int t = 0; t < 16; ++t) w[t] = load_big_endian(data + 4 * t);
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = s1 + w[t - 7] + s0 + w[t - 16];
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t big_s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
            const std::uint32_t choice = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + big_s1 + choice + round_constants[t] + w[t];
            const std::uint32_t big_s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
            const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = big_s0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(VALMORINE_SHA_EXTENSIONS)

struct CpuidResult {
    std::uint32_t eax, ebx, ecx, edx;
};

CpuidResult cpuid(unsigned leaf, unsigned subleaf) {
#if defined(_MSC_VER)
    int registers[4] = {};
    __cpuidex(registers, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<std::uint32_t>(registers[0]), static_cast<std::uint32_t>(registers[1]),
            static_cast<std::uint32_t>(registers[2]), static_cast<std::uint32_t>(registers[3])};
#else
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
    return {eax, ebx, ecx, edx};
#endif
}

// SHA (leaf 7, EBX bit 29) for the rounds and the schedule, SSSE3 (leaf 1, ECX bit 9) and
// SSE4.1 (ECX bit 19) for the byte swap and the blends around them.
bool cpu_has_sha_extensions() {
    if (cpuid(0, 0).eax < 7) return false;
    const std::uint32_t features = cpuid(1, 0).ecx;
    const bool ssse3 = (features >> 9) & 1U;
    const bool sse41 = (features >> 19) & 1U;
    const bool sha = (cpuid(7, 0).ebx >> 29) & 1U;
    return ssse3 && sse41 && sha;
}

// The next four words of the schedule, W[t..t+3], from the sixteen before them in w0..w3
// (W[t-16..t-13] in w0): msg1 adds sigma0 of W[t-15..t-12] to W[t-16..t-13], W[t-7..t-4] is
// added, and msg2 adds sigma1 of the two words before each, the last two of them new.
VALMORINE_SHA_TARGET inline __m128i next_words(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
    const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
    return _mm_sha256msg2_epu32(partial, w3);
}

// Rounds 4 × group to 4 × group + 3. The instruction takes the state as the words A, B, E, F in
// one register and C, D, G, H in the other (highest lane first) and does two rounds, returning
// the new A, B, E, F; the old ones are then the new C, D, G, H.
VALMORINE_SHA_TARGET inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i words, int group) {
    __m128i scheduled = _mm_add_epi32(
        words,
        _mm_load_si128(reinterpret_cast<const __m128i*>(round_constants + static_cast<std::ptrdiff_t>(4 * group))));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, scheduled);
    scheduled = _mm_shuffle_epi32(scheduled, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, scheduled);
}

VALMORINE_SHA_TARGET void compress_sha_extensions(State& state, const unsigned char* data, std::size_t count) {
    // Each 32-bit word of the message is big-endian.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const auto load = [](const void* from) { return _mm_loadu_si128(static_cast<const __m128i*>(from)); };

    // Registers are written highest lane first: dcba holds a in its lowest lane.
    const __m128i cdab = _mm_shuffle_epi32(load(&state[0]), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(load(&state[4]), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count != 0; --count, data += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i w0 = _mm_shuffle_epi8(load(data), byte_swap);
        __m128i w1 = _mm_shuffle_epi8(load(data + 16), byte_swap);
        __m128i w2 = _mm_shuffle_epi8(load(data + 32), byte_swap);
        __m128i w3 = _mm_shuffle_epi8(load(data + 48), byte_swap);
        four_rounds(abef, cdgh, w0, 0);
        four_rounds(abef, cdgh, w1, 1);
        four_rounds(abef, cdgh, w2, 2);
        four_rounds(abef, cdgh, w3, 3);
        for (int group = 4; group < 16; group += 4) {
            w0 = next_words(w0, w1, w2, w3);
            four_rounds(abef, cdgh, w0, group);
            w1 = next_words(w1, w2, w3, w0);
            four_rounds(abef, cdgh, w1, group + 1);
            w2 = next_words(w2, w3, w0, w1);
            four_rounds(abef, cdgh, w2, group + 2);
            w3 = next_words(w3, w0, w1, w2);
            four_rounds(abef, cdgh, w3, group + 3);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

// The SHA-256 of `bytes`: the whole blocks straight from the input, then the last partial block
// padded with 0x80, zeros and the length in bits (one block, or two when the length does not fit).
detail::BlockDigest sha256_with(std::string_view bytes, Compress compress) {
    State state = initial_state;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 64;
    compress(state, data, whole);

    std::array<unsigned char, 128> last{};
    const std::size_t rest = bytes.size() % 64;
    std::copy_n(data + 64 * whole, rest, last.begin());
    last[rest] = 0x80;
    const std::size_t blocks = rest < 56 ? 1 : 2;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (std::size_t i = 0; i < 8; ++i) last[64 * blocks - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress(state, last.data(), blocks);

    detail::BlockDigest digest{};
    for (std::size_t i = 0; i < state.size(); ++i) {
        for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (24 - 8 * j));
    }
    return digest;
}

Compress compress_for(detail::Sha256Path path) {
#if defined(VALMORINE_SHA_EXTENSIONS)
    if (path == detail::Sha256Path::sha_extensions && detail::sha256_path_available(path)) {
        return compress_sha_extensions;
    }
#endif
    (void)path;
    return compress_portable;
}

}  // namespace

namespace detail {

bool sha256_path_available(Sha256Path path) {
#if defined(VALMORINE_SHA_EXTENSIONS)
    static const bool sha_extensions = cpu_has_sha_extensions();
    return path == Sha256Path::portable || sha_extensions;
#else
    return path == Sha256Path::portable;
#endif
}

BlockDigest block_sha256(std::string_view bytes, Sha256Path path) { return sha256_with(bytes, compress_for(path)); }

}  // namespace detail

StrongSum block_strong_sum(std::string_view block) {
    static const Compress compress = compress_for(detail::Sha256Path::sha_extensions);
    const detail::BlockDigest digest = sha256_with(block, compress);
    StrongSum sum{};
    std::copy_n(digest.begin(), sum.size(), sum.begin());
    return sum;
}

}  // namespace valmorine
