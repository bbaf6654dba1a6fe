// Owners of every platform resource the patcher opens: each is closed by its owner's
// destructor on every path, never by a bare close call on the success path only.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>
#include <objidl.h>

#include <algorithm>
// GDI+'s headers use min and max unqualified; the build defines NOMINMAX.
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace valmorine {

template <typename Traits>
class UniqueResource {
public:
    using handle_type = typename Traits::handle_type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(handle_type handle) noexcept : handle_(handle) {}
    ~UniqueResource() { reset(); }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : handle_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    handle_type get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != Traits::invalid(); }
    explicit operator bool() const noexcept { return valid(); }

    handle_type release() noexcept { return std::exchange(handle_, Traits::invalid()); }

    void reset(handle_type handle = Traits::invalid()) noexcept {
        const handle_type old = std::exchange(handle_, handle);
        if (old != Traits::invalid()) Traits::close(old);
    }

    // For the platform's out-parameters: closes what is held and hands out the slot.
    handle_type* put() noexcept {
        reset();
        return &handle_;
    }

private:
    handle_type handle_ = Traits::invalid();
};

namespace handle_traits {

// Kernel objects that report failure as a null handle (mutexes, events, processes,
// threads, pipes, file mappings).
struct Kernel {
    using handle_type = HANDLE;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::CloseHandle(h); }
};

// Files and other handles from CreateFileW, which reports failure as INVALID_HANDLE_VALUE.
struct File {
    using handle_type = HANDLE;
    static handle_type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(handle_type h) noexcept { ::CloseHandle(h); }
};

// Folder searches from FindFirstFileW, ended with FindClose.
struct FindSearch {
    using handle_type = HANDLE;
    static handle_type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(handle_type h) noexcept { ::FindClose(h); }
};

struct Module {
    using handle_type = HMODULE;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::FreeLibrary(h); }
};

struct WinHttp {
    using handle_type = HINTERNET;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::WinHttpCloseHandle(h); }
};

struct BcryptAlgorithm {
    using handle_type = BCRYPT_ALG_HANDLE;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};

struct BcryptHash {
    using handle_type = BCRYPT_HASH_HANDLE;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::BCryptDestroyHash(h); }
};

struct BcryptKey {
    using handle_type = BCRYPT_KEY_HANDLE;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::BCryptDestroyKey(h); }
};

struct Socket {
    using handle_type = SOCKET;
    static handle_type invalid() noexcept { return INVALID_SOCKET; }
    static void close(handle_type h) noexcept { ::closesocket(h); }
};

struct GdiObject {
    using handle_type = HGDIOBJ;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::DeleteObject(h); }
};

// Memory device contexts (CreateCompatibleDC).
struct MemoryDc {
    using handle_type = HDC;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::DeleteDC(h); }
};

// Movable global memory not yet handed to a stream that frees it.
struct GlobalMemory {
    using handle_type = HGLOBAL;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::GlobalFree(h); }
};

struct Window {
    using handle_type = HWND;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::DestroyWindow(h); }
};

// A started GDI+ (its token), shut down when the owner ends.
struct GdiplusToken {
    using handle_type = ULONG_PTR;
    static handle_type invalid() noexcept { return 0; }
    static void close(handle_type h) noexcept { Gdiplus::GdiplusShutdown(h); }
};

}  // namespace handle_traits

using UniqueHandle = UniqueResource<handle_traits::Kernel>;
using UniqueFile = UniqueResource<handle_traits::File>;
using UniqueFind = UniqueResource<handle_traits::FindSearch>;
using UniqueModule = UniqueResource<handle_traits::Module>;
using UniqueInternet = UniqueResource<handle_traits::WinHttp>;
using UniqueAlgorithm = UniqueResource<handle_traits::BcryptAlgorithm>;
using UniqueHash = UniqueResource<handle_traits::BcryptHash>;
using UniqueKey = UniqueResource<handle_traits::BcryptKey>;
using UniqueSocket = UniqueResource<handle_traits::Socket>;
using UniqueGdiObject = UniqueResource<handle_traits::GdiObject>;
using UniqueMemoryDc = UniqueResource<handle_traits::MemoryDc>;
using UniqueGlobal = UniqueResource<handle_traits::GlobalMemory>;
using UniqueWindow = UniqueResource<handle_traits::Window>;
using UniqueGdiplus = UniqueResource<handle_traits::GdiplusToken>;

