#include <gtest/gtest.h>

#include "commands/login.hpp"
#include "harness.hpp"

namespace wintest {
namespace {

TEST(WinLogin, StoresTheTokenThenInstallsTheTools) {
    const folders fx;
    fx.credentials("old\nold\nold\n");
    fx.set("winget.stdout", "winget ran\n");
    fx.set("winget.exit", "1");  // a failed installation stops nothing
    // The blanks around the token and its carriage return are dropped: the file below holds "Bob"
    // and "s3cret" only.
    const result r = run(fx, {"login"}, {.input = std::string("  Bob:s3cret \r\n")});
    EXPECT_EQ(r.out, prompt + "Making sure all dependencies are installed...\n" +
                         "winget ran\nwinget ran\nwinget ran\nwinget ran\n" + "\n" +
                         std::string(53, '-') + "\n" +
                         "ACTION REQUIRED: tarn-hosting is now configured! Before you can start "
                         "running further commands, you will need to restart your command prompt "
                         "window to ensure all dependencies have been loaded properly.\n" +
                         usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string installs;
    // Status 1 because the winget.exit setting applies to every winget call, so each record ends
    // "< winget 1".
    for (const auto& args : commands::login::winget_installs()) installs += call("winget", args, 1);
    EXPECT_EQ(calls(fx), installs) << "the four installations, in order, each to its end";
    EXPECT_EQ(read_file(fx.credentials_file()).value_or("<none>"), "Bob\ns3cret\n")
        << "the credentials file is replaced whole, with line feeds only";
    EXPECT_EQ(list_dir(fx.home + L"\\.tarn-hosting"),
              std::vector<std::wstring>{L"tarn-hosting.conf"})
        << "no temporary file is left beside the credentials";
}

TEST(WinLogin, ReportsABadToken) {
    const folders fx;
    // No colon, two colons, no input at all, and a byte that is not UTF-8; the extra argument
    // changes none of these outcomes.
    for (const std::string input : {"Bob\n", "a:b:c\n", "", "\xff:x\n"}) {
        SCOPED_TRACE(testing::PrintToString(input));
        const result r = run(fx, {"login", "extra"}, {.input = input});
        EXPECT_EQ(r.out, prompt) << "the prompt without the Unix note";
        EXPECT_EQ(r.err, input == "\xff:x\n" ? "ERROR: stream did not contain valid UTF-8\n"
                                             : "ERROR: Invalid access token\n");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(calls(fx), "") << "nothing installed after a bad token";
    EXPECT_FALSE(read_file(fx.credentials_file())) << "no credentials written";
}

// A fresh home gets the credentials folder; a home that does not exist is
// reported as the system error, in the same words as on every platform.
TEST(WinLogin, CreatesTheCredentialsFolder) {
    const folders fx;
    // An empty password is kept: the file gets an empty second line.
    const result r = run(fx, {"login"}, {.input = std::string("Bob:\n")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(fx.credentials_file()).value_or("<none>"), "Bob\n\n");
    // Taken here so that the failed login below can be shown to add no records.
    const std::string installed = calls(fx);

    // HOME names a folder under the test's root that was never made, so the credentials folder
    // cannot be created there.
    const result missing =
        run(fx, {"login"},
            {.input = std::string("Bob:pw\n"), .environment = {{L"HOME", fx.root + L"\\absent"}}});
    EXPECT_EQ(missing.err, "ERROR: No such file or directory (os error 2)\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(calls(fx), installed) << "nothing installed after a failed login";
}

// The temporary file is private, which Wine shows as read-only: it is still
// removed when it cannot take the credentials file's place.
TEST(WinLogin, AFailedReplacementLeavesNoTemporaryFile) {
    const folders fx;
    const std::wstring folder = fx.home + L"\\.tarn-hosting";
    make_dir(folder);
    // A folder in the credentials file's place makes the replacement fail; list_dir then shows
    // only that folder, so the temporary file was removed.
    make_dir(fx.credentials_file());
    const result r = run(fx, {"login"}, {.input = std::string("Bob:pw\n")});
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, "ERROR: Permission denied (os error 13)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(folder), std::vector<std::wstring>{L"tarn-hosting.conf"});
    EXPECT_EQ(calls(fx), "") << "nothing installed";
}

}  // namespace
}  // namespace wintest
