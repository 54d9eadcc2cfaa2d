// The store's files and sealing on Windows (see file_store.h): explicit,
// protected DACLs for the current user's SID, write-through temporaries
// moved into place with MoveFileExW, and DPAPI.
#if defined(_WIN32)

#include "platform/store/file_store.h"

#include "platform/secure_wipe.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <atomic>
#include <utility>

namespace quorvel::store {
namespace {

// ---- handles

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) noexcept : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    HANDLE get() const noexcept { return h_; }
    bool valid() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    void reset() noexcept {
        if (valid()) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

class FindHandle {
public:
    explicit FindHandle(HANDLE h) noexcept : h_(h) {}
    ~FindHandle() {
        if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const noexcept { return h_; }

private:
    HANDLE h_;
};

// Memory the system allocated with LocalAlloc (security descriptors, DPAPI
// output); `wipe_bytes` of it are wiped first.
class LocalMemory {
public:
    LocalMemory() = default;
    ~LocalMemory() {
        if (p_ != nullptr) {
            if (wipe_bytes_ != 0) SecureZeroMemory(p_, wipe_bytes_);
            LocalFree(p_);
        }
    }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    void** out() noexcept { return &p_; }
    void wipe_on_release(std::size_t bytes) noexcept { wipe_bytes_ = bytes; }

private:
    void* p_ = nullptr;
    std::size_t wipe_bytes_ = 0;
};

Result os_failure(const char* step, DWORD error = GetLastError()) {
    return Result{Outcome::failed, static_cast<std::uint32_t>(error), step};
}

Result outcome(Outcome o) {
    return Result{o, 0, ""};
}

// ---- the user and the private security descriptor

// The process token's user SID (not a thread's impersonation token: the
// files are the process's user's).
Result user_sid(std::vector<unsigned char>& sid) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return os_failure("OpenProcessToken");
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return os_failure("GetTokenInformation");
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return os_failure("GetTokenInformation");
    }
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(user)) return os_failure("IsValidSid", ERROR_INVALID_SID);
    DWORD length = GetLengthSid(user);
    sid.assign(length, 0);
    if (!CopySid(length, sid.data(), user)) return os_failure("CopySid");
    return outcome(Outcome::ok);
}

// A security descriptor whose owner is the user and whose DACL is protected
// (nothing inherited from the parent) with one ACE granting the user full
// access. A directory's ACE is inherited by what is created in it.
class PrivateDescriptor {
public:
    Result init(bool directory) {
        Result r = user_sid(sid_);
        if (!r.ok()) return r;
        PSID sid = sid_.data();
        DWORD acl_size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
        acl_.assign(acl_size, 0);
        PACL acl = reinterpret_cast<PACL>(acl_.data());
        if (!InitializeAcl(acl, acl_size, ACL_REVISION)) return os_failure("InitializeAcl");
        DWORD inherit = directory ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
        if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid)) {
            return os_failure("AddAccessAllowedAceEx");
        }
        if (!InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&sd_, sid, FALSE) || !SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            return os_failure("SetSecurityDescriptor");
        }
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = &sd_;
        attributes_.bInheritHandle = FALSE;
        return outcome(Outcome::ok);
    }
    SECURITY_ATTRIBUTES* attributes() noexcept { return &attributes_; }
    PSID sid() noexcept { return sid_.data(); }

private:
    std::vector<unsigned char> sid_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// Whether the open object is owned by `user` and no one else may open it:
