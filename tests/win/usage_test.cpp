/*
 * Checks the exact bytes of the usage and error output on Windows, and that an argument holding an
 * unpaired surrogate is refused before any program starts.
 */
#include <gtest/gtest.h>

#include "commands/upload.hpp"
#include "harness.hpp"

namespace wintest {
namespace {

TEST(WinUsage, UsageAndErrorsWriteExactBytes) {
    const folders fx;
    const result none = run(fx, {});
    EXPECT_EQ(none.out, usage) << "line feeds only";
    EXPECT_EQ(none.status, 0);
    // Command names are case sensitive: "Shell" is unknown and gives status 2.
    const result unknown = run(fx, {"Shell"});
    EXPECT_EQ(unknown.out, "Unknown command: Shell\n" + usage);
    EXPECT_EQ(unknown.status, 2);
}

TEST(WinUsage, AnUnpairedSurrogateArgumentIsRefused) {
    const folders fx;
    fx.credentials("Bob\npw\n");
    fx.key();
    // The generalised UTF-8 of a lone U+D800, which reaches the client as that surrogate.
    const result r = run(fx, {"upload", "a", "x\xed\xa0\x80"});
    // The error ends the client with status 101, and calls stays empty.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: argument is not valid UTF-8"))
        << testing::PrintToString(r.err);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(calls(fx), "") << "nothing uploaded";

    // A surrogate pair, here a four-byte character followed by é, reaches scp unchanged.
    const result good = run(fx, {"upload", "\xf0\x9f\x98\x80 \xc3\xa9"});
    EXPECT_EQ(good.status, 0) << "a surrogate pair is fine";
    EXPECT_EQ(calls(fx),
              call("scp", commands::upload::scp_args(
                              region_host, fx.home_utf8() + "\\.ssh\\tarn-hosting-eastmere", "Bob",
                              "\xf0\x9f\x98\x80 \xc3\xa9", true)))
        << "a non-ASCII argument unchanged";
}

}  // namespace
}  // namespace wintest
