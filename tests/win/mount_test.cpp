#include <gtest/gtest.h>

#include <algorithm>

#include "commands/mount.hpp"
#include "harness.hpp"

namespace wintest {
namespace {

using commands::mount::explorer_args;
using commands::mount::obscure_args;

// The drive is opened three seconds after the task starts, while rclone
// mount runs; the client ends only after explorer has.
TEST(WinMount, OpensTheDriveAfterThreeSeconds) {
    // Blanks in the username and password show that each reaches rclone as one argument.
    const folders fx;
    fx.credentials("Bo b\npass word\n");
    fx.set("rclone.obscure.stdout", "0bsc ured\n");
    // The mount sleeps 5000 ms and explorer, started at about 3 s, sleeps 4000 ms. So rclone ends
    // first, at about 5 s, and explorer ends at about 7 s, as the two closing records show.
    fx.set("rclone.mount.sleep", "5000");
    fx.set("rclone.mount.exit", "5");
    fx.set("explorer.sleep", "4000");
    const result r = run(fx, {"mount"});
    // The obscured text "0bsc ured\n", the client's own line feed, then the drive message.
    EXPECT_EQ(r.out, "0bsc ured\n\n" + drive_message);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 5) << "rclone mount's exit status is the client's";
    EXPECT_EQ(calls(fx), call("rclone", obscure_args("pass word")) +
                             call_start("rclone", mount_list(fx, "Bo b")) +
                             call_start("explorer", explorer_args()) + "< rclone 5\n< explorer 0\n")
        << "obscure, then mount; explorer starts during the mount and is waited for";
}

// With no sleep set, the mount ends at once, well before the three seconds, so explorer is never
// started.
TEST(WinMount, AMountThatEndsSoonerDiscardsTheTask) {
    const folders fx;
    fx.credentials("Bob\npw\n");
    fx.set("rclone.obscure.stdout", "x");
    const result r = run(fx, {"mount"});
    EXPECT_EQ(r.out, "x\n") << "the obscured text and one line feed, no drive message";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(calls(fx), call("rclone", obscure_args("pw")) + call("rclone", mount_list(fx, "Bob")))
        << "no explorer";
}

TEST(WinMount, WithoutExplorerOnlyTheTaskEnds) {
    // Only rclone is installed. Its 4500 ms mount outlasts the three seconds, so the attempt to
    // start explorer fails, yet the status stays rclone's 0.
    const folders fx({"rclone"});
    fx.credentials("Bob\npw\n");
    fx.set("rclone.obscure.stdout", "o");
    fx.set("rclone.mount.sleep", "4500");
    const result r = run(fx, {"mount"});
    EXPECT_EQ(r.out, "o\n" + drive_message);
    EXPECT_TRUE(r.err.starts_with("error: Error running command: ") && r.err.back() == '\n' &&
                r.err.find('\n') == r.err.size() - 1)
        << "one diagnostic line for explorer, got " << testing::PrintToString(r.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(calls(fx), call("rclone", obscure_args("pw")) + call("rclone", mount_list(fx, "Bob")))
        << "the mount ran to its end";
}

// rclone's configuration is replaced whole, the way login replaces the
// credentials: what rclone added to the last one goes, and the file is
// private however the old one was.
TEST(WinMount, WritesRcloneConfigurationAsLoginWritesTheCredentials) {
    const folders fx;
    // The login gives the credentials file the access list that the rclone configuration is
    // compared with below.
    ASSERT_EQ(run(fx, {"login"}, {.input = std::string("Bo b:pass word\n")}).status, 0);
    write_file(fx.rclone_config_file(), "[tarn-hosting]\nshell_type = unix\n");
    // The rights of a file the test wrote itself, which the client's replacement must not keep.
    const std::string everyone = access_list(fx.rclone_config_file());
    fx.set("rclone.obscure.stdout", "0bsc ured\n");
    const result r = run(fx, {"mount"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(fx.rclone_config_file()).value_or("<none>"),
              rclone_config("Bo b", "0bsc ured\n"))
        << "the obscured text without its line end";
    const std::string rights = access_list(fx.rclone_config_file());
    EXPECT_EQ(rights, access_list(fx.credentials_file()));
    EXPECT_NE(rights, everyone);
    std::vector<std::wstring> names = list_dir(fx.home + L"\\.tarn-hosting");
    // Sorted, as the order list_dir returns is not relied on.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"rclone.conf", L"tarn-hosting.conf"}))
        << "no temporary file left beside it";
}

// A username that rclone's configuration would read as another one is
// refused like an invalid credentials file, before rclone is started.
TEST(WinMount, RefusesAUsernameRcloneWouldReadOtherwise) {
    const folders fx;
    // The backquotes in this username make the client refuse it, with the same output, error and
    // status as a missing credentials file.
    fx.credentials("`Bob`\npw\n");
    const result r = run(fx, {"mount"});
    EXPECT_EQ(r.out, invalid_config);
    EXPECT_EQ(r.err, "error: explicit panic\n");
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(calls(fx), "");
    EXPECT_FALSE(read_file(fx.rclone_config_file()));
}

// Without its configuration rclone would mount nothing, or another account.
TEST(WinMount, AConfigurationThatCannotBeWrittenEndsTheRun) {
    const folders fx;
    fx.credentials("Bob\npw\n");
    // A folder in the configuration's place makes the write fail once obscure has run, so its
    // output is already printed.
    make_dir(fx.rclone_config_file());
    fx.set("rclone.obscure.stdout", "x\n");
    const result r = run(fx, {"mount"});
    EXPECT_EQ(r.out, "x\n\n");
    EXPECT_TRUE(r.err.starts_with("error: Could not write the rclone configuration: ") &&
                r.err.find('\n') == r.err.size() - 1)
        << testing::PrintToString(r.err);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(calls(fx), call("rclone", obscure_args("pw"))) << "no mount";
}

// No credentials file in the fresh home: nothing is started and status 101 follows.
TEST(WinMount, NeedsCredentials) {
    const folders fx;
    const result r = run(fx, {"mount"});
    EXPECT_EQ(r.out, invalid_config);
    EXPECT_EQ(r.err, "error: explicit panic\n");
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(calls(fx), "");
}

}  // namespace
}  // namespace wintest
