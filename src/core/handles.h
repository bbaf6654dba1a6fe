// The owner of every platform resource the patcher opens, and the owners of the kernel's
// handles: each is closed by its owner's destructor on every path, never by a bare close call
// on the success path only. The owners of the other APIs live beside the layer that calls
// them: GDI and GDI+ in skin, WinHTTP in transport, CNG in trust, Winsock in launch.
#pragma once

#include <windows.h>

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

struct Window {
    using handle_type = HWND;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::DestroyWindow(h); }
};

}  // namespace handle_traits

using UniqueHandle = UniqueResource<handle_traits::Kernel>;
using UniqueFile = UniqueResource<handle_traits::File>;
using UniqueFind = UniqueResource<handle_traits::FindSearch>;
using UniqueModule = UniqueResource<handle_traits::Module>;
using UniqueWindow = UniqueResource<handle_traits::Window>;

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
