#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fatal.hpp"
#include "ssh.hpp"
#include "support/files.hpp"
#include "support/region.hpp"
#include "text.hpp"

namespace {

using strings = std::vector<std::string>;
namespace fs = std::filesystem;

// The form of the settings is checked when the build is configured; that
// the client is built for them, the name and the key each in its place, is
// not.
TEST(RegionHost, IsTheHostAndKeyTheBuildWasConfiguredWith) {
    EXPECT_EQ(ssh::region_host, support::region_host);
    EXPECT_EQ(ssh::host_key_fingerprint, support::host_key_fingerprint);
}

TEST(SshArgs, FixedOptionsThenEachRemoteElement) {
    EXPECT_EQ(ssh::ssh_args("stand-in.example", "/h/.ssh/tarn-hosting-eastmere", "Bob", {}),
              (strings{"-q", "-t", "-i", "/h/.ssh/tarn-hosting-eastmere", "-p", "20022",
                       "Bob@stand-in.example"}));
    EXPECT_EQ(ssh::ssh_args("h", "k", "a b", {"ls -la", ""}),
              (strings{"-q", "-t", "-i", "k", "-p", "20022", "a b@h", "ls -la", ""}));
}

// ssh and plink read options after the destination too: a remote command
// that begins with "-" gets one space in front on both branches, and nothing
// else changes.
TEST(RemoteCommand, NeverReadAsAnOptionOnEitherBranch) {
    const struct {
        strings cmd;
        strings passed;
    } cases[] = {
        {{"-oProxyCommand=touch x"}, {" -oProxyCommand=touch x"}},
        {{"-V"}, {" -V"}},
        {{"-"}, {" -"}},
        {{"--"}, {" --"}},
        {{"-A", "-t"}, {" -A", "-t"}},
        {{" -x"}, {" -x"}},
        {{"ls -la"}, {"ls -la"}},
        {{""}, {""}},
        {{"docker exec", "-it", "th-web-1", "-x"}, {"docker exec", "-it", "th-web-1", "-x"}},
        {{}, {}},
    };
    const ssh::endpoint host{"stand-in.example", "SHA256:abc"};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cmd));
        strings ssh = ssh::ssh_args("stand-in.example", "k", "Bob", c.cmd);
        ASSERT_EQ(ssh.size(), 7 + c.passed.size());
        EXPECT_EQ(strings(ssh.begin() + 7, ssh.end()), c.passed);
        for (const bool console : {false, true}) {
            const strings plink = ssh::plink_args(host, {"Bob", "pw"}, c.cmd, console);
            const std::size_t fixed = 12;  // "-t" or "-T" after the 11 fixed elements
            ASSERT_EQ(plink.size(), fixed + c.passed.size());
            EXPECT_EQ(strings(plink.begin() + static_cast<std::ptrdiff_t>(fixed), plink.end()),
                      c.passed);
        }
    }
}

TEST(PlinkArgs, FixedOptionsThenATerminalOnlyForAConsoleThenTheCommand) {
    const ssh::endpoint host{"stand-in.example", "SHA256:abc"};
    const strings fixed{"-batch",           "-P",  "20022", "-hostkey", "SHA256:abc", "-ssh",
                        "stand-in.example", "-pw", "p w",   "-l",       "Bob"};
    auto with = [&](strings rest) {
        strings list = fixed;
        list.insert(list.end(), rest.begin(), rest.end());
        return list;
    };
    EXPECT_EQ(ssh::plink_args(host, {"Bob", "p w"}, {}, false), with({"-T"}));
    EXPECT_EQ(ssh::plink_args(host, {"Bob", "p w"}, {}, true), with({"-t"}));
    EXPECT_EQ(
        ssh::plink_args(host, {"Bob", "p w"}, {"docker exec", "-it", "th-web-1", "ls"}, false),
        with({"-T", "docker exec", "-it", "th-web-1", "ls"}));
    EXPECT_EQ(ssh::plink_args(host, {"Bob", "p w"}, {"echo hi", ""}, true),
              with({"-t", "echo hi", ""}));
    // A password or username that looks like an option stays the value of
    // its option.
    const auto dashed = ssh::plink_args(host, {"-t", "-T"}, {}, false);
    EXPECT_EQ(dashed[8], "-T");
    EXPECT_EQ(dashed[10], "-t");
    EXPECT_EQ(dashed.size(), 12u);
}

TEST(PlinkArgs, TheClientsRegionIsTheBuildsHostAndKey) {
    const auto args = ssh::plink_args(ssh::region, {"Bob", ""}, {}, false);
    EXPECT_EQ(args[4], support::host_key_fingerprint);
    EXPECT_EQ(args[6], support::region_host);
}

TEST(FindKey, PrefersSshThenNotSshAndFollowsLinks) {
    const support::temp_dir home;
    const std::string ssh_key = home / ".ssh/tarn-hosting-eastmere";
    const std::string other_key = home / ".not-ssh/tarn-hosting-eastmere";
    EXPECT_EQ(ssh::find_key(home.path().string()), std::nullopt);

    fs::create_directories(home / ".not-ssh");
    std::ofstream(other_key).put('k');
    EXPECT_EQ(ssh::find_key(home.path().string()), other_key);

    fs::create_directories(home / ".ssh");
    fs::create_symlink(home / "nowhere", ssh_key);  // dangling: counts as missing
    EXPECT_EQ(ssh::find_key(home.path().string()), other_key);

    fs::remove(ssh_key);
    fs::create_directory(ssh_key);  // anything that exists counts
    EXPECT_EQ(ssh::find_key(home.path().string()), ssh_key);
    // A home directory given with a trailing separator gets no second one.
    EXPECT_EQ(ssh::find_key(home.path().string() + "/"), ssh_key);
}

// The home directory is checked to be text before the key path built from
// it: the refusal names the home directory itself.
TEST(FindKeyAccount, HomeThatIsNotTextIsRefusedByName) {
    const support::temp_dir dir;
    const std::string home = dir / "h\xff";
    fs::create_directories(home + "/.tarn-hosting");
    fs::create_directories(home + "/.ssh");
    std::ofstream(home + "/.tarn-hosting/tarn-hosting.conf") << "Bob\n\n";
    std::ofstream(home + "/.ssh/tarn-hosting-eastmere").put('k');
    const char* saved = std::getenv("HOME");
    const std::string kept = saved ? saved : "";
    setenv("HOME", home.c_str(), 1);
    try {
        ssh::find_key_account();
        ADD_FAILURE() << "a home directory that is not text was taken";
    } catch (const fatal_error& error) {
        EXPECT_EQ(error.message, "path is not valid UTF-8");
        EXPECT_EQ(error.cause, text::escape_bytes(home));
    }
    if (saved)
        setenv("HOME", kept.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
