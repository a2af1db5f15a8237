#include "export/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

// The permissions the finished file gets: an existing target keeps its own,
// a new one gets what a plain fopen() would have given it.
static mode_t finalMode(const std::string &target)
{
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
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
    std::string pattern = dir + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    const int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    m_tempPath = name.data();
    m_target = path;
    if (fchmod(fd, finalMode(path)) != 0) {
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

bool AtomicFile::commit()
{
    if (m_stream == nullptr)
        return false;
    flushPending();
    bool ok = !m_failed && fflush(m_stream) == 0 && !ferror(m_stream);
    // The data must be on disk before the name points at it, or a crash
    // right after the rename could leave an empty file in place of the old.
    ok = ok && fsync(fileno(m_stream)) == 0;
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