// every allow ACE that applies to the object names `user`, SYSTEM or the
// Administrators (who can open any file anyway). The store writes its files
// with a protected DACL of one ACE for the user; a read accepts what is
// private in effect, as Wine keeps no DACL of its own for a file (it maps
// one to the Unix mode and back, with an ACE for SYSTEM and no protection
// flag: docs/platforms.md).
Result check_private(HANDLE h, PSID user) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    LocalMemory sd;
    DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                               nullptr, &dacl, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(sd.out()));
    if (rc != ERROR_SUCCESS) return os_failure("GetSecurityInfo", rc);
    if (owner == nullptr || !EqualSid(owner, user)) return outcome(Outcome::foreign_owner);
    // A null DACL lets everyone in.
    if (dacl == nullptr) return outcome(Outcome::not_private);
    unsigned char system[SECURITY_MAX_SID_SIZE];
    unsigned char admins[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof(system), admins_size = sizeof(admins);
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size) ||
        !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &admins_size)) {
        return os_failure("CreateWellKnownSid");
    }
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return os_failure("GetAce");
        auto* header = static_cast<ACE_HEADER*>(ace);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue; // for what is created inside, not this
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return outcome(Outcome::not_private);
        PSID sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
        if (!EqualSid(sid, user) && !EqualSid(sid, system) && !EqualSid(sid, admins)) {
            return outcome(Outcome::not_private);
        }
    }
    return outcome(Outcome::ok);
}

// ---- paths

bool plain_name(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (wchar_t c : name) {
        if (c == L'\\' || c == L'/' || c == L':' || c < 0x20) return false;
    }
    return true;
}

// The directory's full path with the \\?\ prefix, so that neither MAX_PATH
// nor the Win32 path rewriting (trailing dots and spaces) applies.
Result long_path(const std::wstring& dir, std::wstring& out) {
    if (dir.empty()) return outcome(Outcome::absent);
    if (dir.rfind(L"\\\\?\\", 0) == 0) {
        out = dir;
    } else {
        DWORD size = GetFullPathNameW(dir.c_str(), 0, nullptr, nullptr);
        if (size == 0) return os_failure("GetFullPathNameW");
        std::wstring full(size, L'\0');
        DWORD length = GetFullPathNameW(dir.c_str(), size, full.data(), nullptr);
        if (length == 0 || length >= size) return os_failure("GetFullPathNameW");
        full.resize(length);
        if (full.rfind(L"\\\\", 0) == 0) {
            out = L"\\\\?\\UNC\\" + full.substr(2);
        } else {
            out = L"\\\\?\\" + full;
        }
    }
    while (out.size() > 7 && out.back() == L'\\') out.pop_back();
    return outcome(Outcome::ok);
}

Result file_path(const std::wstring& dir, const std::wstring& name, std::wstring& out) {
    if (!plain_name(name)) return outcome(Outcome::bad_name);
    Result r = long_path(dir, out);
    if (!r.ok()) return r;
    out += L'\\';
    out += name;
    return r;
}

bool missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool sharing(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

Result create_one(const std::wstring& path, PrivateDescriptor& descriptor) {
    if (CreateDirectoryW(path.c_str(), descriptor.attributes())) return outcome(Outcome::ok);
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return os_failure("GetFileAttributesW");
        return outcome((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Outcome::ok : Outcome::not_directory);
    }
    if (error != ERROR_PATH_NOT_FOUND) return os_failure("CreateDirectoryW", error);
    std::size_t cut = path.find_last_of(L'\\');
    // The root of a volume (\\?\C:) or share cannot be created.
    if (cut == std::wstring::npos || cut <= 6) return os_failure("CreateDirectoryW", error);
    Result parent = create_one(path.substr(0, cut), descriptor);
    if (!parent.ok()) return parent;
    if (CreateDirectoryW(path.c_str(), descriptor.attributes()) || GetLastError() == ERROR_ALREADY_EXISTS) {
        return create_one(path, descriptor);
    }
    return os_failure("CreateDirectoryW");
}

std::atomic<std::uint64_t> temp_counter{0};

std::uint64_t unique_number() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return (static_cast<std::uint64_t>(now.QuadPart) << 16) ^ temp_counter.fetch_add(1, std::memory_order_relaxed);
}

// Whether the process that wrote a temporary may still be running.
bool process_running(DWORD pid) {
    if (pid == GetCurrentProcessId()) return true;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) {
        // No such process; any other refusal (access denied) means it runs.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return true;
    return code == STILL_ACTIVE;
}

