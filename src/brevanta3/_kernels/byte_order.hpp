// Big-endian reads and writes of 32-bit words, shared by the kernels that hash or encrypt.
#pragma once

#include <cstdint>

namespace brevanta3 {
namespace byte_order {

inline uint32_t load_be(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be(unsigned char* p, uint32_t x) {
    p[0] = static_cast<unsigned char>(x >> 24);
    p[1] = static_cast<unsigned char>(x >> 16);
    p[2] = static_cast<unsigned char>(x >> 8);
    p[3] = static_cast<unsigned char>(x);
}

}  // namespace byte_order
}  // namespace brevanta3
