// SPDX-License-Identifier: GPL-3.0-or-later
// AtomicFile: writes a file through a temporary beside its target and moves
// it into place only when everything was written, so a failed export never
// damages the file that was there before and never leaves a partial one.
//
// Usage: open(path), write() the bytes (or hand stream() to a library after
// write()s are done with), commit(). Anything short of a
// successful commit() (an error, or destruction before commit) removes the
// temporary and leaves the target as it was.
#pragma once

#include <cstdio>
#include <string>

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile() { discard(); }

    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary in the target's folder. False when it cannot.
    bool open(const std::string &path);
    // Appends bytes; they reach the temporary in large blocks (a block of
    // kDirectSize or more goes there as it is, after those before it). A
    // failed write is remembered and makes commit() fail.
    void write(const char *data, size_t size)
    {
        if (size >= kDirectSize) {
            writeDirect(data, size);
            return;
        }
        m_pending.append(data, size);
        if (m_pending.size() >= kBlockSize)
            flushPending();
    }
    void write(const std::string &text) { write(text.data(), text.size()); }
    // The temporary's stream, for writers that produce through stdio; null
    // unless open() succeeded. Bytes given to write() go in first.
    FILE *stream()
    {
        flushPending();
        return m_stream;
    }
    // Flushes, syncs and renames the temporary onto the target. True only
    // when the complete file is in place; on false nothing has changed.
    bool commit();
    // Drops the temporary, if any.
    void discard();
    // True from a successful open() until commit() or discard().
    bool isOpen() const { return m_stream != nullptr; }

    // Test seam: the two system calls a test must be able to make fail, the
    // creation of the temporary (open(2) semantics: a descriptor, or -1 with
    // errno set) and the sync before the rename (fsync(2) semantics). Null
    // restores the system's own. Set it only while no export is running.
    typedef int (*CreateCall)(const char *path, int flags, unsigned mode);
    typedef int (*SyncCall)(int fd);
    static void setSystemCalls(CreateCall create, SyncCall sync);

private:
    static const size_t kBlockSize = 1 << 20;
    static const size_t kDirectSize = 1 << 16;
    void flushPending();
    void writeDirect(const char *data, size_t size);

    FILE *m_stream = nullptr;  // owned; open while the temporary exists
    std::string m_pending;     // bytes not yet handed to m_stream
    bool m_failed = false;     // a write to m_stream came up short
    std::string m_target;
    std::string m_tempPath;
};
