// Runs a program in the console it was started in (a console window that
// wineconsole opened on a virtual display) and shows the test on the Linux
// side what that console shows, read back from the console itself:
//
//   console_probe DIR TITLE HOME PATH PROGRAM ARGS...
//
// gives the console the title TITLE (by which xdotool finds its window),
// starts PROGRAM with ARGS, HOME and PATH, attached to this console, and
// keeps DIR\screen up to date with the console's screen buffer as UTF-8: one
// line per row, trailing blanks removed, up to the cursor's row or the last
// row that holds anything. Once the program has ended, a last picture of
// the screen; with TARN_PROBE_REST in the environment, what is left of the
// console's input in DIR\rest; then its exit status in DIR\status.
//
// Ctrl+C typed at the console reaches every process attached to it; the
// probe ignores it, so that only the program decides what it does.

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "utf16.hpp"
#include "winquote.hpp"

namespace {

std::string narrow(std::wstring_view text) {
    return utf16::to_utf8(std::u16string(text.begin(), text.end()));
}

BOOL WINAPI ignore_interrupt(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Replaces `path` at once, so that the reader never sees half a picture.
void publish(const std::wstring& path, const std::string& bytes) {
    const std::wstring temporary = path + L".new";
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ExitProcess(120);
    DWORD n = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(file);
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) ExitProcess(121);
}

std::string screen(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return "(no screen buffer)\n";
    std::vector<std::wstring> rows;
    std::size_t used = static_cast<std::size_t>(info.dwCursorPosition.Y) + 1;
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD n = 0;
        if (!ReadConsoleOutputCharacterW(console, row.data(), info.dwSize.X, COORD{0, y}, &n))
            n = 0;
        std::wstring text(row.data(), n);
        text.erase(text.find_last_not_of(L' ') + 1);
        if (!text.empty()) used = std::max(used, rows.size() + 1);
        rows.push_back(std::move(text));
    }
    std::string picture;
    for (std::size_t y = 0; y < used && y < rows.size(); ++y) picture += narrow(rows[y]) + "\n";
    return picture;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 6) return 2;
    const std::wstring dir = argv[1];
    SetConsoleTitleW(argv[2]);
    SetEnvironmentVariableW(L"HOME", argv[3]);
    SetEnvironmentVariableW(L"PATH", argv[4]);
    // A handler routine rather than ignoring outright: that would be
    // inherited by the program.
    SetConsoleCtrlHandler(ignore_interrupt, TRUE);

    std::vector<std::string> args;
    for (int i = 6; i < argc; ++i) args.push_back(narrow(argv[i]));
    const std::u16string line = utf16::from_utf8(winquote::command_line(narrow(argv[5]), args));
    std::wstring command_line(line.begin(), line.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(argv[5], command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        publish(dir + L"\\status", "cannot start: error " + std::to_string(GetLastError()) + "\n");
        return 1;
    }
    CloseHandle(info.hThread);

    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    std::string shown;
    for (bool ended = false; !ended;) {
        ended = WaitForSingleObject(info.hProcess, 50) == WAIT_OBJECT_0;
        std::string now = screen(console);
        if (now != shown || ended) publish(dir + L"\\screen", now);
        shown = std::move(now);
    }
    if (GetEnvironmentVariableW(L"TARN_PROBE_REST", nullptr, 0) != 0) {
        // What the program left of the console's input: the rest of the line
        // it was typed on, which the next reader gets. Reading waits for more
        // typing when nothing is left, so it is given up after a while.
        const HANDLE input =
            CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        struct pending {
            HANDLE input;
            wchar_t text[256];
            DWORD n;
        };
        static pending read{input, {}, 0};  // left to the thread if it never ends
        const HANDLE reader = CreateThread(
            nullptr, 0,
            [](void* context) -> DWORD {
                auto* r = static_cast<pending*>(context);
                if (!ReadConsoleW(r->input, r->text, 256, &r->n, nullptr)) r->n = 0;
                return 0;
            },
            &read, 0, nullptr);
        if (reader != nullptr && WaitForSingleObject(reader, 3000) == WAIT_OBJECT_0)
            publish(dir + L"\\rest", narrow(std::wstring_view(read.text, read.n)));
    }
    DWORD status = 0;
    GetExitCodeProcess(info.hProcess, &status);
    publish(dir + L"\\status", std::to_string(status) + "\n");
    return 0;
}
