#include <gtest/gtest.h>

#include <thread>

#include "commands/deploy.hpp"
#include "commands/run.hpp"
#include "commands/shell.hpp"
#include "commands/update.hpp"
#include "harness.hpp"
#include "win32_util.hpp"

namespace wintest {
namespace {

TEST(WinRemote, CommandsUsePlinkWithThePassword) {
    const folders fx;
    fx.credentials("Bob\nsecret\n");  // and no key file: plink needs none
    fx.set("plink.exit", "7");
    struct remote_case {
        std::vector<std::string> args;
        std::vector<std::string> remote;
    };
    const remote_case cases[] = {
        {{"shell"}, commands::shell::remote_args(std::nullopt)},
        {{"shell", "ls", "-la"}, commands::shell::remote_args("ls -la")},
        {{"run", "web", "ls", "-la"}, commands::run::remote_args("web", "ls -la")},
        {{"deploy", "ignored"}, {std::string(commands::deploy::deploy_script)}},
        {{"update"}, {std::string(commands::update::update_command)}},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const result r = run(fx, c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 7) << "plink's exit status is the client's";
        expected += call("plink", plink_list("Bob", "secret", c.remote), 7);
    }
    EXPECT_EQ(calls(fx), expected);
}

// Hard arguments, from the credentials file and from the command line, reach
// plink unchanged through both command lines (the test's and the client's).
TEST(WinRemote, ArgumentsRoundTripThroughTheCommandLine) {
    const folders fx;
    const std::string user = "B o b\\";
    const std::string password =
        "a\\\"b \\\\server\\share\\ %PATH% a^b&c|d<e>f \"q\"\t"
        "\xc3\xbcn\xc3\xaf\xe2\x82\xac\xf0\x9f\x98\x80 t\\";
    fx.credentials(user + "\n" + password + "\n");
    const std::vector<std::string> words{
        "\"", "a b", "c\\", "\\\\s\\x\\", "%PATH%", "a^b&c|d<e>f", "\xc3\xa9t\xc3\xa9"};
    std::vector<std::string> args{"shell"};
    args.insert(args.end(), words.begin(), words.end());
    std::string joined;
    for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
    const result r = run(fx, args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    fx.credentials("Bob\n\n");
    const result empty = run(fx, {"shell", "", ""});
    EXPECT_EQ(empty.status, 0) << "an empty password";
    EXPECT_EQ(calls(fx), call("plink", plink_list(user, password, {joined})) +
                             call("plink", plink_list("Bob", "", {" "})))
        << "arguments as plink's C runtime split them";
}

// plink reads options after the host too: a remote command that begins with
// "-" gets a space in front.
TEST(WinRemote, ACommandBeginningWithADashIsNeverAnOption) {
    const folders fx;
    fx.credentials("Bob\npw\n");
    const result r = run(fx, {"shell", "-V"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> expected = plink_list("Bob", "pw", {});
    expected.emplace_back(" -V");
    EXPECT_EQ(calls(fx), call("plink", expected));
}

// The C interface would end an argument at a NUL; the client refuses it.
TEST(WinRemote, ANulInThePasswordStartsNothing) {
    const folders fx;
    fx.credentials(std::string("Bob\np\0w\n", 8));
    const result r = run(fx, {"shell"});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: Error running command: "))
        << testing::PrintToString(r.err);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(calls(fx), "");
}

// The credentials file is read up to 64 KiB: a last line without a line
// feed that ends right there is whole, one byte more is cut short. (scp,
// which takes no password, so that the long line stays off a command line.)
TEST(WinRemote, AFileEndingRightAtTheBoundIsWhole) {
    const folders fx;
    fx.key();
    fx.credentials("Bob\n" + std::string(65532, 'p'));
    const result whole = run(fx, {"upload", "f"});
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.status, 0);
    EXPECT_TRUE(calls(fx).ends_with("< scp 0\n")) << calls(fx);

    const std::string before = calls(fx);
    fx.credentials("Bob\n" + std::string(65533, 'p'));
    const result cut = run(fx, {"upload", "f"});
    EXPECT_EQ(cut.out, invalid_config);
    EXPECT_EQ(cut.status, 101);
    EXPECT_EQ(calls(fx), before) << "nothing started";
}

// Only a disk file is read as the credentials: here HOME makes their path
// the name of a pipe, which serves a good token to whoever connects.
TEST(WinRemote, CredentialsThatAreAPipeAreRefused) {
    const folders fx;
    const std::wstring home = L"\\\\.\\pipe\\tarn-test-" + std::to_wstring(GetCurrentProcessId());
    const win32::owned_handle pipe(CreateNamedPipeW(
        (home + L"\\.tarn-hosting\\tarn-hosting.conf").c_str(), PIPE_ACCESS_OUTBOUND,
        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe.valid()) << "no pipe: error " << GetLastError();
    const win32::owned_handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread server([&] {
        if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return;
        SetEvent(connected.get());
        DWORD n = 0;
        WriteFile(pipe.get(), "Bob\npw\n", 7, &n, nullptr);
        FlushFileBuffers(pipe.get());
        DisconnectNamedPipe(pipe.get());
    });
    const result r = run(fx, {"shell"}, {.environment = {{L"HOME", home}}});
    EXPECT_EQ(WaitForSingleObject(connected.get(), 5000), WAIT_OBJECT_0)
        << "the client opened the pipe";
    // Ends the server's wait if the client never connected.
    CloseHandle(CreateFileW((home + L"\\.tarn-hosting\\tarn-hosting.conf").c_str(), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr));
    server.join();
    EXPECT_EQ(r.out, invalid_config);
    EXPECT_EQ(r.err, "error: explicit panic\n");
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(calls(fx), "");
}

// plink is told to give no terminal when the client's standard input is not
// a console: a pipe, a file, or the null device (a character device, as a
// console is). The console itself is in console.sh.
TEST(WinRemote, NoTerminalForAPipeAFileOrTheNullDevice) {
    const folders fx;
    fx.credentials("Bob\npw\n");
    const std::wstring file = fx.root + L"\\input.txt";
    write_file(file, "ls\n");
    const std::vector<std::string> remote_cases[] = {{}, {"ls"}};
    std::string expected;
    for (const auto& remote : remote_cases) {
        for (const auto& input : {std::optional<std::wstring>{}, std::optional{file},
                                  std::optional<std::wstring>{L"NUL"}}) {
            SCOPED_TRACE(input ? narrow(*input) : "a pipe");
            std::vector<std::string> args{"shell"};
            args.insert(args.end(), remote.begin(), remote.end());
            const result r = run(fx, args, {.input = "ls\n", .input_file = input});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            expected += call("plink", plink_list("Bob", "pw", remote));
        }
    }
    const std::string log = calls(fx);
    EXPECT_EQ(log, expected);
    // Spelt out, not only as the builder makes it.
    EXPECT_NE(log.find("| Bob\n| -T\n< plink 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("| Bob\n| -T\n| ls\n< plink 0\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace wintest
