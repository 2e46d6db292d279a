// The command line itself: usage text, unknown words, missing arguments,
// argument checks and output failures.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "harness.hpp"

namespace cli {
namespace {

TEST(Usage, NoArgumentsPrintsExactlyTheUsageText) {
    ASSERT_EQ(usage.size(), 640u);
    sandbox sb;
    const result r = sb.run({});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(sb.calls().empty());
}

TEST(Usage, UnknownWordIsNamedThenUsage) {
    for (const std::string word :
         {"Shell", "SHELL", "help", "--help", "-h", "", "shel", "shellx", " shell", "login "}) {
        SCOPED_TRACE("word: [" + word + "]");
        sandbox sb;
        sb.sign_in();
        const result r = sb.run({word, "ls"});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, "Unknown command: " + word + "\n" + usage);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(sb.calls().empty());
    }
}

TEST(Usage, MissingArgumentsPrintUsageAndStartNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"upload"}, {"download"}, {"run"}, {"run", "web"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        sandbox sb;
        sb.sign_in();
        const result r = sb.run(args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(sb.calls().empty());
    }
}

// Every argument is checked before any word is looked at, also those the
// command would ignore.
TEST(Arguments, NonUtf8AnywhereIsFatalBeforeAnythingRuns) {
    struct test_case {
        std::vector<std::string> args;
        std::string shown;  // how the bad argument appears in the diagnostic
    };
    const std::vector<test_case> cases = {
        {{"upload", "a", "\xff"}, "\\xff"},
        {{"\xff"}, "\\xff"},
        {{"shell", "ls", "caf\xc3"}, "caf\\xc3"},
        {{"login", "x\xed\xa0\x80"}, "x\\xed\\xa0\\x80"},        // a surrogate
        {{"mount", "\xc0\xaf"}, "\\xc0\\xaf"},                   // an overlong "/"
        {{"nope", "\xf4\x90\x80\x80"}, "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        sandbox sb;
        sb.sign_in();
        const result r = sb.run(c.args, {.input = "Bob:\n"});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_TRUE(sb.calls().empty());
        EXPECT_EQ(read_file(sb.at_home(".tarn-hosting/tarn-hosting.conf")), "Bob\n\n");
    }
}

TEST(Arguments, ValidMultibyteTextIsAccepted) {
    sandbox sb;
    sb.sign_in();
    const result r = sb.run({"shell", "echo", "caf\xc3\xa9 \xf0\x9f\x90\x9f"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto calls = sb.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args.back(), "echo caf\xc3\xa9 \xf0\x9f\x90\x9f");
}

TEST(Output, FailedWritesEndTheRun) {
    struct test_case {
        const char* name;
        std::vector<std::string> args;
        options opts;
        std::string error;
    };
    const std::string pipe_error = "error: failed printing to stdout: Broken pipe (os error 32)\n";
    const std::vector<test_case> cases = {
        {"usage to a broken pipe", {}, {.broken_stdout = true}, pipe_error},
        {"usage to a closed standard output",
         {},
         {.close_stdout = true},
         "error: failed printing to stdout: Bad file descriptor (os error 9)\n"},
        {"unknown word", {"nope"}, {.broken_stdout = true}, pipe_error},
        {"mount", {"mount"}, {.broken_stdout = true}, pipe_error},
        {"missing key", {"shell"}, {.broken_stdout = true}, pipe_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        sb.write_creds("Bob\n\n");  // no key: `shell` prints the missing-key message
        const result r = sb.run(c.args, c.opts);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_EQ(r.err, c.error);
        EXPECT_TRUE(sb.calls().empty());
    }
}

TEST(Output, StartedProgramDiesOfTheBrokenPipe) {
    // The client ignores the signal, its children do not: the remote tool
    // dies of it at its first write, before it reaches standard error.
    sandbox sb;
    sb.sign_in();
    sb.tell("ssh", "stdout", "hello\n");
    sb.tell("ssh", "stderr", "survived\n");
    const result r = sb.run({"shell"}, {.broken_stdout = true});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sb.calls().size(), 1u);
}

// Memory that runs out is a fatal error of the client's own, never an abort.
// The data limit is set 4 MiB above what printing the usage needs, found by
// trying: enough for the runtime's thread next to the 1.6 MB of arguments,
// not for the copies a long remote command then makes.
TEST(Memory, ExhaustedIsAFatalError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a data limit";
#endif
    sandbox sb;
    sb.sign_in();
    auto usage_works = [&](rlim_t limit) {
        const result r = sb.run({}, {.limits = {{RLIMIT_DATA, limit}}});
        return r.exit_code == 0 && r.out == usage;
    };
    constexpr rlim_t step = rlim_t{256} << 10;
    rlim_t low = 4, high = 256;  // in steps
    ASSERT_TRUE(usage_works(high * step));
    while (high - low > 1) {
        const rlim_t middle = (low + high) / 2;
        (usage_works(middle * step) ? high : low) = middle;
    }
    std::vector<std::string> args{"shell"};
    for (int i = 0; i < 400; ++i) args.emplace_back(4000, 'w');
    const result r = sb.run(args, {.limits = {{RLIMIT_DATA, high * step + (rlim_t{4} << 20)}}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: out of memory\n");
    EXPECT_TRUE(sb.calls().empty());
}

TEST(Mount, OnlyReportsThatItIsUnsupported) {
    for (const bool signed_in : {false, true}) {
        SCOPED_TRACE(signed_in ? "signed in" : "no credentials");
        sandbox sb;
        if (signed_in) sb.sign_in();
        const result r = sb.run({"mount", "extra"});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, "ERROR: Mount is only supported on windows.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(sb.calls().empty());
    }
}

}  // namespace
}  // namespace cli
