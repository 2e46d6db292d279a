/*
 * Checks on Windows that upload and download start scp with a key file from the test home, and
 * that nothing starts without one. Each run goes through the harness, and the log from calls is
 * compared with lists built by the commands' own scp_args, so the order of the runs fixes the
 * order of the expected calls.
 */
#include <gtest/gtest.h>

#include "commands/download.hpp"
#include "commands/upload.hpp"
#include "harness.hpp"
#include "win32_util.hpp"

namespace wintest {
namespace {

// Expected scp arguments for an upload as user Bob with the given key.
std::vector<std::string> upload(const std::string& key, const std::string& file) {
    return commands::upload::scp_args(region_host, key, "Bob", file, true);
}

TEST(WinTransfer, ScpWithTheKeyUnderSshPreferred) {
    const folders fx;
    fx.credentials("Bob\nunused\n");
    const std::string home = fx.home_utf8();

    // No key anywhere: missing_key on standard output, status 1.
    const result none = run(fx, {"upload", "a.txt"});
    EXPECT_EQ(none.out, missing_key);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(calls(fx), "") << "nothing started without a key";

    // A key only under .not-ssh is still used, as the fallback.
    fx.key(".not-ssh");
    const std::string other_key = home + "\\.not-ssh\\tarn-hosting-eastmere";
    const result fallback = run(fx, {"download", "logs/app log.txt"});
    EXPECT_EQ(fallback.out, "");
    EXPECT_EQ(fallback.err, "");

    // Once .ssh also holds a key, that key is taken instead.
    fx.key(".ssh");
    const std::string key = home + "\\.ssh\\tarn-hosting-eastmere";
    {
        // In use by another program that shares it with no one: still there.
        const win32::owned_handle in_use(
            CreateFileW((fx.home + L"\\.ssh\\tarn-hosting-eastmere").c_str(), GENERIC_READ, 0,
                        nullptr, OPEN_EXISTING, 0, nullptr));
        // Opened with share mode 0, the key is still found, and the download succeeds with status
        // 0.
        ASSERT_TRUE(in_use.valid());
        const result locked = run(fx, {"download", "x"});
        EXPECT_EQ(locked.out, "");
        EXPECT_EQ(locked.status, 0);
    }
    // Every later scp call exits with 3, so the three uploads below each log 3.
    fx.set("scp.exit", "3");
    const result uploaded = run(fx, {"upload", "docs\\my file.txt", "ignored"});
    EXPECT_EQ(uploaded.status, 3) << "scp's exit status is the client's";
    run(fx, {"upload", "C:\\data\\x.txt"});
    // A name that begins with a dash goes through the same builder as any file name.
    run(fx, {"upload", "-rf"});
    EXPECT_EQ(calls(fx),
              call("scp", commands::download::scp_args(region_host, other_key, "Bob",
                                                       "logs/app log.txt", home)) +
                  call("scp", commands::download::scp_args(region_host, key, "Bob", "x", home)) +
                  call("scp", upload(key, "docs\\my file.txt"), 3) +
                  call("scp", upload(key, "C:\\data\\x.txt"), 3) +
                  call("scp", upload(key, "-rf"), 3));
}

}  // namespace
}  // namespace wintest
