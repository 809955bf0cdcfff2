// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/** MD5 (RFC 1321), fed in pieces: what a FLAC stream's information carries as the checksum of its samples.
    Not for security, only to tell that decoded audio is the audio that was encoded. */
class Md5
{
public:
    Md5();

    void add (const void* data, size_t size);
    /** The digest of everything added; no more may be added afterwards. */
    std::array<std::uint8_t, 16> finish();

private:
    void transform (const std::uint8_t* block);

    std::uint32_t state[4];
    std::uint64_t length = 0;
    std::uint8_t buffer[64] = {};
    size_t buffered = 0;
};
