/*
 * Does with Win32 handles what the POSIX version does with descriptors, a null handle_ meaning
 * closed. CreateFileW reports failure as INVALID_HANDLE_VALUE, so a handle is stored only after
 * that check and the two values never mix. New names are claimed by creating them outright, and a
 * clash leads to another random name. Names are opened as themselves, so a reparse point is seen
 * rather than followed. Error text comes from the thread's last error, which must be read before
 * any further system call.
 */
#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "platform/PrivateFile.h"
#include "platform/Win32Text.h"

namespace platform {

namespace {

// For handles that only inspect a file: they should neither be refused because others have it open
// nor get in the way of others.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Bounds the retry loops, so a folder where every name seems taken ends in an error instead of a
// hang.
constexpr int kUniqueTries = 100;

// Six characters for a unique name; a name that turns out taken is tried again, so this needs only to
// make collisions rare, not to be secret.
std::wstring sixCharacters() {
  // 62 characters; the array has 63 elements with its terminating null, which the "- 1" below
  // leaves out, so indexes run from 0 to 61.
  static constexpr wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::wstring out;
  for (int i = 0; i < 6; ++i)
    out.push_back(kAlphabet[random() % (sizeof kAlphabet / sizeof kAlphabet[0] - 1)]);
  return out;
}

// Both codes are needed: CreateFileW reports a taken name as the first, CreateDirectoryW as the
// second.
bool nameTaken(DWORD code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

std::time_t toTime(const FILETIME& t) {
  const ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  constexpr ULONGLONG kTicksTo1970 = 116444736000000000ULL;  // 100 ns steps from 1601 to 1970
  // Times before 1970 become 0, as the unsigned subtraction would wrap. A tick count of
  // 116444736010000000 leaves 10000000 steps, which is 1 second.
  return ticks < kTicksTo1970 ? 0 : static_cast<std::time_t>((ticks - kTicksTo1970) / 10000000ULL);
}

// The SIDs a file made by this process gets as its owner: the token's user, and the owner the token
// gives new objects (the Administrators group when an administrator runs elevated).
bool isOwnSid(PSID sid) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  bool own = false;
  for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    // The first call is meant to fail and only delivers the size needed; the second fills the
    // buffer.
    DWORD size = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    // A kind that cannot be read is passed over, so the other may still match.
    if (size == 0 || !::GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
    // The SID points into buffer, so the comparison has to happen before this pass of the loop
    // ends.
    const PSID mine = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                        : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (::EqualSid(sid, mine)) own = true;
  }
  ::CloseHandle(token);
  return own;
}

// A name taken by anything, a dangling link included, fails; GetLastError says why.
HANDLE createNewHandle(const std::filesystem::path& file) {
  // CREATE_NEW tests and claims the name in one step, leaving no gap for another process. While
  // the handle is open others may read, rename or delete the file, but not open it for writing.
  return ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool ownedByThisUser(const std::filesystem::path& path) {
  // The name itself, a reparse point included, as lstat sees it; backup semantics open folders too.
  const HANDLE h = ::CreateFileW(path.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // An owner that cannot be determined counts as somebody else.
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD size = 0;
  ::GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // owner points into buffer, which therefore has to live until isOwnSid returns. The handle is no
  // longer needed by then.
  const bool known = size > 0 &&
                     ::GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, buffer.data(), size, &size) &&
                     ::GetSecurityDescriptorOwner(buffer.data(), &owner, &defaulted) && owner;
  ::CloseHandle(h);
  return known && isOwnSid(owner);
}

}  // namespace

PrivateFile::~PrivateFile() {
  if (handle_) ::CloseHandle(handle_);
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    if (handle_) ::CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

// Call it before CloseHandle or other system calls, which may replace the last error. It returns
// false so that it can end an expression.
bool PrivateFile::failed() {
  error_ = win32::lastErrorText();
  return false;
}

PrivateFile PrivateFile::openForReading(const std::filesystem::path& file) {
  PrivateFile f;
  f.path_ = file;
  // Without FILE_SHARE_WRITE the open fails while somebody has the file open for writing, and
  // later writers are kept out until this handle closes.
  const HANDLE h =
      ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    f.failed();
    return f;
  }
  // The open succeeds on a link too, so the attributes of the handle itself decide. Asking the
  // handle rather than the name means a swap in between cannot matter.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    f.failed();
    ::CloseHandle(h);
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    f.error_ = "not a plain file (a link or other reparse point)";
    ::CloseHandle(h);
  } else {
    f.handle_ = h;
  }
  return f;
}

PrivateFile PrivateFile::createNew(const std::filesystem::path& file, unsigned) {
  PrivateFile f;
  f.path_ = file;
  const HANDLE h = createNewHandle(file);
  if (h == INVALID_HANDLE_VALUE) {
    f.failed();
  } else {
    f.handle_ = h;
  }
  return f;
}

// Tries random names until one can be created. path_ is set only on success, so a failed object
// has an empty path.
PrivateFile PrivateFile::createUnique(const std::filesystem::path& folder, const std::string& prefix) {
  PrivateFile f;
  const std::wstring stem = win32::widen(prefix);
  for (int i = 0; i < kUniqueTries; ++i) {
    const std::filesystem::path name = folder / (stem + sixCharacters());
    const HANDLE h = createNewHandle(name);
    if (h != INVALID_HANDLE_VALUE) {
      f.handle_ = h;
      f.path_ = name;
      return f;
    }
    // Only a clash is worth another try; a missing folder or denied access would fail the same way
    // each time, so it is reported at once.
    const DWORD code = ::GetLastError();
    if (!nameTaken(code)) {
      f.error_ = win32::errorText(code);
      return f;
    }
  }
  f.error_ = "every name tried was taken";
  return f;
}

long long PrivateFile::read(char* buffer, std::size_t size) {
  DWORD n = 0;
  // ReadFile takes a 32-bit count. A size of 4 GiB cast directly would become 0 and look like the
  // end of the file; capped, it asks for 1 GiB, and the caller sees a short read.
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  if (::ReadFile(handle_, buffer, asked, &n, nullptr)) return n;
  failed();
  return -1;
}

bool PrivateFile::writeAll(std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    // Large input goes out in steps of at most 1 GiB: 2.5 GiB takes chunks of 1, 1 and 0.5 when
    // each is written in full. Uncapped, exactly 4 GiB left would turn into a chunk of 0 and done
    // would never advance.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
    if (!::WriteFile(handle_, bytes.data() + done, chunk, &n, nullptr)) return failed();
    done += n;
  }
  return true;
}