// The writer's pid of a temporary named by temporary_name, or 0.
DWORD temporary_pid(const std::wstring& name) {
    if (name.size() < 8 || name[0] != L'.' || name.compare(name.size() - 4, 4, L".tmp") != 0) return 0;
    std::size_t last = name.rfind(L'-', name.size() - 5);
    if (last == std::wstring::npos || last == 0) return 0;
    std::size_t first = name.rfind(L'-', last - 1);
    if (first == std::wstring::npos || first + 1 >= last) return 0;
    DWORD pid = 0;
    for (std::size_t i = first + 1; i < last; i++) {
        if (name[i] < L'0' || name[i] > L'9' || pid > 0x0fffffff) return 0;
        pid = pid * 10 + static_cast<DWORD>(name[i] - L'0');
    }
    return pid;
}

std::int64_t file_time_seconds(const FILETIME& t) {
    ULARGE_INTEGER v{};
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<std::int64_t>(v.QuadPart / 10000000ULL);
}

} // namespace

Result create_directory(const PathString& dir) {
    std::wstring path;
    Result r = long_path(dir, path);
    if (!r.ok()) return r;
    PrivateDescriptor descriptor;
    r = descriptor.init(true);
    if (!r.ok()) return r;
    return create_one(path, descriptor);
}

Result read_file(const PathString& dir, const PathString& name, WipedBytes& out) {
    out.clear();
    std::wstring path;
    Result r = file_path(dir, name, path);
    if (!r.ok()) return r;
    std::vector<unsigned char> user;
    r = user_sid(user);
    if (!r.ok()) return r;
    // The link itself, not its target (OPEN_REPARSE_POINT); a directory
    // opens too (BACKUP_SEMANTICS), to be told apart from a refused open.
    // No FILE_SHARE_DELETE: nothing replaces the file while it is read.
    Handle file;
    const ULONGLONG deadline = GetTickCount64() + share_retry_ms;
    for (;;) {
        file = Handle(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (file.valid()) break;
        DWORD error = GetLastError();
        if (missing(error)) return outcome(Outcome::absent);
        if (!sharing(error) || GetTickCount64() >= deadline) return os_failure("CreateFileW", error);
        Sleep(1);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return os_failure("GetFileInformationByHandle");
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return outcome(Outcome::is_link);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(file.get()) != FILE_TYPE_DISK) {
        return outcome(Outcome::not_regular);
    }
    r = check_private(file.get(), user.data());
    if (!r.ok()) return r;
    if (info.nFileSizeHigh != 0 || info.nFileSizeLow > max_file_bytes) return outcome(Outcome::too_big);
    // Up to one byte past the bound, in case it grew since it was looked at.
    std::vector<unsigned char> buffer(max_file_bytes + 1);
    std::size_t total = 0;
    while (total < buffer.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data() + total, static_cast<DWORD>(buffer.size() - total), &got, nullptr)) {
            Result failed = os_failure("ReadFile");
            secureWipe(buffer.data(), buffer.size());
            return failed;
        }
        if (got == 0) break;
        total += got;
    }
    if (total > max_file_bytes) {
        secureWipe(buffer.data(), buffer.size());
        return outcome(Outcome::too_big);
    }
    out.assign(buffer.data(), total);
    secureWipe(buffer.data(), buffer.size());
    return outcome(Outcome::ok);
}

Result write_file(const PathString& dir, const PathString& name, std::span<const unsigned char> bytes, bool replace) {
    std::wstring target;
    Result r = file_path(dir, name, target);
    if (!r.ok()) return r;
    if (bytes.size() > max_file_bytes) return outcome(Outcome::too_big);
    std::wstring directory;
    r = long_path(dir, directory);
    if (!r.ok()) return r;
    PrivateDescriptor descriptor;
    r = descriptor.init(false);
    if (!r.ok()) return r;

    std::wstring temp;
    Handle file;
    for (int attempt = 0; attempt < 16 && !file.valid(); attempt++) {
        temp = directory + L'\\' + temporary_name(name, GetCurrentProcessId(), unique_number());
        file = Handle(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, descriptor.attributes(), CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
        if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS) {
            DWORD error = GetLastError();
            return missing(error) ? outcome(Outcome::absent) : os_failure("CreateFileW", error);
        }
    }
    if (!file.valid()) return os_failure("CreateFileW");
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        if (!WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr) ||
            wrote == 0) {
            Result failed = os_failure("WriteFile");
            file.reset();
            DeleteFileW(temp.c_str());
            return failed;
        }
        done += wrote;
    }
    if (!FlushFileBuffers(file.get())) {
        Result failed = os_failure("FlushFileBuffers");
        file.reset();
        DeleteFileW(temp.c_str());
        return failed;
    }
    file.reset();

    // A directory in the file's place would refuse the move for as long
    // as the retries last: say so at once.
    DWORD existing = GetFileAttributesW(target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (existing & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        DeleteFileW(temp.c_str());
        return outcome(Outcome::not_regular);
    }
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const ULONGLONG deadline = GetTickCount64() + share_retry_ms;
    for (;;) {
        if (MoveFileExW(temp.c_str(), target.c_str(), flags)) return outcome(Outcome::ok);
        DWORD error = GetLastError();
        if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            DeleteFileW(temp.c_str());
            return outcome(Outcome::exists);
        }
        // A reader has the file open (without sharing deletion): it is
        // done within moments.
        if (!sharing(error) || GetTickCount64() >= deadline) {
            DeleteFileW(temp.c_str());
            return os_failure("MoveFileExW", error);
        }
        Sleep(1);
    }
}

