/*
 * Example game client for the Valmorine patcher.
 *
 * This is what a game engine adds so that ValmorinePatcher.exe can start it and hand it
 * authentication tickets. Read it beside docs/game-client.md, which explains every field.
 * The steps, in order:
 *
 *   1. find the private channel: two pipe handles named by the environment variables
 *      VALMORINE_GATE_READ and VALMORINE_GATE_WRITE;
 *   2. send the hello (40 bytes) and read the welcome (88 bytes), keeping its nonce;
 *   3. when the welcome says the server requires tickets, ask for one ticket before the
 *      account connects (a request of 396 bytes, a response of 72 bytes);
 *   4. open the game window: class name beginning with "eter - ", client area 800 x 600;
 *   5. end when the window receives WM_CLOSE.
 *
 * A client started without the channel, or given a welcome that is not the answer to its own
 * hello, refuses to run: it writes the reason to syserr.txt and ends with exit code 73, which
 * the patcher reports as a refused local authorization.
 *
 * Everything is plain C and Win32; integers on the channel are little-endian.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#define GATE_HELLO_SIZE 40
#define GATE_WELCOME_SIZE 88
#define GATE_REQUEST_SIZE 396
#define GATE_RESPONSE_SIZE 72
#define EXIT_LOCAL_AUTHORIZATION_REFUSED 73
#define EXIT_START_UP_FAILED 1

/* What the welcome gave this run of the game. */
struct Channel {
    HANDLE from_patcher; /* read end: welcome, responses */
    HANDLE to_patcher;   /* write end: hello, requests */
    unsigned char nonce[32];
    uint32_t server_authorization;
};

/* What the window shows. */
static wchar_t status_text[256] = L"";

static void put_u32(unsigned char* at, uint32_t value) {
    at[0] = (unsigned char)value;
    at[1] = (unsigned char)(value >> 8);
    at[2] = (unsigned char)(value >> 16);
    at[3] = (unsigned char)(value >> 24);
}

static uint32_t get_u32(const unsigned char* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* The game's own error log, in its current folder (the installation folder). The patcher's
   failed start-up validation sends the player to this file. */
static void write_syserr(const char* line) {
    FILE* file = fopen("syserr.txt", "ab");
    if (file == NULL) return;
    fprintf(file, "%s\r\n", line);
    fclose(file);
}

static int refuse(const char* reason) {
    write_syserr(reason);
    return EXIT_LOCAL_AUTHORIZATION_REFUSED;
}

/* An inherited handle whose value the patcher wrote in decimal into the variable. */
static HANDLE handle_from_environment(const wchar_t* name) {
    wchar_t value[32];
    DWORD length = GetEnvironmentVariableW(name, value, 32);
    if (length == 0 || length >= 32) return NULL;
    wchar_t* end = NULL;
    unsigned long long number = wcstoull(value, &end, 10);
    if (*end != L'\0' || number == 0) return NULL;
    return (HANDLE)(uintptr_t)number;
}

/* Pipes may deliver a message in pieces: read until all of it has come. */
static BOOL read_exact(HANDLE pipe, unsigned char* bytes, DWORD size) {
    DWORD got = 0;
    while (got < size) {
        DWORD read = 0;
        if (!ReadFile(pipe, bytes + got, size - got, &read, NULL) || read == 0) return FALSE;
        got += read;
    }
    return TRUE;
}

/* Every message goes in one write: the patcher gives a request 3 seconds from its first byte. */
static BOOL write_whole(HANDLE pipe, const unsigned char* bytes, DWORD size) {
    DWORD written = 0;
    return WriteFile(pipe, bytes, size, &written, NULL) && written == size;
}

/* Random bytes for the challenge and the request identifiers. */
static BOOL random_bytes(unsigned char* bytes, ULONG size) {
    typedef BOOLEAN(WINAPI * RtlGenRandomFunction)(PVOID, ULONG);
    HMODULE advapi = LoadLibraryW(L"advapi32.dll");
    if (advapi == NULL) return FALSE;
    RtlGenRandomFunction generate = (RtlGenRandomFunction)(void (*)(void))GetProcAddress(advapi, "SystemFunction036");
    BOOL ok = generate != NULL && generate(bytes, size);
    FreeLibrary(advapi);
    return ok;
}

/* Steps 1 and 2: hello, then the welcome, which must answer this hello. */
static int open_channel(struct Channel* channel) {
    channel->from_patcher = handle_from_environment(L"VALMORINE_GATE_READ");
    channel->to_patcher = handle_from_environment(L"VALMORINE_GATE_WRITE");
    if (channel->from_patcher == NULL || channel->to_patcher == NULL) {
        return refuse("Start the game with ValmorinePatcher.exe (no private channel).");
    }

    unsigned char hello[GATE_HELLO_SIZE] = {'V', 'M', 'G', '1'};
    put_u32(hello + 4, GetCurrentProcessId());
    if (!random_bytes(hello + 8, 32)) return refuse("No random generator for the hello.");
    if (!write_whole(channel->to_patcher, hello, GATE_HELLO_SIZE)) return refuse("The patcher did not take the hello.");

    unsigned char welcome[GATE_WELCOME_SIZE];
    if (!read_exact(channel->from_patcher, welcome, GATE_WELCOME_SIZE)) return refuse("No welcome from the patcher.");
    /* Magic, our own process id, and our challenge echoed: anything else is not our patcher. */
    if (memcmp(welcome, "VMG1", 4) != 0 || get_u32(welcome + 4) != GetCurrentProcessId() ||
        memcmp(welcome + 20, hello + 8, 32) != 0) {
        SecureZeroMemory(welcome, sizeof welcome);
        return refuse("The welcome does not answer this game's hello.");
    }
    memcpy(channel->nonce, welcome + 52, 32);
    channel->server_authorization = get_u32(welcome + 84);
    SecureZeroMemory(welcome, sizeof welcome);
    return 0;
}

/* The authentication service the game connects accounts to. The patcher refuses a request for
   any other host or port than the ones it was configured with, so this example reads them from
   the same file as the patcher: the settings the player saved in the patcher, when they exist
   (they then replace valmorine.ini entirely), else the operator's valmorine.ini. */
static void auth_destination(char* host, size_t host_size, uint32_t* port) {
    snprintf(host, host_size, "127.0.0.1");
    *port = 11000;
    FILE* file = fopen(".valmorine\\settings.ini", "rb");
    if (file == NULL) file = fopen("valmorine.ini", "rb");
    if (file == NULL) return;
    char line[512];
    while (fgets(line, sizeof line, file) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strncmp(line, "auth_host=", 10) == 0) snprintf(host, host_size, "%s", line + 10);
        if (strncmp(line, "auth_port=", 10) == 0) *port = (uint32_t)strtoul(line + 10, NULL, 10);
    }
    fclose(file);
}

