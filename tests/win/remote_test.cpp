#include <gtest/gtest.h>

#include "commands/deploy.hpp"
#include "commands/run.hpp"
#include "commands/shell.hpp"
#include "commands/update.hpp"
#include "harness.hpp"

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
    const std::string user = "B o\tb\\";
    const std::string password =
        "a\\\"b \\\\server\\share\\ %PATH% a^b&c|d<e>f \"q\" "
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

// plink gets a terminal for the remote command only when the client's
// standard input is a console; a pipe (the other cases here), a file or the
// null device, a character device as a console is, are not.
TEST(WinRemote, NoTerminalForAFileOrTheNullDevice) {
    const folders fx;
    fx.credentials("Bob\npw\n");
    const std::wstring file = fx.root + L"\\input.txt";
    write_file(file, "ls\n");
    std::string expected;
    for (const std::wstring& input : {file, std::wstring(L"NUL")}) {
        SCOPED_TRACE(narrow(input));
        const result r = run(fx, {"shell", "ls"}, {.input_file = input});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        expected += call("plink", plink_list("Bob", "pw", {"ls"}));
    }
    EXPECT_EQ(calls(fx), expected);
}

}  // namespace
}  // namespace wintest
