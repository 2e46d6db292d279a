#include <gtest/gtest.h>

#include "harness.hpp"

namespace wintest {
namespace {

TEST(WinHome, FallsBackToTheProfile) {
    const folders fx;
    const std::wstring profile = fx.root + L"\\profile";
    make_dir(profile);
    make_dir(profile + L"\\.tarn-hosting");
    write_file(profile + L"\\.tarn-hosting\\tarn-hosting.conf", "Prof\npw\n");
    std::string expected;
    for (const auto& home : {std::optional<std::wstring>{}, std::optional<std::wstring>{L""}}) {
        SCOPED_TRACE(home ? "empty HOME" : "no HOME");
        const result r =
            run(fx, {"shell"}, {.environment = {{L"HOME", home}, {L"USERPROFILE", profile}}});
        EXPECT_EQ(r.status, 0);
        expected += call("plink", plink_list("Prof", "pw", {}));
    }
    EXPECT_EQ(calls(fx), expected) << "credentials read from USERPROFILE";

    // Neither: the profile folder of the account. The Wine prefix is made
    // afresh for each run, so that it holds no credentials until the login
    // below stores some there.
    const std::map<std::wstring, std::optional<std::wstring>> neither{
        {L"HOME", std::nullopt}, {L"USERPROFILE", std::nullopt}};
    const result r = run(fx, {"deploy"}, {.environment = neither});
    EXPECT_EQ(r.out, invalid_config) << "a home was found and had no credentials file";
    EXPECT_EQ(r.status, 101);
    const result login =
        run(fx, {"login"}, {.input = std::string("Acct:pw\n"), .environment = neither});
    EXPECT_EQ(login.status, 0);
    const std::string before = calls(fx);
    EXPECT_EQ(run(fx, {"shell"}, {.environment = neither}).status, 0);
    EXPECT_EQ(calls(fx), before + call("plink", plink_list("Acct", "pw", {})))
        << "credentials stored in and read from the profile folder";
}

}  // namespace
}  // namespace wintest
