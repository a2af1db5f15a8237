// SPDX-License-Identifier: GPL-3.0-or-later
// The one reader of a file's bytes that every check and decoder here walks
// them with: a cursor over a buffer whose every read is checked against
// what remains. A read that does not fit fails and leaves the cursor where
// it was; pos never exceeds size. Lengths are compared with what remains,
// never added to the position first, so no file's number can wrap them.
#pragma once

#include <cstddef>
#include <cstdint>

class ByteReader {
public:
    ByteReader(const unsigned char *bytes, size_t size) : m_bytes(bytes), m_size(size) {}

    size_t pos() const { return m_pos; }
    size_t size() const { return m_size; }
    size_t remaining() const { return m_size - m_pos; }
    const unsigned char *here() const { return m_bytes + m_pos; }

    bool seek(size_t pos)
    {
        if (pos > m_size)
            return false;
        m_pos = pos;
        return true;
    }
    bool skip(size_t n)
    {
        if (n > remaining())
            return false;
        m_pos += n;
        return true;
    }
    // The next n bytes, in place: data points at them and the cursor moves
    // past them.
    bool take(size_t n, const unsigned char *&data)
    {
        if (n > remaining())
            return false;
        data = m_bytes + m_pos;
        m_pos += n;
        return true;
    }
    bool u8(uint32_t &v) { return read(1, false, v); }
    bool le16(uint32_t &v) { return read(2, false, v); }
    bool le32(uint32_t &v) { return read(4, false, v); }
    bool be16(uint32_t &v) { return read(2, true, v); }
    bool be32(uint32_t &v) { return read(4, true, v); }

private:
    bool read(size_t n, bool bigEndian, uint32_t &v)
    {
        if (n > remaining())
            return false;
        v = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t byte = m_bytes[m_pos + (bigEndian ? i : n - 1 - i)];
            v = (v << 8) | byte;
        }
        m_pos += n;
        return true;
    }

    const unsigned char *m_bytes;
    size_t m_size;
    size_t m_pos = 0;
};