// COM interfaces (streams): released when the pointer ends.
struct ComRelease {
    void operator()(IUnknown* object) const noexcept { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease>;

// An object selected into a device context: the one it replaced is selected again at the end.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), old_(::SelectObject(dc, object)) {}
    ~SelectedObject() {
        if (old_ != nullptr && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// BeginPaint and its EndPaint.
class PaintSession {
public:
    explicit PaintSession(HWND window) noexcept : window_(window) { dc_ = ::BeginPaint(window, &paint_); }
    ~PaintSession() { ::EndPaint(window_, &paint_); }
    PaintSession(const PaintSession&) = delete;
    PaintSession& operator=(const PaintSession&) = delete;
    HDC dc() const noexcept { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_ = nullptr;
};

// The device context of a window, from GetDC.
class WindowDc {
public:
    explicit WindowDc(HWND window) noexcept : window_(window), dc_(::GetDC(window)) {}
    ~WindowDc() {
        if (dc_ != nullptr) ::ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const noexcept { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// A registered window class, unregistered when the owner ends.
class ClassRegistration {
public:
    ClassRegistration() noexcept = default;
    ClassRegistration(const wchar_t* name, HINSTANCE instance) noexcept : name_(name), instance_(instance) {}
    ~ClassRegistration() { reset(); }
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;
    void reset() noexcept {
        if (name_ != nullptr) ::UnregisterClassW(std::exchange(name_, nullptr), instance_);
    }

private:
    const wchar_t* name_ = nullptr;
    HINSTANCE instance_ = nullptr;
};

// Memory the platform hands out with LocalAlloc (CommandLineToArgvW, FormatMessageW).
struct LocalFreeDeleter {
    void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreeDeleter>;

// The environment block of GetEnvironmentStringsW.
struct EnvironmentStringsDeleter {
    void operator()(wchar_t* block) const noexcept { ::FreeEnvironmentStringsW(block); }
};
using EnvironmentStrings = std::unique_ptr<wchar_t, EnvironmentStringsDeleter>;

// The address list of getaddrinfo.
struct AddressListDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// One use of the Windows sockets library: WSACleanup for every WSAStartup that succeeded.
// The start-up call can be given, for a launch whose system calls a test replaces.
class WinsockSession {
public:
    explicit WinsockSession(decltype(&::WSAStartup) startup = ::WSAStartup) noexcept {
        started_ = startup(MAKEWORD(2, 2), &data_) == 0;
    }
    ~WinsockSession() {
        if (started_) ::WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool started() const noexcept { return started_; }

private:
    WSADATA data_{};
    bool started_ = false;
};

// A thread attribute list with room for `count` attributes, zeroed before it is
// initialised and deleted with the owner. The initialising call can be given, as for
// WinsockSession.
class ProcThreadAttributeList {
public:
    explicit ProcThreadAttributeList(
        DWORD count, decltype(&::InitializeProcThreadAttributeList) initialise = ::InitializeProcThreadAttributeList) {
        SIZE_T size = 0;
        initialise(nullptr, count, 0, &size);
        if (size == 0) return;
        storage_.assign(size, std::byte{0});
        if (initialise(get_unchecked(), count, 0, &size)) initialised_ = true;
    }
    ~ProcThreadAttributeList() {
        if (initialised_) ::DeleteProcThreadAttributeList(get_unchecked());
    }
    ProcThreadAttributeList(const ProcThreadAttributeList&) = delete;
    ProcThreadAttributeList& operator=(const ProcThreadAttributeList&) = delete;

    bool valid() const noexcept { return initialised_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() noexcept { return initialised_ ? get_unchecked() : nullptr; }

private:
    LPPROC_THREAD_ATTRIBUTE_LIST get_unchecked() noexcept {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }
    std::vector<std::byte> storage_;
    bool initialised_ = false;
};

// A mutex this thread owns: released when the guard ends.
class MutexOwnership {
public:
    MutexOwnership() noexcept = default;
    explicit MutexOwnership(HANDLE mutex) noexcept : mutex_(mutex) {}
    ~MutexOwnership() { reset(); }
    MutexOwnership(const MutexOwnership&) = delete;
    MutexOwnership& operator=(const MutexOwnership&) = delete;
    MutexOwnership(MutexOwnership&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    MutexOwnership& operator=(MutexOwnership&& other) noexcept {
        if (this != &other) {
            reset();
            mutex_ = std::exchange(other.mutex_, nullptr);
        }
        return *this;
    }
    bool owns() const noexcept { return mutex_ != nullptr; }
    void reset() noexcept {
        if (mutex_ != nullptr) ::ReleaseMutex(std::exchange(mutex_, nullptr));
    }

private:
    HANDLE mutex_ = nullptr;
};

}  // namespace valmorine