bool PrivateFile::setPermissions(unsigned) { return true; }

// FlushFileBuffers needs a handle with write access, so this suits files from createNew and
// createUnique, not openForReading.
bool PrivateFile::sync() { return ::FlushFileBuffers(handle_) || failed(); }

bool PrivateFile::close() {
  if (!handle_) return true;
  // The handle is given up whatever CloseHandle returns, so a second close() or the destructor
  // does nothing.
  return ::CloseHandle(std::exchange(handle_, nullptr)) || failed();
}

EntryFacts lookAt(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Reads the name itself: a reparse point is not followed.
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {};
  // A junction or folder link carries the directory attribute as well; leaving links out keeps
  // folder false for them, as lstat does on Linux.
  const bool link = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  return {true, !link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY), ownedByThisUser(path),
          toTime(data.ftLastWriteTime)};
}

std::filesystem::path makePrivateFolder(const std::filesystem::path& parent, const std::string& prefix,
                                        std::string& error) {
  const std::wstring stem = win32::widen(prefix);
  for (int i = 0; i < kUniqueTries; ++i) {
    const std::filesystem::path folder = parent / (stem + sixCharacters());
    // Creation itself is the test for a free name, so two processes can never both be given the
    // same folder.
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    const DWORD code = ::GetLastError();
    if (!nameTaken(code)) {
      error = win32::errorText(code);
      return {};
    }
  }
  error = "every name tried was taken";
  return {};
}

bool mayWrite(const std::filesystem::path& file, std::string& why) {
  // Asks for the right to delete without deleting anything; closing the handle leaves the file as
  // it was.
  const HANDLE h =
      ::CreateFileW(file.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = win32::lastErrorText();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Checked separately because the open above can succeed on a read-only file.
  const bool readOnly =
      ::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  ::CloseHandle(h);
  if (readOnly) why = "the file is read-only";
  return !readOnly;
}

void syncFolder(const std::filesystem::path&) {}

bool renameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  // Copying is not allowed for, so a move to another volume fails instead of becoming a copy that
  // could be seen half done.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  error = win32::lastErrorText();
  return false;
}

}  // namespace platform
