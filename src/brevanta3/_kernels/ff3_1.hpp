// FF3-1 (and FF3 with 64-bit tweaks) format-preserving encryption of many texts under one key.
//
// The AES key, tweak and alphabet are prepared once per column (`ff3_prepare`). Each text's two
// halves are read as numbers once and stay numbers through the eight Feistel rounds; only the
// result is written back as characters. Numbers are little-endian in the alphabet (the first
// character is the least significant digit), as in ff3's reversed strings, and both halves must
// stay below 2^96: the round function packs a half into 12 bytes. Callers keep longer texts away.
// Reference: ff3's FF3Cipher.withCustomAlphabet(...).encrypt/decrypt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aes.hpp"

namespace brevanta3 {

typedef unsigned __int128 ff3_uint128;

struct Ff3Key {
    AesKey aes;
    unsigned char left_tweak[4];   // the tweak's first half, for odd rounds
    unsigned char right_tweak[4];  // its second half, for even rounds
    unsigned radix;
    char alphabet[256];
    unsigned char digit[256];  // each byte's position in the alphabet; 255 where it is absent
};

// `key` is the AES key as ff3 hands it to AES (ff3 reverses the key it is given); `tweak` has
// 7 bytes (FF3-1, widened to 64 bits as ff3 does) or 8 (FF3). Returns false for other sizes or
// a radix outside 2..255.
inline bool ff3_prepare(const unsigned char* key, size_t key_size, const unsigned char* tweak, size_t tweak_size,
                        const char* alphabet, size_t radix, bool hardware, Ff3Key* out) {
    if (radix < 2 || radix > 255) return false;
    if (!aes_prepare(key, key_size, hardware, &out->aes)) return false;
    unsigned char wide[8];
    if (tweak_size == 8) {
        std::memcpy(wide, tweak, 8);
    } else if (tweak_size == 7) {
        wide[0] = tweak[0];
        wide[1] = tweak[1];
        wide[2] = tweak[2];
        wide[3] = tweak[3] & 0xf0;
        wide[4] = tweak[4];
        wide[5] = tweak[5];
        wide[6] = tweak[6];
        wide[7] = static_cast<unsigned char>((tweak[3] & 0x0f) << 4);
    } else {
        return false;
    }
    std::memcpy(out->left_tweak, wide, 4);
    std::memcpy(out->right_tweak, wide + 4, 4);
    out->radix = static_cast<unsigned>(radix);
    std::memset(out->digit, 255, sizeof(out->digit));
    for (size_t i = 0; i < radix; ++i) {
        const unsigned char c = static_cast<unsigned char>(alphabet[i]);
        out->alphabet[i] = alphabet[i];
        if (out->digit[c] == 255) out->digit[c] = static_cast<unsigned char>(i);
    }
    return true;
}

namespace ff3_detail {

// Reads `size` characters as a number; false when one is not in the alphabet.
inline bool decode(const Ff3Key& key, const char* text, size_t size, ff3_uint128* out) {
    ff3_uint128 number = 0;
    for (size_t i = size; i-- > 0;) {
        const unsigned d = key.digit[static_cast<unsigned char>(text[i])];
        if (d == 255) return false;
        number = number * key.radix + d;
    }
    *out = number;
    return true;
}

inline void encode(const Ff3Key& key, ff3_uint128 number, size_t size, char* text) {
    size_t i = 0;
    while (i < size && (number >> 64) != 0) {
        text[i++] = key.alphabet[static_cast<unsigned>(number % key.radix)];
        number /= key.radix;
    }
    uint64_t small = static_cast<uint64_t>(number);
    for (; i < size; ++i) {
        text[i] = key.alphabet[small % key.radix];
        small /= key.radix;
    }
}

// The round function's output for round `round` and the half `half`, reduced modulo `modulus`.
inline ff3_uint128 round_value(const Ff3Key& key, int round, ff3_uint128 half, ff3_uint128 modulus) {
    // ff3 encrypts the reverse of W xor round || NUM(half) as 12 big-endian bytes: that is the
    // half's 12 little-endian bytes, then the tweak half backwards; its reversed output is read
    // as a big-endian number, which is the output read little-endian.
    const unsigned char* w = (round % 2 == 0) ? key.right_tweak : key.left_tweak;
    unsigned char block[16];
    for (int i = 0; i < 12; ++i) block[i] = static_cast<unsigned char>(half >> (8 * i));
    block[12] = static_cast<unsigned char>(w[3] ^ round);
    block[13] = w[2];
    block[14] = w[1];
    block[15] = w[0];
    unsigned char s[16];
    aes_encrypt_block(key.aes, block, s);
    ff3_uint128 y = 0;
    for (int i = 15; i >= 0; --i) y = (y << 8) | s[i];
    return y % modulus;
}

}  // namespace ff3_detail

// Encrypts (or decrypts) `size` characters of `in` into `out`. Returns false, writing nothing
// useful, when a character is not in the alphabet. The caller ensures 2 <= size and that the
// radix to the power of ceil(size / 2) is at most 2^96.
inline bool ff3_crypt(const Ff3Key& key, const char* in, size_t size, char* out, bool decrypt) {
    const size_t u = (size + 1) / 2;
    const size_t v = size - u;
    ff3_uint128 a, b;
    if (!ff3_detail::decode(key, in, u, &a) || !ff3_detail::decode(key, in + u, v, &b)) return false;
    ff3_uint128 mod_u = 1, mod_v = 1;
    for (size_t i = 0; i < u; ++i) mod_u *= key.radix;
    for (size_t i = 0; i < v; ++i) mod_v *= key.radix;
    if (!decrypt) {
        for (int round = 0; round < 8; ++round) {
            const ff3_uint128 modulus = (round % 2 == 0) ? mod_u : mod_v;
            const ff3_uint128 c = (a + ff3_detail::round_value(key, round, b, modulus)) % modulus;
            a = b;
            b = c;
        }
    } else {
        for (int round = 7; round >= 0; --round) {
            const ff3_uint128 modulus = (round % 2 == 0) ? mod_u : mod_v;
            const ff3_uint128 c = (b + modulus - ff3_detail::round_value(key, round, a, modulus)) % modulus;
            b = a;
            a = c;
        }
    }
    ff3_detail::encode(key, a, u, out);
    ff3_detail::encode(key, b, v, out + u);
    return true;
}

}  // namespace brevanta3
