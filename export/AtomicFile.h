// AtomicFile: writes a file through a temporary beside its target and moves
// it into place only when everything was written, so a failed export never
// damages the file that was there before and never leaves a partial one.
//
// Usage: open(path), write to stream(), commit(). Anything short of a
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
    // The temporary's stream; null unless open() succeeded.
    FILE *stream() const { return m_stream; }
    // Flushes, syncs and renames the temporary onto the target. True only
    // when the complete file is in place; on false nothing has changed.
    bool commit();
    // Drops the temporary, if any.
    void discard();

private:
    FILE *m_stream = nullptr;  // owned; open while the temporary exists
    std::string m_target;
    std::string m_tempPath;
    char *m_buffer = nullptr;  // owned stdio buffer of m_stream
};
