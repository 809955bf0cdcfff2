// SPDX-License-Identifier: GPL-3.0-or-later
#include "Md5.h"

#include <algorithm>
#include <cstring>

namespace
{
// Computes an MD5 digest over data that arrives in pieces of any size. add() cuts the input into
// 64-byte blocks and passes each to transform(), which folds it into the four state words; an
// incomplete block waits in buffer for the next call. finish() sends the padding and the length
// through add() as well, so it changes the state and can give the right digest only once per
// object.
constexpr std::uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

std::uint32_t rotateLeft (std::uint32_t x, int n)
{
    // n must lie between 1 and 31, since a shift by 32 would be undefined; the rounds use 4 to 23.
    return (x << n) | (x >> (32 - n));
}
} // namespace

Md5::Md5()
    : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}
{
}

void Md5::add (const void* data, size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    length += size;
    while (size > 0)
    {
        // Whole blocks are hashed in place, without a copy, but only while nothing is buffered;
        // otherwise they would overtake the earlier bytes.
        if (buffered == 0 && size >= sizeof (buffer))
        {
            transform (bytes);
            bytes += sizeof (buffer);
            size -= sizeof (buffer);
            continue;
        }
        const auto n = std::min (size, sizeof (buffer) - buffered);
        std::memcpy (buffer + buffered, bytes, n);
        buffered += n;
        bytes += n;
        size -= n;
        if (buffered == sizeof (buffer))
        {
            transform (buffer);
            buffered = 0;
        }
    }
}

std::array<std::uint8_t, 16> Md5::finish()
{
    // Taken before the padding, because add() counts the padding bytes into length too.
    const std::uint64_t bits = length * 8;
    const std::uint8_t pad = 0x80;
    add (&pad, 1);
    const std::uint8_t zero = 0;
    // Leaves 8 bytes of the block for the length. After a 3-byte message the marker makes 4, and
    // 52 zeros follow. With 60 bytes buffered the marker makes 61, three zeros complete that
    // block, and 56 more start the next.
    while (buffered != 56)
        add (&zero, 1);
    std::uint8_t tail[8];
    for (int i = 0; i < 8; ++i)
        tail[i] = static_cast<std::uint8_t> (bits >> (8 * i));
    add (tail, 8);

    std::array<std::uint8_t, 16> digest{};
    // Each word goes out lowest byte first: 0x67452301 would become 01 23 45 67.
    for (int i = 0; i < 16; ++i)
        digest[static_cast<size_t> (i)] = static_cast<std::uint8_t> (state[i / 4] >> (8 * (i % 4)));
    return digest;
}

void Md5::transform (const std::uint8_t* block)
{
    std::uint32_t x[16];
    // Assembled byte by byte, so the result depends neither on the machine's byte order nor on the
    // alignment of block.
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<std::uint32_t> (block[4 * i]) |
               static_cast<std::uint32_t> (block[4 * i + 1]) << 8 |
               static_cast<std::uint32_t> (block[4 * i + 2]) << 16 |
               static_cast<std::uint32_t> (block[4 * i + 3]) << 24;
    auto a = state[0], b = state[1], c = state[2], d = state[3];

    // The four rounds written out: a loop that picks the round's function per step is several times slower,
    // and the whole decoded stream goes through here.
    const auto step = [&x] (auto f, std::uint32_t& v, std::uint32_t w, std::uint32_t y, std::uint32_t z,
                            int k, int s, int i)
    { v = w + rotateLeft (v + f (w, y, z) + x[k] + sines[i], s); };
    const auto f = [] (std::uint32_t p, std::uint32_t q, std::uint32_t r) { return (p & q) | (~p & r); };
    const auto g = [] (std::uint32_t p, std::uint32_t q, std::uint32_t r) { return (p & r) | (q & ~r); };
    const auto h = [] (std::uint32_t p, std::uint32_t q, std::uint32_t r) { return p ^ q ^ r; };
    const auto k = [] (std::uint32_t p, std::uint32_t q, std::uint32_t r) { return q ^ (p | ~r); };

    // Each step overwrites one variable, and the roles move on by one; after four steps they are
    // back in place, which is why i advances by 4.
    for (int i = 0; i < 16; i += 4)
    {
        step (f, a, b, c, d, i, 7, i);
        step (f, d, a, b, c, i + 1, 12, i + 1);
        step (f, c, d, a, b, i + 2, 17, i + 2);
        step (f, b, c, d, a, i + 3, 22, i + 3);
    }
    for (int i = 16; i < 32; i += 4)
    {
        // The word order changes with the round. Here step i takes word (5 * i + 1) % 16, so 16
        // takes word 1 and 17 takes word 6; the later offsets are the same formula with i + 1 to i
        // + 3 worked in.
        step (g, a, b, c, d, (5 * i + 1) % 16, 5, i);
        step (g, d, a, b, c, (5 * i + 6) % 16, 9, i + 1);
        step (g, c, d, a, b, (5 * i + 11) % 16, 14, i + 2);
        step (g, b, c, d, a, (5 * i + 16) % 16, 20, i + 3);
    }
    for (int i = 32; i < 48; i += 4)
    {
        step (h, a, b, c, d, (3 * i + 5) % 16, 4, i);
        step (h, d, a, b, c, (3 * i + 8) % 16, 11, i + 1);
        step (h, c, d, a, b, (3 * i + 11) % 16, 16, i + 2);
        step (h, b, c, d, a, (3 * i + 14) % 16, 23, i + 3);
    }
    for (int i = 48; i < 64; i += 4)
    {
        step (k, a, b, c, d, (7 * i) % 16, 6, i);
        step (k, d, a, b, c, (7 * i + 7) % 16, 10, i + 1);
        step (k, c, d, a, b, (7 * i + 14) % 16, 15, i + 2);
        step (k, b, c, d, a, (7 * i + 21) % 16, 21, i + 3);
    }
    // Added to the old state, not stored over it, so each block's result depends on all blocks
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
