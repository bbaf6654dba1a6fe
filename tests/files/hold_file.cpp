// Keeps a file open in another process, as a running game keeps its executable open.
// Usage: hold_file <path> <exclusive|no-delete> <ready-event> <release-event>
// Signals <ready-event> once the file is open, then holds it until <release-event> is set
// or the process is killed.
#include <windows.h>

#include <string>

#include "core/handles.h"

int wmain(int argc, wchar_t** argv) {
    using valmorine::UniqueFile;
    using valmorine::UniqueHandle;
    if (argc != 5) return 2;
    const DWORD share = std::wstring(argv[2]) == L"exclusive" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    UniqueFile file(CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 3;
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, argv[4]));
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, argv[3]));
    if (!release || !ready) return 4;
    SetEvent(ready.get());
    // Bounded, so a holder whose test died does not linger for the rest of the run.
    WaitForSingleObject(release.get(), 120000);
    return 0;
}
