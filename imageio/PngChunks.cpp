// SPDX-License-Identifier: GPL-3.0-or-later
#include "imageio/PngChunks.h"

#include <libdeflate.h>

namespace {

// Steps through a PNG's chunks one call at a time, handing out pointers into the caller's bytes
// rather than copies. A failed step sets the reason and returns false through one of two small
// helpers. Checksums are computed only when a chunk is asked.
bool cutShort(std::string &why)
{
    why = "the PNG data is cut short";
    return false;
}

bool damaged(const std::string &detail, std::string &why)
{
    why = "the PNG data is damaged (" + detail + ")";
    return false;
}

bool isLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// libdeflate's CRC-32, which folds 64 bytes a step with carry-less
// multiplication where the processor has it.
bool PngChunk::crcHolds() const
{
    // Name and data are contiguous, so one call covers both: 17 bytes for a 13-byte IHDR.
    return libdeflate_crc32(0, name, size_t(length) + 4) == crc;
}

bool PngChunkWalk::next(PngChunk &chunk, std::string &why)
{
    if (m_first && !m_reader.skip(8))
        return cutShort(why);
    chunk.at = m_reader.pos();
    if (!m_reader.be32(chunk.length) || !m_reader.take(4, chunk.name))
        return cutShort(why);
    // Checked before kind() puts the name into a message.
    for (int i = 0; i < 4; ++i)
        if (!isLetter(chunk.name[i]))
            return damaged("a chunk without a name", why);
    if (m_first && (!chunk.is("IHDR") || chunk.length != 13))
        return damaged("no IHDR header", why);
    m_first = false;
    // PNG limits a length to 2^31 - 1.
    if (chunk.length > 0x7FFFFFFFu)
        return damaged("chunk " + chunk.kind() + " has an impossible length", why);
    if (!m_reader.take(chunk.length, chunk.data) || !m_reader.be32(chunk.crc))
        return cutShort(why);
    return true;
}