/* Step 3: one ticket for one account connection. Returns TRUE with the ticket, FALSE when the
   patcher refused (its session record "launch-error.txt" says why). A broken channel ends the
   game: the patcher has gone or ended the session. */
static BOOL request_ticket(struct Channel* channel, const char* account, unsigned char ticket[32], BOOL* channel_broken) {
    unsigned char request[GATE_REQUEST_SIZE] = {'V', 'M', 'G', '1'};
    char host[256];
    uint32_t port = 0;
    auth_destination(host, sizeof host, &port);

    put_u32(request + 4, 1);                  /* request_kind: a ticket */
    memcpy(request + 8, channel->nonce, 32);  /* this session's nonce */
    random_bytes(request + 40, 32);           /* request_id: never twice in one session */
    memcpy(request + 72, host, strlen(host)); /* auth_host_text, zero-terminated (zeroed above) */
    put_u32(request + 328, port);             /* auth_port_value */
    strncpy((char*)request + 332, account, 63); /* forwarded_text: passed to the service as is */

    unsigned char response[GATE_RESPONSE_SIZE];
    *channel_broken = !write_whole(channel->to_patcher, request, GATE_REQUEST_SIZE) ||
                      !read_exact(channel->from_patcher, response, GATE_RESPONSE_SIZE) ||
                      memcmp(response, "VMG1", 4) != 0 || memcmp(response + 8, request + 40, 32) != 0;
    BOOL granted = !*channel_broken && get_u32(response + 4) == 0;
    if (granted) memcpy(ticket, response + 40, 32);
    SecureZeroMemory(request, sizeof request);
    SecureZeroMemory(response, sizeof response);
    return granted;
}

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        FillRect(dc, &area, (HBRUSH)GetStockObject(BLACK_BRUSH));
        SetTextColor(dc, RGB(230, 200, 120));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, status_text, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_CLOSE: /* the player closed the game, or the start-up validation is done */
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

/* Step 4: the start-up validation counts a visible top-level window whose class name begins
   with "eter - " and whose client area is at least 400 x 300. */
static HWND open_game_window(HINSTANCE instance, int show) {
    WNDCLASSW window_class = {0};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    window_class.lpszClassName = L"eter - Valmorine example";
    if (!RegisterClassW(&window_class)) return NULL;

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame = {0, 0, 800, 600};
    AdjustWindowRect(&frame, style, FALSE);
    HWND window = CreateWindowW(window_class.lpszClassName, L"Valmorine (example client)", style, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, NULL, NULL, instance,
                                NULL);
    if (window != NULL) {
        ShowWindow(window, show);
        UpdateWindow(window);
    }
    return window;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
    (void)previous;
    (void)command_line;
    struct Channel channel = {0};
    int refused = open_channel(&channel);
    if (refused != 0) return refused;

    if (channel.server_authorization == 1) {
        unsigned char ticket[32];
        BOOL broken = FALSE;
        if (request_ticket(&channel, "example-account", ticket, &broken)) {
            /* A real engine now sends the ticket to its game server with the login, and
               forgets it. Never write it anywhere. */
            SecureZeroMemory(ticket, sizeof ticket);
            wcscpy(status_text, L"Ticket obtained: the account may connect.");
        } else if (broken) {
            return refuse("The private channel closed during a ticket request.");
        } else {
            write_syserr("Ticket refused: see .valmorine\\launch-error.txt of the installation.");
            wcscpy(status_text, L"Ticket refused: see .valmorine\\launch-error.txt.");
        }
    } else {
        wcscpy(status_text, L"Local test mode: the server requires no ticket.");
    }
    /* Keep the nonce for as long as the game may ask for another ticket (one request per
       account connection); this example asks for one only. */
    SecureZeroMemory(channel.nonce, sizeof channel.nonce);

    /* Not a refused authorization: the channel and the ticket went well, the game could not
       start (under Wine, typically no X display). The patcher then reports a window it never
       saw, which is what happened. */
    if (open_game_window(instance, show) == NULL) {
        write_syserr("The game window could not be opened.");
        return EXIT_START_UP_FAILED;
    }
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
