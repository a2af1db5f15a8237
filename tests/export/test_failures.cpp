// SPDX-License-Identifier: GPL-3.0-or-later
// What every writer does when it cannot finish: report false, leave an
// existing file exactly as it was, and leave no partial or temporary file.
#include "export/AtomicFile.h"
#include "export/OutputDXF.h"
#include "export/OutputPDF.h"
#include "export/OutputSVG.h"
#include "export_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qmtest;

namespace {

typedef bool (*Writer)(const std::string &, const std::vector<TraceResult> &, int32_t, int32_t);

struct WriterCase {
    const char *name;
    Writer write;
};

const WriterCase kWriters[] = {
    {"svg", exportSVGImp}, {"dxf", exportDXFImp}, {"pdf", exportPDFImp}};

std::vector<TraceResult> small()
{
    return {layer(255, 128, 0, {rectPath(0, 0, 10, 10)})};
}

// Many paths, so that the file is far larger than any stdio buffer.
std::vector<TraceResult> large()
{
    TraceResult l = layer(10, 20, 30, {});
    for (int i = 0; i < 20000; ++i)
        l.paths.push_back(makePath({moveTo(float(i % 97), float(i % 89)),
                                    cubic(1.5f, 2.5f, 3.5f, 4.5f, float(i % 50), 5.5f),
                                    corner(7, 8, 9, 10)}));
    return {l};
}

const std::string kOldContent = "the user's old file\n";

TEST(ExportFailures, EmptyResultWritesNoFileAndKeepsAnOldOne)
{
    for (const WriterCase &w : kWriters) {
        ScratchDir dir;
        EXPECT_FALSE(w.write(dir.file("new.out"), {}, 10, 10)) << w.name;
        ASSERT_TRUE(writeFile(dir.file("old.out"), kOldContent));
        EXPECT_FALSE(w.write(dir.file("old.out"), {}, 10, 10)) << w.name;
        std::string kept;
        ASSERT_TRUE(readFile(dir.file("old.out"), kept));
        EXPECT_EQ(kept, kOldContent) << w.name;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.out"}) << w.name;
    }
}

TEST(ExportFailures, UnreachableFoldersAreReported)
{
    for (const WriterCase &w : kWriters) {
        ScratchDir dir;
        ASSERT_TRUE(writeFile(dir.file("plainfile"), "x"));
        EXPECT_FALSE(w.write(dir.file("no/such/folder/out.x"), small(), 10, 10)) << w.name;
        EXPECT_FALSE(w.write(dir.file("plainfile/out.x"), small(), 10, 10)) << w.name;
        EXPECT_FALSE(w.write("", small(), 10, 10)) << w.name;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"plainfile"}) << w.name;
    }
}

// Swaps AtomicFile's system calls for the life of the object.
struct SystemCalls {
    SystemCalls(AtomicFile::CreateCall create, AtomicFile::SyncCall sync)
    {
        AtomicFile::setSystemCalls(create, sync);
    }
    ~SystemCalls() { AtomicFile::setSystemCalls(nullptr, nullptr); }
};

