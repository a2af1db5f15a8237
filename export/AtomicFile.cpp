// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>

static int systemCreate(const char *path, int flags, unsigned mode)
{
    return ::open(path, flags, (mode_t)mode);
}

// Read on whichever thread exports; atomics so that a test's swap is seen
// whole.
static std::atomic<AtomicFile::CreateCall> g_create{systemCreate};
static std::atomic<AtomicFile::SyncCall> g_sync{::fsync};

void AtomicFile::setSystemCalls(CreateCall create, SyncCall sync)
{
    g_create = create != nullptr ? create : systemCreate;
    g_sync = sync != nullptr ? sync : ::fsync;
}

// Creates a new file with a unique name from the pattern's trailing
// "XXXXXX". Like mkstemp, but with mode 0666 so that the kernel applies the
// umask: the result gets the permissions a plain fopen() would give it,
// without reading the process-wide umask (which changing it would race).
static int createUnique(std::string &name)
{
    static std::atomic<unsigned> counter{0};
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t bits = (uint64_t(entropy()) << 32) ^ entropy() ^ (uint64_t(getpid()) << 16) ^
                        counter.fetch_add(1);
        for (size_t i = name.size() - 6; i < name.size(); ++i, bits /= 62)
            name[i] = kChars[bits % 62];
        const int fd = g_create.load()(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool AtomicFile::open(const std::string &path)
{
    discard();
    if (path.empty())
        return false;

    // A hidden name in the same folder, so the final rename stays on one
    // file system and a half-written temporary is not mistaken for output.
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty())
        return false;
    std::string name = dir + "." + base + ".XXXXXX";
    const int fd = createUnique(name);
    if (fd < 0)
        return false;
    m_tempPath = name;
    m_target = path;
    // Replacing a file keeps its permissions.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        fchmod(fd, st.st_mode & 07777) != 0) {
        close(fd);
        unlink(m_tempPath.c_str());
        m_tempPath.clear();
        return false;
    }
    m_stream = fdopen(fd, "wb");
    if (m_stream == nullptr) {
        close(fd);
        unlink(m_tempPath.c_str());
        m_tempPath.clear();
        return false;
    }
    m_failed = false;
    m_pending.clear();
    m_pending.reserve(kBlockSize + 4096);
    return true;
}

void AtomicFile::flushPending()
{
    if (m_pending.empty())
        return;
    // After a failed write the file is lost anyway; stop feeding it.
    if (m_failed || m_stream == nullptr ||
        fwrite(m_pending.data(), 1, m_pending.size(), m_stream) != m_pending.size())
        m_failed = true;
    m_pending.clear();
}

void AtomicFile::writeDirect(const char *data, size_t size)
{
    flushPending();
    if (m_failed || m_stream == nullptr || fwrite(data, 1, size, m_stream) != size)
        m_failed = true;
}

bool AtomicFile::commit()
{
    if (m_stream == nullptr)
        return false;
    flushPending();
    bool ok = !m_failed && fflush(m_stream) == 0 && !ferror(m_stream);
    // The data must be on disk before the name points at it, or a crash
    // right after the rename could leave an empty file in place of the old.
    ok = ok && g_sync.load()(fileno(m_stream)) == 0;
    ok = fclose(m_stream) == 0 && ok;
    m_stream = nullptr;
    ok = ok && rename(m_tempPath.c_str(), m_target.c_str()) == 0;
    if (!ok)
        unlink(m_tempPath.c_str());
    m_tempPath.clear();
    return ok;
}

void AtomicFile::discard()
{
    if (m_stream != nullptr) {
        fclose(m_stream);
        m_stream = nullptr;
    }
    m_pending.clear();
    m_failed = false;
    if (!m_tempPath.empty()) {
        unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}