Result remove_stale(const PathString& dir, unsigned& removed) {
    removed = 0;
    std::wstring directory;
    Result r = long_path(dir, directory);
    if (!r.ok()) return r;
    WIN32_FIND_DATAW found{};
    FindHandle find(FindFirstFileExW((directory + L"\\.*.tmp").c_str(), FindExInfoStandard, &found, FindExSearchNameMatch,
                                     nullptr, 0));
    if (find.get() == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || missing(error) ? outcome(Outcome::ok) : os_failure("FindFirstFileExW", error);
    }
    FILETIME now_ft{};
    GetSystemTimeAsFileTime(&now_ft);
    std::int64_t now = file_time_seconds(now_ft);
    do {
        std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        DWORD pid = temporary_pid(name);
        if (pid == 0) continue;
        bool old = now - file_time_seconds(found.ftLastWriteTime) > stale_after_seconds;
        if (!old && process_running(pid)) continue;
        if (DeleteFileW((directory + L'\\' + name).c_str())) removed++;
    } while (FindNextFileW(find.get(), &found));
    return outcome(Outcome::ok);
}

// ---- DPAPI

namespace {

// Binds the sealed key to this store: a blob another program sealed for the
// same user does not open as a key here, nor ours there.
constexpr char entropy_text[] = "net.kelvardi.quorvel.discord/session.key/1";

DATA_BLOB entropy_blob() {
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(sizeof(entropy_text) - 1);
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(entropy_text));
    return blob;
}

} // namespace

bool can_seal() noexcept {
    return true;
}

Result seal(std::span<const unsigned char> plain, WipedBytes& sealed) {
    sealed.clear();
    if (plain.size() > max_file_bytes) return outcome(Outcome::too_big);
    DATA_BLOB in{};
    in.cbData = static_cast<DWORD>(plain.size());
    in.pbData = const_cast<BYTE*>(plain.data());
    DATA_BLOB entropy = entropy_blob();
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"quorvel-discord session key", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
        return os_failure("CryptProtectData");
    }
    LocalMemory owned;
    *owned.out() = out.pbData;
    sealed.assign(out.pbData, out.cbData);
    return outcome(Outcome::ok);
}

Result unseal(std::span<const unsigned char> blob, WipedBytes& plain) {
    plain.clear();
    if (blob.size() > max_file_bytes) return outcome(Outcome::too_big);
    DATA_BLOB in{};
    in.cbData = static_cast<DWORD>(blob.size());
    in.pbData = const_cast<BYTE*>(blob.data());
    DATA_BLOB entropy = entropy_blob();
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return Result{Outcome::refused, static_cast<std::uint32_t>(GetLastError()), "CryptUnprotectData"};
    }
    // The plaintext key: wiped before the system's buffer is freed.
    LocalMemory owned;
    *owned.out() = out.pbData;
    owned.wipe_on_release(out.cbData);
    plain.assign(out.pbData, out.cbData);
    return outcome(Outcome::ok);
}

} // namespace quorvel::store

#endif // _WIN32
