// SPDX-License-Identifier: GPL-3.0-or-later
// The one walk over a PNG file's chunks, which the whole-file check and
// the one-pass decoder both take: after the signature, each chunk's
// length, name, data and checksum, bounded by the bytes. The first chunk
// must be a 13-byte IHDR. The walk does not check the checksums; the
// whole-file check asks each chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "imageio/ByteReader.h"

struct PngChunk {
    const unsigned char *name = nullptr;  // 4 letters, the data follows them in the file
    const unsigned char *data = nullptr;  // length bytes
    uint32_t length = 0;
    uint32_t crc = 0;  // as the file has it
    size_t at = 0;     // of the chunk's length field in the file

    bool is(const char *kind) const { return memcmp(name, kind, 4) == 0; }
    // A chunk a reader may not skip: its name starts with a capital.
    bool critical() const { return (name[0] & 0x20) == 0; }
    std::string kind() const { return std::string(reinterpret_cast<const char *>(name), 4); }
    // The checksum over the name and the data holds.
    bool crcHolds() const;
};

class PngChunkWalk {
public:
    // bytes start with the 8-byte signature, which the walk passes over
    // without reading it.
    PngChunkWalk(const unsigned char *bytes, size_t size) : m_reader(bytes, size) {}

    // The next chunk, or false with the reason ("the PNG data is cut
    // short", "the PNG data is damaged (...)") when the bytes end before it
    // does or it is malformed. The walk goes on past IEND if asked: the
    // caller stops there.
    bool next(PngChunk &chunk, std::string &why);

private:
    ByteReader m_reader;
    bool m_first = true;
};
