// AES block encryption (FIPS-197), forward direction only, for the keyed masks' kernels.
//
// The key schedule is expanded once per key (`aes_prepare`). A block is then encrypted with the
// processor's AES instructions where it has them, chosen at run time so that one build serves
// every x86-64 machine, and with a portable table implementation everywhere else. Both paths
// give the same bytes; the tests hold them to each other and to PyCryptodome. The table path's
// memory accesses depend on the key and data, so it is only the fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define BREVANTA3_AES_X86 1
#include <immintrin.h>
#endif

namespace brevanta3 {

struct AesKey {
    unsigned char round_keys[15][16];  // the expanded schedule, as the AES instructions read it
    uint32_t words[60];                // the same schedule as big-endian words, for the tables
    int rounds;                        // 10, 12 or 14
    bool hardware;                     // encrypt with the processor's AES instructions
};

namespace aes_detail {

struct Tables {
    unsigned char sbox[256];
    uint32_t te[4][256];

    constexpr Tables() : sbox{}, te{} {
        // The S-box from the multiplicative inverse in GF(2^8) and the affine map: p walks the
        // field by powers of 3 while q walks it by powers of 3's inverse, so q = 1/p throughout.
        unsigned p = 1, q = 1;
        do {
            p = (p ^ (p << 1) ^ ((p & 0x80) ? 0x1b : 0)) & 0xff;
            q ^= q << 1;
            q ^= q << 2;
            q ^= q << 4;
            q &= 0xff;
            if (q & 0x80) q ^= 0x09;
            const unsigned x = q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4);
            sbox[p] = static_cast<unsigned char>((x ^ 0x63) & 0xff);
        } while (p != 1);
        sbox[0] = 0x63;
        for (int i = 0; i < 256; ++i) {
            const uint32_t s = sbox[i];
            const uint32_t s2 = ((s << 1) ^ ((s & 0x80) ? 0x1b : 0)) & 0xff;
            const uint32_t s3 = s2 ^ s;
            const uint32_t word = (s2 << 24) | (s << 16) | (s << 8) | s3;
            te[0][i] = word;
            te[1][i] = (word >> 8) | (word << 24);
            te[2][i] = (word >> 16) | (word << 16);
            te[3][i] = (word >> 24) | (word << 8);
        }
    }

    static constexpr unsigned rotl8(unsigned x, int n) { return ((x << n) | (x >> (8 - n))) & 0xff; }
};

// Built by the compiler: a run-time initialiser would need the C++ runtime's guard functions.
inline constexpr Tables built_tables{};

inline const Tables& tables() { return built_tables; }

using byte_order::load_be;
using byte_order::store_be;

inline void encrypt_tables(const AesKey& key, const unsigned char in[16], unsigned char out[16]) {
    const Tables& t = tables();
    const uint32_t* rk = key.words;
    uint32_t s0 = load_be(in) ^ rk[0];
    uint32_t s1 = load_be(in + 4) ^ rk[1];
    uint32_t s2 = load_be(in + 8) ^ rk[2];
    uint32_t s3 = load_be(in + 12) ^ rk[3];
    for (int r = 1; r < key.rounds; ++r) {
        rk += 4;
        const uint32_t t0 = t.te[0][s0 >> 24] ^ t.te[1][(s1 >> 16) & 0xff] ^ t.te[2][(s2 >> 8) & 0xff] ^ t.te[3][s3 & 0xff] ^ rk[0];
        const uint32_t t1 = t.te[0][s1 >> 24] ^ t.te[1][(s2 >> 16) & 0xff] ^ t.te[2][(s3 >> 8) & 0xff] ^ t.te[3][s0 & 0xff] ^ rk[1];
        const uint32_t t2 = t.te[0][s2 >> 24] ^ t.te[1][(s3 >> 16) & 0xff] ^ t.te[2][(s0 >> 8) & 0xff] ^ t.te[3][s1 & 0xff] ^ rk[2];
        const uint32_t t3 = t.te[0][s3 >> 24] ^ t.te[1][(s0 >> 16) & 0xff] ^ t.te[2][(s1 >> 8) & 0xff] ^ t.te[3][s2 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const unsigned char* sb = t.sbox;
    const uint32_t states[4] = {s0, s1, s2, s3};
    for (int c = 0; c < 4; ++c) {
        const uint32_t word = (uint32_t(sb[states[c] >> 24]) << 24) | (uint32_t(sb[(states[(c + 1) & 3] >> 16) & 0xff]) << 16) |
                              (uint32_t(sb[(states[(c + 2) & 3] >> 8) & 0xff]) << 8) | uint32_t(sb[states[(c + 3) & 3] & 0xff]);
        store_be(out + 4 * c, word ^ rk[c]);
    }
}

#ifdef BREVANTA3_AES_X86
__attribute__((target("aes,sse4.1"))) inline void encrypt_instructions(const AesKey& key, const unsigned char in[16], unsigned char out[16]) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    block = _mm_xor_si128(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.round_keys[0])));
    for (int r = 1; r < key.rounds; ++r) {
        block = _mm_aesenc_si128(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.round_keys[r])));
    }
    block = _mm_aesenclast_si128(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.round_keys[key.rounds])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
}
#endif

}  // namespace aes_detail

// Whether this processor has the AES instructions (always false off x86).
inline bool aes_hardware_available() {
#ifdef BREVANTA3_AES_X86
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

// Expands a 16-, 24- or 32-byte key; returns false for any other size. `hardware` asks for the
// AES instructions and is ignored where the processor lacks them.
inline bool aes_prepare(const unsigned char* key, size_t key_size, bool hardware, AesKey* out) {
    if (key_size != 16 && key_size != 24 && key_size != 32) return false;
    const aes_detail::Tables& t = aes_detail::tables();
    const int nk = static_cast<int>(key_size / 4);
    out->rounds = nk + 6;
    const int total = 4 * (out->rounds + 1);
    uint32_t* w = out->words;
    for (int i = 0; i < nk; ++i) w[i] = aes_detail::load_be(key + 4 * i);
    uint32_t rcon = 0x01;
    for (int i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = (temp << 8) | (temp >> 24);
            temp = (uint32_t(t.sbox[temp >> 24]) << 24) | (uint32_t(t.sbox[(temp >> 16) & 0xff]) << 16) |
                   (uint32_t(t.sbox[(temp >> 8) & 0xff]) << 8) | uint32_t(t.sbox[temp & 0xff]);
            temp ^= rcon << 24;
            rcon = ((rcon << 1) ^ ((rcon & 0x80) ? 0x1b : 0)) & 0xff;
        } else if (nk > 6 && i % nk == 4) {
            temp = (uint32_t(t.sbox[temp >> 24]) << 24) | (uint32_t(t.sbox[(temp >> 16) & 0xff]) << 16) |
                   (uint32_t(t.sbox[(temp >> 8) & 0xff]) << 8) | uint32_t(t.sbox[temp & 0xff]);
        }
        w[i] = w[i - nk] ^ temp;
    }
    for (int i = 0; i < total; ++i) aes_detail::store_be(&out->round_keys[i / 4][4 * (i % 4)], w[i]);
    out->hardware = hardware && aes_hardware_available();
    return true;
}

inline void aes_encrypt_block(const AesKey& key, const unsigned char in[16], unsigned char out[16]) {
#ifdef BREVANTA3_AES_X86
    if (key.hardware) {
        aes_detail::encrypt_instructions(key, in, out);
        return;
    }
#endif
    aes_detail::encrypt_tables(key, in, out);
}

}  // namespace brevanta3
