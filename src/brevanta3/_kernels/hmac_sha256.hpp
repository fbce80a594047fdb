// HMAC-SHA256 (RFC 2104 over FIPS 180-4) of many short messages under one key.
//
// The key's two padded blocks are compressed once (`hmac_sha256_prepare`); each message then
// costs its own blocks plus one outer block, with no allocation. The result is written as 64
// lower-case hexadecimal characters. Reference: the interpreter's hmac module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.hpp"

namespace brevanta3 {

struct HmacSha256Key {
    uint32_t inner[8];  // state after the key xor ipad block
    uint32_t outer[8];  // state after the key xor opad block
};

namespace sha256_detail {

// First 32 bits of the fractional parts of the cube roots of the first 64 primes.
static const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// First 32 bits of the fractional parts of the square roots of the first 8 primes.
static const uint32_t H0[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

using byte_order::load_be;
using byte_order::store_be;

inline void compress(uint32_t state[8], const unsigned char block[64]) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_be(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t big_s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const uint32_t choose = (e & f) ^ (~e & g);
        const uint32_t t1 = h + big_s1 + choose + K[t] + w[t];
        const uint32_t big_s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = big_s0 + majority;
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

// Finish a hash whose state has absorbed `prefix_bytes` already (whole blocks), over `data`.
inline void finish(uint32_t state[8], uint64_t prefix_bytes, const unsigned char* data, size_t size) {
    const uint64_t total_bits = (prefix_bytes + size) * 8;
    while (size >= 64) {
        compress(state, data);
        data += 64;
        size -= 64;
    }
    unsigned char tail[128];
    std::memset(tail, 0, sizeof(tail));
    std::memcpy(tail, data, size);
    tail[size] = 0x80;
    const size_t tail_size = size + 9 <= 64 ? 64 : 128;
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<unsigned char>(total_bits >> (8 * i));
    compress(state, tail);
    if (tail_size == 128) compress(state, tail + 64);
}

}  // namespace sha256_detail

// `key` is the HMAC key already reduced to at most 64 bytes (longer keys are hashed first).
inline void hmac_sha256_prepare(const unsigned char* key, size_t key_size, HmacSha256Key* out) {
    unsigned char inner_block[64];
    unsigned char outer_block[64];
    for (size_t i = 0; i < 64; ++i) {
        const unsigned char byte = i < key_size ? key[i] : 0;
        inner_block[i] = byte ^ 0x36;
        outer_block[i] = byte ^ 0x5c;
    }
    std::memcpy(out->inner, sha256_detail::H0, sizeof(out->inner));
    std::memcpy(out->outer, sha256_detail::H0, sizeof(out->outer));
    sha256_detail::compress(out->inner, inner_block);
    sha256_detail::compress(out->outer, outer_block);
}

// Writes the 64 hexadecimal characters of HMAC(key, data) to `hex` (no terminator).
inline void hmac_sha256_hex(const HmacSha256Key* key, const char* data, size_t size, char* hex) {
    uint32_t state[8];
    std::memcpy(state, key->inner, sizeof(state));
    sha256_detail::finish(state, 64, reinterpret_cast<const unsigned char*>(data), size);
    unsigned char inner_digest[32];
    for (int i = 0; i < 8; ++i) sha256_detail::store_be(inner_digest + 4 * i, state[i]);
    std::memcpy(state, key->outer, sizeof(state));
    sha256_detail::finish(state, 64, inner_digest, 32);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) hex[8 * i + j] = digits[(state[i] >> (28 - 4 * j)) & 0xf];
    }
}

}  // namespace brevanta3