// open(2) as an unprivileged user sees it: creating a file in a folder
// without write permission is refused, for root too (permissions do not
// bind root, and CI runs as root).
int createAsUser(const char *path, int flags, unsigned mode)
{
    std::string folder(path);
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    struct stat st;
    if ((flags & O_CREAT) && stat(folder.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) {
        errno = EACCES;
        return -1;
    }
    return ::open(path, flags, (mode_t)mode);
}

TEST(ExportFailures, ReadOnlyFolderIsReported)
{
    SystemCalls calls(createAsUser, nullptr);
    for (const WriterCase &w : kWriters) {
        ScratchDir dir;
        ASSERT_TRUE(writeFile(dir.file("old.out"), kOldContent));
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
        EXPECT_FALSE(w.write(dir.file("old.out"), small(), 10, 10)) << w.name;
        EXPECT_FALSE(w.write(dir.file("new.out"), small(), 10, 10)) << w.name;
        chmod(dir.path().c_str(), 0755);
        std::string kept;
        ASSERT_TRUE(readFile(dir.file("old.out"), kept));
        EXPECT_EQ(kept, kOldContent) << w.name;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.out"}) << w.name;
    }
}

// The sync before the rename: the target must still hold the old bytes
// when it runs, and when it fails the export must fail with nothing moved.
std::string g_syncTarget;
int g_syncs = 0;
bool g_syncSawOldTarget = true;

int failingSync(int fd)
{
    ++g_syncs;
    std::string now;
    g_syncSawOldTarget = g_syncSawOldTarget && readFile(g_syncTarget, now) && now == kOldContent;
    (void)fd;
    errno = EIO;
    return -1;
}

TEST(ExportFailures, FailedSyncKeepsTheOldFileIntact)
{
    SystemCalls calls(nullptr, failingSync);
    for (const WriterCase &w : kWriters) {
        ScratchDir dir;
        g_syncTarget = dir.file("old.out");
        g_syncs = 0;
        g_syncSawOldTarget = true;
        ASSERT_TRUE(writeFile(g_syncTarget, kOldContent));
        EXPECT_FALSE(w.write(g_syncTarget, small(), 10, 10)) << w.name << ": a failed sync was not reported";
        EXPECT_EQ(g_syncs, 1) << w.name;
        EXPECT_TRUE(g_syncSawOldTarget) << w.name << ": synced after the rename";
        std::string kept;
        ASSERT_TRUE(readFile(g_syncTarget, kept));
        EXPECT_EQ(kept, kOldContent) << w.name;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.out"}) << w.name;
    }
}

// A target that is a folder cannot be replaced: the rename at the end fails
// after the whole file was written, and the temporary must go.
TEST(ExportFailures, FolderAsTargetLeavesNoTemporary)
{
    for (const WriterCase &w : kWriters) {
        ScratchDir dir;
        ASSERT_EQ(mkdir(dir.file("target").c_str(), 0755), 0);
        EXPECT_FALSE(w.write(dir.file("target"), small(), 10, 10)) << w.name;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"}) << w.name;
    }
}

// The file system refuses the data part-way (a file-size limit stands in for
// a full disk): the old file stays as it was and nothing else is left.
TEST(ExportFailures, WriteErrorKeepsTheOldFileIntact)
{
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);

    for (const WriterCase &w : kWriters) {
        ScratchDir dir;
        ASSERT_TRUE(writeFile(dir.file("old.out"), kOldContent));
        rlimit limited = saved;
        limited.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool wrote = w.write(dir.file("old.out"), large(), 100, 100);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

        EXPECT_FALSE(wrote) << w.name;
        std::string kept;
        ASSERT_TRUE(readFile(dir.file("old.out"), kept));
        EXPECT_EQ(kept, kOldContent) << w.name;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.out"}) << w.name;
    }
    sigaction(SIGXFSZ, &previous, nullptr);
}

TEST(ExportFailures, SuccessReplacesTheOldFileAndKeepsItsPermissions)
{
    for (const WriterCase &w : kWriters) {
        ScratchDir dir;
        const std::string target = dir.file("old.out");
        ASSERT_TRUE(writeFile(target, kOldContent));
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        EXPECT_TRUE(w.write(target, small(), 10, 10)) << w.name;
        std::string now;
        ASSERT_TRUE(readFile(target, now));
        EXPECT_NE(now, kOldContent) << w.name;
        EXPECT_GT(now.size(), 100u) << w.name;
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << w.name;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.out"}) << w.name;
    }
}

TEST(ExportFailures, NewFileGetsTheUsualPermissions)
{
    const struct {
        mode_t mask, mode;
    } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
    const mode_t saved = umask(022);
    for (const auto &c : cases) {
        umask(c.mask);
        for (const WriterCase &w : kWriters) {
            ScratchDir dir;
            ASSERT_TRUE(w.write(dir.file("new.out"), small(), 10, 10)) << w.name;
            struct stat st;
            ASSERT_EQ(stat(dir.file("new.out").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode) << w.name << " umask " << std::oct << c.mask;
        }
    }
    umask(saved);
}

}  // namespace
