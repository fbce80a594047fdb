// AES-SIV (RFC 5297) of many short messages under one key, with Base64 in and out.
//
// `siv_prepare` splits the key into its CMAC and CTR halves, expands both schedules and derives
// the CMAC subkeys once; the S2V chain over the header components (the associated data, the
// same for every message of a column) is folded in once too (`siv_add_header`). A message then
// costs its CMAC and CTR blocks only. Reference: PyCryptodome's AES.MODE_SIV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aes.hpp"

namespace brevanta3 {

struct SivKey {
    AesKey mac;                 // first half of the key: S2V's CMAC
    AesKey ctr;                 // second half: the CTR keystream
    unsigned char k1[16];       // CMAC subkey for whole final blocks
    unsigned char k2[16];       // CMAC subkey for padded final blocks
    unsigned char chain[16];    // S2V's D after the zero block and the headers
};

namespace siv_detail {

inline void dbl(const unsigned char in[16], unsigned char out[16]) {
    const unsigned char carry = in[0] >> 7;
    for (int i = 0; i < 15; ++i) out[i] = static_cast<unsigned char>((in[i] << 1) | (in[i + 1] >> 7));
    out[15] = static_cast<unsigned char>((in[15] << 1) ^ (carry ? 0x87 : 0));
}

// CMAC of `size` bytes, the last `tail_size` of which are xored with `tail_mask` first (S2V's
// xorend), without copying the message.
inline void cmac(const SivKey& key, const unsigned char* data, size_t size, const unsigned char* tail_mask,
                 size_t tail_size, unsigned char out[16]) {
    unsigned char state[16] = {0};
    const size_t full = size == 0 ? 0 : (size - 1) / 16;  // blocks before the last one
    const size_t mask_from = size - tail_size;
    for (size_t b = 0; b <= full; ++b) {
        const size_t start = 16 * b;
        const size_t length = b < full ? 16 : size - start;
        unsigned char block[16];
        for (size_t i = 0; i < 16; ++i) {
            unsigned char byte = 0;
            if (i < length) {
                byte = data[start + i];
                if (start + i >= mask_from) byte ^= tail_mask[start + i - mask_from];
            } else if (i == length) {
                byte = 0x80;
            }
            block[i] = byte;
        }
        if (b == full) {
            const unsigned char* subkey = length == 16 ? key.k1 : key.k2;
            for (int i = 0; i < 16; ++i) block[i] ^= subkey[i];
        }
        for (int i = 0; i < 16; ++i) state[i] ^= block[i];
        aes_encrypt_block(key.mac, state, state);
    }
    std::memcpy(out, state, 16);
}

inline void s2v(const SivKey& key, const unsigned char* message, size_t size, unsigned char tag[16]) {
    if (size >= 16) {
        cmac(key, message, size, key.chain, 16, tag);
    } else {
        unsigned char last[16];
        dbl(key.chain, last);
        for (size_t i = 0; i < 16; ++i) last[i] ^= i < size ? message[i] : (i == size ? 0x80 : 0);
        cmac(key, last, 16, nullptr, 0, tag);
    }
}

// Xors `size` bytes with the keystream of CTR mode started from `tag` with bits 63 and 31 cleared.
inline void ctr(const SivKey& key, const unsigned char tag[16], const unsigned char* in, size_t size, unsigned char* out) {
    unsigned char counter[16];
    std::memcpy(counter, tag, 16);
    counter[8] &= 0x7f;
    counter[12] &= 0x7f;
    unsigned char stream[16];
    for (size_t start = 0; start < size; start += 16) {
        aes_encrypt_block(key.ctr, counter, stream);
        const size_t length = size - start < 16 ? size - start : 16;
        for (size_t i = 0; i < length; ++i) out[start + i] = in[start + i] ^ stream[i];
        for (int i = 15; i >= 0 && ++counter[i] == 0; --i) {
        }
    }
}

}  // namespace siv_detail

// `key` has 32, 48 or 64 bytes; returns false for any other size.
inline bool siv_prepare(const unsigned char* key, size_t key_size, bool hardware, SivKey* out) {
    if (key_size != 32 && key_size != 48 && key_size != 64) return false;
    const size_t half = key_size / 2;
    aes_prepare(key, half, hardware, &out->mac);
    aes_prepare(key + half, half, hardware, &out->ctr);
    unsigned char zero[16] = {0};
    unsigned char l[16];
    aes_encrypt_block(out->mac, zero, l);
    siv_detail::dbl(l, out->k1);
    siv_detail::dbl(out->k1, out->k2);
    siv_detail::cmac(*out, zero, 16, nullptr, 0, out->chain);
    return true;
}

// Adds one header component (associated data or nonce) ahead of every message.
inline void siv_add_header(SivKey* key, const unsigned char* data, size_t size) {
    unsigned char mac[16];
    siv_detail::cmac(*key, data, size, nullptr, 0, mac);
    unsigned char doubled[16];
    siv_detail::dbl(key->chain, doubled);
    for (int i = 0; i < 16; ++i) key->chain[i] = doubled[i] ^ mac[i];
}

// Writes the ciphertext (as long as the message) to `out` and the 16-byte tag to `tag`.
inline void siv_encrypt(const SivKey& key, const unsigned char* message, size_t size, unsigned char* out, unsigned char tag[16]) {
    siv_detail::s2v(key, message, size, tag);
    siv_detail::ctr(key, tag, message, size, out);
}

// Writes the message to `out`; false when the tag does not authenticate it.
inline bool siv_decrypt(const SivKey& key, const unsigned char* ciphertext, size_t size, const unsigned char tag[16], unsigned char* out) {
    siv_detail::ctr(key, tag, ciphertext, size, out);
    unsigned char check[16];
    siv_detail::s2v(key, out, size, check);
    unsigned char difference = 0;
    for (int i = 0; i < 16; ++i) difference |= check[i] ^ tag[i];
    return difference == 0;
}

// Base64 (standard alphabet, padded) of `size` bytes into `out`: 4 * ceil(size / 3) characters.
inline size_t base64_encode(const unsigned char* data, size_t size, char* out) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t n = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out[o++] = digits[n >> 18];
        out[o++] = digits[(n >> 12) & 63];
        out[o++] = digits[(n >> 6) & 63];
        out[o++] = digits[n & 63];
    }
    if (size - i == 1) {
        const uint32_t n = uint32_t(data[i]) << 16;
        out[o++] = digits[n >> 18];
        out[o++] = digits[(n >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (size - i == 2) {
        const uint32_t n = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out[o++] = digits[n >> 18];
        out[o++] = digits[(n >> 12) & 63];
        out[o++] = digits[(n >> 6) & 63];
        out[o++] = '=';
    }
    return o;
}

// Decodes padded Base64 of the standard alphabet (groups of four, '=' only to close the last
// group) into `out`, returning the byte count, or -1 for any other text. Unused low bits of the
// last group are ignored, as the interpreter's decoder ignores them.
inline long base64_decode(const char* text, size_t size, unsigned char* out) {
    if (size % 4 != 0) return -1;
    size_t o = 0;
    for (size_t g = 0; g < size; g += 4) {
        uint32_t n = 0;
        int pads = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[g + i];
            int d;
            if (c >= 'A' && c <= 'Z') d = c - 'A';
            else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
            else if (c >= '0' && c <= '9') d = c - '0' + 52;
            else if (c == '+') d = 62;
            else if (c == '/') d = 63;
            else if (c == '=' && i >= 2 && g + 4 == size) d = -1;
            else return -1;
            if (d < 0) {
                ++pads;
                d = 0;
            } else if (pads) {
                return -1;  // a digit after padding
            }
            n = (n << 6) | static_cast<uint32_t>(d);
        }
        out[o++] = static_cast<unsigned char>(n >> 16);
        if (pads < 2) out[o++] = static_cast<unsigned char>(n >> 8);
        if (pads < 1) out[o++] = static_cast<unsigned char>(n);
    }
    return static_cast<long>(o);
}

// The mask's text of `value` followed by `suffix`: Base64 of the ciphertext, then of the tag.
// `scratch` holds size + suffix_size bytes and `out` 4 * ceil((size + suffix_size) / 3) + 24
// characters; returns the characters written.
inline size_t siv_seal_base64(const SivKey& key, const unsigned char* value, size_t size, const unsigned char* suffix,
                              size_t suffix_size, unsigned char* scratch, char* out) {
    const size_t total = size + suffix_size;
    std::memcpy(scratch, value, size);
    std::memcpy(scratch + size, suffix, suffix_size);
    unsigned char tag[16];
    siv_encrypt(key, scratch, total, scratch, tag);
    const size_t written = base64_encode(scratch, total, out);
    return written + base64_encode(tag, 16, out + written);
}

// The inverse of `siv_seal_base64`: writes the message without its `suffix` to `out` and returns
// its length; -1 when the text is not two padded Base64 parts with a 16-byte tag, the tag does
// not authenticate it, or the message does not end with `suffix`. `scratch` and `out` hold
// `size` bytes each.
inline long siv_open_base64(const SivKey& key, const char* text, size_t size, const unsigned char* suffix,
                            size_t suffix_size, unsigned char* scratch, unsigned char* out) {
    if (size < 24) return -1;
    unsigned char tag[18];
    if (base64_decode(text + size - 24, 24, tag) != 16) return -1;
    const long length = base64_decode(text, size - 24, scratch);
    if (length < 0) return -1;
    if (!siv_decrypt(key, scratch, static_cast<size_t>(length), tag, out)) return -1;
    if (static_cast<size_t>(length) < suffix_size) return -1;
    const size_t kept = static_cast<size_t>(length) - suffix_size;
    if (suffix_size != 0 && std::memcmp(out + kept, suffix, suffix_size) != 0) return -1;
    return static_cast<long>(kept);
}

}  // namespace brevanta3
