/*
 * Sets up and runs Windows tests of the client under Wine. Each test gets its own folder tree
 * named after the suite and test, holding home, bin and cwd, with the recorder program copied into
 * bin under every name the case asks for. run starts the client with piped standard streams, an
 * environment built from the test's own plus the case's changes, and a one-minute limit. Both
 * output pipes are drained on threads, so the test can look at stdout and the recorded calls while
 * the client runs, and can send Ctrl+C once. call_start and call build expected records in the
 * format read back from calls.log, and plink_list, mount_list and rclone_config build expected
 * arguments and text through ssh and commands::mount.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include <sddl.h>

#include <cwchar>
#include <mutex>
#include <thread>

#include "commands/mount.hpp"
#include "config.hpp"
#include "escape.hpp"
#include "ssh.hpp"
#include "win32_util.hpp"
#include "winquote.hpp"

namespace wintest {
namespace {

// A Linux path as Wine shows it, on drive Z:.
std::wstring windows_path(std::string_view linux_path) {
    std::wstring path = widen(linux_path);
    // An absolute path gains the drive letter and relative ones only get their slashes turned, so
    // "/tmp/w" becomes "Z:\tmp\w" and "a/b" becomes "a\b".
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    for (auto& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

void remove_tree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Directories are emptied first because RemoveDirectoryW removes only empty ones; failures
        // are ignored and a missing path returns at once.
        for (const auto& name : list_dir(path)) remove_tree(path + L"\\" + name);
        RemoveDirectoryW(path.c_str());
    } else {
        // Clearing the attributes first lets read-only files be deleted too.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

std::wstring upper(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(towupper(c));
    return text;
}

// The test's own environment with the case's changes, as a block for
// CreateProcessW.
std::wstring environment_block(const folders& fx, const options& opts) {
    // Windows variable names ignore case, so keying by the upper-case name merges "Path" and
    // "PATH" into one entry, keeping the spelling last stored.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> variables;  // by upper-case name
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* p = strings; *p != L'\0'; p += std::wcslen(p) + 1) {
        const std::wstring entry = p;
        // The search starts at index 1 because some entries, such as per-drive directories, have
        // names beginning with '='.
        const auto equals = entry.find(L'=', 1);
        if (equals == std::wstring::npos) continue;
        const std::wstring name = entry.substr(0, equals);
        variables[upper(name)] = {name, entry.substr(equals + 1)};
    }
    FreeEnvironmentStringsW(strings);
    // HOME and PATH are always set; PATH defaults to the bin folder that holds the recorder
    // copies.
    variables[L"HOME"] = {L"HOME", fx.home};
    variables[L"PATH"] = {L"PATH", opts.path.value_or(fx.bin)};
    for (const auto& [name, value] : opts.environment) {
        // A case entry with a value sets or replaces the variable; one without a value removes it.
        if (value) {
            variables[upper(name)] = {name, *value};
        } else {
            variables.erase(upper(name));
        }
    }
    std::wstring block;
    for (const auto& entry : variables)
        block += entry.second.first + L"=" + entry.second.second + L'\0';
    // The block ends with an empty string, so the last entry is followed by two terminators.
    block += L'\0';
    return block;
}

// Reads a pipe to its end into a string that the test may look at meanwhile.
struct collected {
    // Guards bytes between the thread running drain and callers of snapshot.
    std::mutex lock;
    std::string bytes;

    void drain(HANDLE from) {
        char buffer[4096];
        DWORD n = 0;
        // Ends when a read fails, which is how a pipe reports that every write end has closed, or
        // when a read returns nothing.
        while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            const std::lock_guard<std::mutex> guard(lock);
            bytes.append(buffer, n);
        }
    }
    std::string snapshot() {
        const std::lock_guard<std::mutex> guard(lock);
        return bytes;
    }
};

BOOL WINAPI ignore_interrupt(DWORD event) {
    // Returning TRUE for Ctrl+C and Ctrl+Break keeps the test alive when run sends Ctrl+C to the
    // shared console.
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

std::wstring widen(std::string_view text) { return win32::widen(text); }
std::string narrow(std::wstring_view text) { return win32::narrow(text); }

void write_file(const std::wstring& path, std::string_view bytes) {
    const win32::owned_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // ASSERT_TRUE returns from write_file only, so the calling test goes on after a failure is
    // recorded.
    ASSERT_TRUE(file.valid()) << "cannot write " << narrow(path);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
}

std::optional<std::string> read_file(const std::wstring& path) {
    // Sharing for write lets a file still held open by another process be read.
    const win32::owned_handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.append(buffer, n);
    return bytes;
}

std::vector<std::wstring> list_dir(const std::wstring& dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    // A missing or empty folder gives an empty list; "." and ".." are skipped.
    const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

std::string access_list(const std::wstring& path) {
    DWORD size = 0;
    // The first call only learns the descriptor's size; a size of zero, or any later failure,
    // yields "<unreadable>".
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> descriptor(size);
    wchar_t* text = nullptr;
    if (size == 0 ||
        !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size,
                          &size) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return "<unreadable>";
    }
    const std::string list = narrow(text);
    LocalFree(text);
    return list;
}

// Failure is ignored, so an existing folder is fine; only one level is created.
void make_dir(const std::wstring& path) { CreateDirectoryW(path.c_str(), nullptr); }

std::wstring client_exe() { return windows_path(TARN_CLIENT_EXE); }

void install_programs(const std::wstring& dir, std::initializer_list<const char*> programs) {
    make_dir(dir);
    const std::wstring recorder = windows_path(TARN_RECORDER_EXE);
    for (const char* program : programs) {
        // Each program is a copy of the recorder named after it with ".exe" added.
        const std::wstring target = dir + L"\\" + widen(program) + L".exe";
        ASSERT_TRUE(CopyFileW(recorder.c_str(), target.c_str(), FALSE))
            << "cannot copy the recorder to " << narrow(target);
    }
}

folders::folders(std::initializer_list<const char*> programs) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::wstring work = windows_path(TARN_WORK_DIR);
    root = work + L"\\" + widen(test->test_suite_name()) + L"." + widen(test->name());
    // Removing the root first keeps files of an earlier run of the same test out of this one; the
    // work folder is made before the root because only one level is created at a time.
    remove_tree(root);
    make_dir(work);
    make_dir(root);
    home = root + L"\\home";
    bin = root + L"\\bin";
    cwd = root + L"\\cwd";
    make_dir(home);
    make_dir(cwd);
    install_programs(bin, programs);
}

void folders::set(const std::string& file, std::string_view bytes) const {
    write_file(bin + L"\\" + widen(file), bytes);
}

std::wstring folders::credentials_file() const {
    return home + L"\\.tarn-hosting\\tarn-hosting.conf";
}

std::wstring folders::rclone_config_file() const { return home + L"\\.tarn-hosting\\rclone.conf"; }

void folders::credentials(std::string_view bytes) const {
    make_dir(home + L"\\.tarn-hosting");
    write_file(credentials_file(), bytes);
}

void folders::key(const std::string& folder) const {
    make_dir(home + L"\\" + widen(folder));
    // Writes a key file holding "key\n" into the named folder under home.
    write_file(home + L"\\" + widen(folder) + L"\\tarn-hosting-eastmere", "key\n");
}

result run(const folders& fx, const std::vector<std::string>& args, const options& opts) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    CreatePipe(&in_read, &in_write, &inherit, 0);
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    // The parent's ends stay out of the child; a child that inherited in_write would never see the
    // end of its input.
    for (HANDLE own : {in_write, out_read, err_read})
        SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);

    const std::wstring exe = opts.exe.value_or(client_exe());
    std::wstring command_line = widen(winquote::command_line(narrow(exe), args));
    std::wstring environment = environment_block(fx, opts);
    const std::wstring cwd = opts.cwd.value_or(fx.cwd);
    win32::owned_handle input_file;
    if (opts.input_file) {
        input_file = win32::owned_handle(CreateFileW(opts.input_file->c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                     OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(input_file.valid()) << "cannot open " << narrow(*opts.input_file);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // An input file replaces the stdin pipe; it was opened with inheritable attributes so the
    // child can use it.
    startup.hStdInput = input_file.valid() ? input_file.get() : in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, environment.data(), cwd.c_str(),
                                        &startup, &info);
    // The parent drops the child's ends, so the reader threads see the end once every process
    // holding them has exited.
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    result r;
    if (!started) {
        ADD_FAILURE() << "cannot start the client: error " << GetLastError();
        for (HANDLE own : {in_write, out_read, err_read}) CloseHandle(own);
        // On failure the result keeps its default values and every remaining pipe end is closed.
        return r;
    }
    CloseHandle(info.hThread);

    collected out;
    collected err;
    // Both pipes are read at once so that a client filling one of them is never blocked while the
    // other is read.
    std::thread out_reader([&] { out.drain(out_read); });
    std::thread err_reader([&] { err.drain(err_read); });
    if (opts.input) {
        DWORD n = 0;
        WriteFile(in_write, opts.input->data(), static_cast<DWORD>(opts.input->size()), &n,
                  nullptr);
    }
    // Closing now gives the client end of input after opts.input; with input_stays_open it stays
    // open until the client has ended.
    if (!opts.input_stays_open) CloseHandle(in_write);

    // Polls every 20 ms for up to 60000 ms, then kills the client with status 99.
    const ULONGLONG deadline = GetTickCount64() + 60000;
    for (;;) {
        if (WaitForSingleObject(info.hProcess, 20) == WAIT_OBJECT_0) break;
        if (GetTickCount64() > deadline) {
            TerminateProcess(info.hProcess, 99);
            ADD_FAILURE() << "the client did not end within a minute";
            break;
        }
        // The condition sees the output and recorded calls so far, and at most one Ctrl+C is sent
        // per run.
        if (opts.interrupt_when && !r.interrupted &&
            opts.interrupt_when(out.snapshot(), calls(fx))) {
            r.interrupted = true;
            // Process group 0 sends the event to every process attached to this console, the test
            // included, which ignore_interrupt absorbs.
            EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
                << "Ctrl+C not sent: error " << GetLastError();
        }
    }
    // Calls are taken at exit, before the joins, which can wait longer if a process started by the
    // client still holds the pipes.
    r.calls_at_exit = calls(fx);
    out_reader.join();
    err_reader.join();
    if (opts.input_stays_open) CloseHandle(in_write);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(out_read);
    CloseHandle(err_read);
    r.out = out.snapshot();
    r.err = err.snapshot();
    r.status = static_cast<long>(code);
    return r;
}

void console_for_interrupts() {
    // Whatever console Wine gave the test may be shared with processes
    // outside it; a new one holds only the test and what it starts.
    FreeConsole();
    // FreeConsole then AllocConsole gives the test a console of its own.
    ASSERT_TRUE(AllocConsole()) << "no console: error " << GetLastError();
    // Not SetConsoleCtrlHandler(nullptr, TRUE): the clients would inherit it.
    ASSERT_TRUE(SetConsoleCtrlHandler(ignore_interrupt, TRUE));
}

// No calls.log reads as no calls.
std::string calls(const folders& fx) { return read_file(fx.bin + L"\\calls.log").value_or(""); }

std::string call_start(const std::string& name, const std::vector<std::string>& args) {
    std::string record = "> " + name + "\n";
    // call_start({"plink"}, {"a"}) gives "> plink\n| a\n"; call with status 0 adds "< plink 0\n".
    for (const auto& arg : args) record += "| " + escape(arg) + "\n";
    return record;
}

std::string call(const std::string& name, const std::vector<std::string>& args, int status) {
    return call_start(name, args) + "< " + name + " " + std::to_string(status) + "\n";
}

namespace {

const ssh::endpoint configured_region{support::region_host, support::host_key_fingerprint};

}  // namespace

std::vector<std::string> plink_list(const std::string& user, const std::string& password,
                                    const std::vector<std::string>& remote) {
    return ssh::plink_args(configured_region, config::credentials{user, password}, remote, false);
}

std::vector<std::string> mount_list(const folders& fx, const std::string& user) {
    return commands::mount::mount_args(narrow(fx.rclone_config_file()), user);
}

std::string rclone_config(const std::string& user, std::string_view obscured) {
    // A config that commands::mount::rclone_config refuses reads as "<refused>".
    return commands::mount::rclone_config(support::region_host, ssh::port, user,
                                          commands::mount::obscured_text(obscured))
        .value_or("<refused>");
}

const std::string prompt = "\nLOGIN REQUIRED\nPlease provide your tarn-hosting access token:\n";

const std::string drive_message =
    "Your volumes are now mounted on the L: drive. Press ctrl+c or simply close this window to "
    "unmount when done\n";

}  // namespace wintest
