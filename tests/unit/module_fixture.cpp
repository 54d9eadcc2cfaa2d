#include "module_fixture.h"

#include <fcntl.h>
#include <stdio.h>
#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>

#include <filesystem>
#else
#include <unistd.h>
#endif

#include <cstdlib>

namespace qvtest {

namespace {
#if defined(_WIN32)
// A file no other process sees by name that the C runtime deletes when its
// last descriptor closes (Windows cannot unlink an open file). Appending, so
// that the reads in text() never move where fd 2 writes. Opened in the C
// runtime's default (text) mode, as a game's stderr is: the module must
// write its lines in binary itself. The reads below are binary, so they
// see every byte that reached the file.
int openCaptureFile() {
    std::string path = (std::filesystem::temp_directory_path() / "qvtest-stderr-XXXXXX").string();
    if (_mktemp_s(path.data(), path.size() + 1) != 0) return -1;
    return _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_APPEND | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
}
long long readAt(int fd, char* buf, unsigned size, long long at) {
    if (_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    const int mode = _setmode(fd, _O_BINARY);
    const long long got = _read(fd, buf, size);
    if (mode != -1) _setmode(fd, mode);
    return got;
}
#else
int openCaptureFile() {
    char path[] = "/tmp/qvtest-stderr-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) unlink(path);
    return fd;
}
long long readAt(int fd, char* buf, unsigned size, long long at) {
    return pread(fd, buf, size, static_cast<off_t>(at));
}
#endif
} // namespace

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    file_ = openCaptureFile();
    if (file_ < 0) std::abort();
    saved_ = dup(2);
    dup2(file_, 2);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(file_);
}

std::string StderrCapture::text() {
    // No flush of stderr: the module's lines must be in the file the moment
    // they are written, with nothing of the C runtime's buffering to help.
    std::string out;
    char buf[4096];
    long long at = 0;
    for (;;) {
        const long long n = readAt(file_, buf, sizeof buf, at);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

void ModuleTest::SetUp() {
    Standin_Reset();
}

void ModuleTest::TearDown() {
    QV(nativeShutdown)(jni(), nullptr);
    // Drain what the module still holds for the host, so tests start alike.
    jstring token = QV(nativeTakeRefreshToken)(jni(), nullptr);
    (void)token;
    // Completions of dropped clients still run on later pumps; let them.
    for (int i = 0; i < 10 && Standin_PendingEvents() > 0; ++i)
        Discord_RunCallbacks();
    EXPECT_EQ(standin::leakReport(), "");
    EXPECT_TRUE(env_.checkClean()) << env_.describe();
    // Java strings are read as UTF-16, never as the VM's modified UTF-8.
    EXPECT_EQ(env_.calls("GetStringUTFChars"), 0u);
    Standin_Reset();
}

std::string ModuleTest::status() {
    return text(QV(nativeSocialStatus)(jni(), nullptr));
}

void ModuleTest::pump(int n) {
    for (int i = 0; i < n; ++i)
        QV(nativeRunCallbacks)(jni(), nullptr);
}

bool ModuleTest::pumpUntilStatus(std::string_view wanted, int limit) {
    for (int i = 0; i < limit; ++i) {
        if (status() == wanted) return true;
        pump();
    }
    return status() == wanted;
}

bool ModuleTest::init(int64_t applicationId, const char* launchCommand, const char* savedToken) {
    jstring command = launchCommand == nullptr ? nullptr : js(launchCommand);
    jstring token = savedToken == nullptr ? nullptr : js(savedToken);
    return QV(nativeInit)(jni(), nullptr, applicationId, command, token) == JNI_TRUE;
}

uint64_t ModuleTest::connectedClient(int64_t applicationId) {
    EXPECT_TRUE(init(applicationId));
    const uint64_t client = Standin_LastClient();
    Standin_SetStatus(client, 3, false);
    return client;
}

std::string ModuleTest::text(jstring s) {
    return s == nullptr ? std::string("<null>") : env_.utf8(s);
}

std::vector<standin::Call> ModuleTest::callsNamed(std::string_view name) {
    std::vector<standin::Call> out;
    for (auto& c : standin::calls()) {
        if (c.name == name) out.push_back(c);
    }
    return out;
}

} // namespace qvtest
