// A stand-in for the programs the client starts on Windows (plink, scp,
// rclone, winget, explorer): installed under each of those names, it appends
// its arguments, as the C runtime split them, to calls.log beside itself,
// and behaves as the files beside it say. For a program named NAME whose
// first argument is ARG, each setting is read from NAME.ARG.WORD, else from
// NAME.WORD, with the words of support/control_words.hpp that Windows serves:
// stdin, stdout, stderr, exit, sleep, interrupt-exit and set-event.
// A record is "> NAME", one "| ARG" line per argument (escaped), "| stdin N
// bytes" when it read its input, and, at the end, "< NAME STATUS".

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "escape.hpp"
#include "support/control_words.hpp"
#include "utf16.hpp"

namespace {

namespace control = support::control;

// Set by the console's Ctrl+C; a handler routine takes no context.
HANDLE interrupt_event = nullptr;

BOOL WINAPI on_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    SetEvent(interrupt_event);
    return TRUE;
}

std::string narrow(const wchar_t* text) {
    return utf16::to_utf8(std::u16string(text, text + std::wcslen(text)));
}

std::wstring widen(const std::string& text) {
    const std::u16string wide = utf16::from_utf8(text);
    return std::wstring(wide.begin(), wide.end());
}

std::optional<std::string> read_file(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    CloseHandle(file);
    return bytes;
}

void write_all(HANDLE handle, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                       nullptr))
            return;
        done += n;
    }
}

void append_log(const std::wstring& path, const std::string& record) {
    const HANDLE file =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ExitProcess(120);
    write_all(file, record);
    CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t module[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH * 4);
    std::wstring self(module, length);
    const auto slash = self.find_last_of(L"\\/");
    const std::wstring dir = self.substr(0, slash + 1);
    std::wstring name = self.substr(slash + 1);
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
    for (auto& c : name) c = static_cast<wchar_t>(towlower(c));

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));

    const auto setting = [&](const char* word) -> std::optional<std::string> {
        const std::wstring key = widen(word);
        if (!args.empty()) {
            if (auto value = read_file(dir + name + L"." + widen(args[0]) + L"." + key))
                return value;
        }
        return read_file(dir + name + L"." + key);
    };
    const auto number = [&](const char* word, unsigned long fallback) {
        const auto value = setting(word);
        return value ? std::stoul(*value) : fallback;
    };

    // Before the first record: a test sends Ctrl+C once it sees that.
    const auto interrupt_status = setting(control::interrupt_exit);
    if (interrupt_status) {
        interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(on_interrupt, TRUE);
    }

    const std::wstring log = dir + L"calls.log";
    std::string record = "> " + narrow(name.c_str()) + "\n";
    for (const auto& arg : args) record += "| " + wintest::escape(arg) + "\n";
    append_log(log, record);

    if (const auto handle = setting(control::set_event)) {
        if (SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(*handle)))))
            append_log(log, "| event set\n");
    }
    if (setting(control::read_stdin)) {
        std::string input;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) &&
               n > 0) {
            input.append(buffer, n);
        }
        append_log(log, "| stdin " + std::to_string(input.size()) + " bytes\n");
    }
    // Standard error first: a runner that drains standard output alone is
    // then stuck.
    if (const auto err = setting(control::write_stderr))
        write_all(GetStdHandle(STD_ERROR_HANDLE), *err);
    if (const auto out = setting(control::write_stdout))
        write_all(GetStdHandle(STD_OUTPUT_HANDLE), *out);
    unsigned long status = number(control::exit_status, 0);
    const unsigned long ms = number(control::sleep_ms, 0);
    if (interrupt_status) {
        if (WaitForSingleObject(interrupt_event, ms) == WAIT_OBJECT_0) {
            append_log(log, "| interrupted\n");
            Sleep(1000);
            status = std::stoul(*interrupt_status);
        }
    } else if (ms > 0) {
        Sleep(ms);
    }
    append_log(log, "< " + narrow(name.c_str()) + " " + std::to_string(status) + "\n");
    return static_cast<int>(status);
}
