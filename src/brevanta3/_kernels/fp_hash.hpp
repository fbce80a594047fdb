// Format-preserving hashing of many texts: the interpreter's random draws, reproduced exactly.
//
// The per-value rule seeds a `random.Random` of its own with the SHA-256 of the text and the
// salt (read as a big-endian number), draws the text's length in characters with `choice` and
// shuffles them with `shuffle`. This kernel repeats those steps with
// the same generator: the seeding of `random.seed(int)` (init_by_array over the number's 32-bit
// words, least significant first), `getrandbits(k)` for k <= 32 (the top k bits of one output),
// and `_randbelow` by rejection. It also keeps the generator's full state, so that tests can set it
// beside the interpreter's after the same seeding.
// Reference: the interpreter's random module and rstr.rstr(alphabet, length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hmac_sha256.hpp"

namespace brevanta3 {

struct MersenneTwister {
    static const int N = 624;
    static const int M = 397;
    uint32_t mt[N];
    int index;    // the next word to hand out; N when a new twist is due
    int twisted;  // words of the current twist already computed (the twist runs lazily, in order)
};

namespace fp_hash_detail {

// init_genrand(19650218), where every seeding by a key starts: the same for all keys, so built once.
struct BaseState {
    uint32_t mt[MersenneTwister::N];
    constexpr BaseState() : mt{} {
        mt[0] = 19650218u;
        for (int i = 1; i < MersenneTwister::N; ++i) mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
    }
};

inline constexpr BaseState base{};

inline void seed(MersenneTwister* g, const uint32_t* key, int key_size) {
    const int n = MersenneTwister::N;
    uint32_t* mt = g->mt;
    std::memcpy(mt, base.mt, sizeof(base.mt));
    int i = 1, j = 0;
    for (int k = n > key_size ? n : key_size; k; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + static_cast<uint32_t>(j);
        ++i;
        ++j;
        if (i >= n) {
            mt[0] = mt[n - 1];
            i = 1;
        }
        if (j >= key_size) j = 0;
    }
    for (int k = n - 1; k; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - static_cast<uint32_t>(i);
        ++i;
        if (i >= n) {
            mt[0] = mt[n - 1];
            i = 1;
        }
    }
    mt[0] = 0x80000000u;
    g->index = n;
    g->twisted = n;
}

// Computes the twist's words up to `last` (inclusive), in the order of the full twist.
inline void twist_until(MersenneTwister* g, int last) {
    const int n = MersenneTwister::N, m = MersenneTwister::M;
    uint32_t* mt = g->mt;
    for (int kk = g->twisted; kk <= last; ++kk) {
        const uint32_t y = (mt[kk] & 0x80000000u) | (mt[kk + 1 < n ? kk + 1 : 0] & 0x7fffffffu);
        const uint32_t other = kk + m < n ? mt[kk + m] : mt[kk + m - n];
        mt[kk] = other ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
    }
    if (last + 1 > g->twisted) g->twisted = last + 1;
}

inline uint32_t next(MersenneTwister* g) {
    if (g->index >= MersenneTwister::N) {
        twist_until(g, MersenneTwister::N - 1);  // finish the previous twist before the next one
        g->index = 0;
        g->twisted = 0;
    }
    if (g->index >= g->twisted) twist_until(g, g->index);
    uint32_t y = g->mt[g->index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

inline uint32_t below(MersenneTwister* g, uint32_t n) {
    int bits = 0;
    while (bits < 32 && (n >> bits) != 0) ++bits;
    uint32_t r = next(g) >> (32 - bits);
    while (r >= n) r = next(g) >> (32 - bits);
    return r;
}

}  // namespace fp_hash_detail

// `random.seed(number)` for a number below 2^256 given as eight big-endian 32-bit words.
inline void fp_hash_seed(MersenneTwister* generator, const uint32_t number[8]) {
    // The interpreter seeds with the number's 32-bit words from the least significant, leaving
    // out zero words at the top (but keeping one word for zero).
    uint32_t key[8];
    int key_size = 0;
    for (int w = 0; w < 8; ++w) {
        key[w] = number[7 - w];
        if (key[w] != 0) key_size = w + 1;
    }
    fp_hash_detail::seed(generator, key, key_size == 0 ? 1 : key_size);
}

struct FpHashAlphabet {
    char characters[256];
    uint32_t size;
    bool member[256];
};

inline void fp_hash_prepare(const char* alphabet, size_t size, FpHashAlphabet* out) {
    std::memset(out->member, 0, sizeof(out->member));
    for (size_t i = 0; i < size && i < 256; ++i) {
        out->characters[i] = alphabet[i];
        out->member[static_cast<unsigned char>(alphabet[i])] = true;
    }
    out->size = static_cast<uint32_t>(size);
}

// Writes the hash of `text` (with `salted` holding text + salt as bytes) to `out`, leaving the
// generator as the per-value rule leaves it. Returns false, drawing nothing, when a character
// of `text` is not in the alphabet.
inline bool fp_hash(const FpHashAlphabet& alphabet, const char* text, size_t size, const unsigned char* salted,
                    size_t salted_size, MersenneTwister* generator, char* out) {
    for (size_t i = 0; i < size; ++i) {
        if (!alphabet.member[static_cast<unsigned char>(text[i])]) return false;
    }
    uint32_t digest[8];
    std::memcpy(digest, sha256_detail::H0, sizeof(digest));
    sha256_detail::finish(digest, 0, salted, salted_size);
    fp_hash_seed(generator, digest);
    for (size_t i = 0; i < size; ++i) out[i] = alphabet.characters[fp_hash_detail::below(generator, alphabet.size)];
    for (size_t i = size; i-- > 1;) {
        const size_t j = fp_hash_detail::below(generator, static_cast<uint32_t>(i + 1));
        const char swap = out[i];
        out[i] = out[j];
        out[j] = swap;
    }
    return true;
}

// Completes the generator's pending twist, so that `mt` and `index` are the interpreter's state.
inline void fp_hash_settle(MersenneTwister* generator) {
    if (generator->index < MersenneTwister::N) fp_hash_detail::twist_until(generator, MersenneTwister::N - 1);
}

}  // namespace brevanta3
