// The commands that act on the region host: the exact argument lists they
// start ssh and scp with, the credentials and key they read, and how the
// started program is run.

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "harness.hpp"

namespace cli {
namespace {

const std::string host = region_host;
const std::string deploy_script = "/tarn-hosting/tarn-hosting-v2/script/deploy";
const std::string update_text =
    "sudo apt-get update && sudo apt-get upgrade -y && sudo apt-get autoremove -y && "
    "sudo do-release-upgrade";

// Builds the expected ssh list: quiet, forced terminal, the key, port 20022 and user@host as the
// destination, followed by any remote command words. With an empty cmd the list has seven
// elements, so a call carrying one joined command has eight.
std::vector<std::string> ssh_list(const std::string& key, const std::string& user,
                                  const std::vector<std::string>& cmd = {}) {
    std::vector<std::string> list{"-q", "-t", "-i", key, "-p", "20022", user + "@" + host};
    // Command words go after the destination, where ssh takes them as the remote command rather
    // than as its own options.
    list.insert(list.end(), cmd.begin(), cmd.end());
    return list;
}

// Every command that starts a program on the host, with valid arguments.
const std::vector<std::vector<std::string>> remote_commands = {
    {"shell"},  {"shell", "ls"},     {"run", "web", "ls"}, {"deploy"},
    {"update"}, {"upload", "a.txt"}, {"download", "a.txt"}};

// Each case runs the client once in a fresh signed-in sandbox. It demands exactly one started
// program with exactly these arguments, and nothing on stdout or stderr. Shell joins its words
// with single spaces, so "echo","a b" and "echo","a","b" both become "echo a b". Run turns the
// service into the container name th-<service>-1 and passes the joined command as the last word.
TEST(ArgumentLists, ExactlyAsBuilt) {
    struct test_case {
        std::vector<std::string> args;
        std::string program;
        // The list after the program name; {key} and {home} stand for the
        // key path and the home directory.
        std::vector<std::string> expected;
    };
    // The scp destination user@host, followed by a colon in the expected lists.
    const std::string target = "Bob@" + host;
    // Built with the literal "{key}", which the loop swaps for each sandbox's own key path because
    // every case gets a new sandbox.
    const std::vector<std::string> ssh_fixed = ssh_list("{key}", "Bob");
    // Takes a copy of ssh_fixed, so no case's extra words leak into another case's list.
    auto ssh_with = [&](std::vector<std::string> cmd) {
        auto list = ssh_fixed;
        list.insert(list.end(), cmd.begin(), cmd.end());
        return list;
    };
    // A lone empty word adds no command, but two empty words join into " ". Then no extra space
    // goes in front, because the text already starts with one; the same holds for "","-x" giving "
    // -x". The service name is inserted verbatim, so "" gives th--1. Upload adds "./" only when a
    // colon comes before any slash: "a/b:c" is kept and "C:file" is not.
    const std::vector<test_case> cases = {
        {{"shell"}, "ssh", ssh_fixed},
        {{"shell", ""}, "ssh", ssh_fixed},
        {{"shell", "", ""}, "ssh", ssh_with({" "})},
        {{"shell", "echo", "a b"}, "ssh", ssh_with({"echo a b"})},
        {{"shell", "echo", "a", "b"}, "ssh", ssh_with({"echo a b"})},
        // ssh reads options after the destination: a command that begins
        // with "-" gets a space in front, and nothing else changes.
        {{"shell", "-oProxyCommand=touch x"}, "ssh", ssh_with({" -oProxyCommand=touch x"})},
        {{"shell", "-V", "-A"}, "ssh", ssh_with({" -V -A"})},
        {{"shell", "", "-x"}, "ssh", ssh_with({" -x"})},
        {{"run", "web", "-la"}, "ssh", ssh_with({"docker exec", "-it", "th-web-1", "-la"})},
        {{"shell", "ls  -la | wc -l; $HOME \"*\""},
         "ssh",
         ssh_with({"ls  -la | wc -l; $HOME \"*\""})},
        {{"run", "web", "ls", "-la"},
         "ssh",
         ssh_with({"docker exec", "-it", "th-web-1", "ls -la"})},
        {{"run", "web", ""}, "ssh", ssh_with({"docker exec", "-it", "th-web-1", ""})},
        {{"run", "", "x"}, "ssh", ssh_with({"docker exec", "-it", "th--1", "x"})},
        {{"run", "th-web", "x"}, "ssh", ssh_with({"docker exec", "-it", "th-th-web-1", "x"})},
        {{"deploy", "extra"}, "ssh", ssh_with({deploy_script})},
        {{"update", "extra", "words"}, "ssh", ssh_with({update_text})},
        {{"upload", "docs/a.txt", "ignored"},
         "scp",
         {"-i", "{key}", "-P", "20022", "docs/a.txt", target + ":"}},
        {{"upload", "my file.txt"},
         "scp",
         {"-i", "{key}", "-P", "20022", "my file.txt", target + ":"}},
        {{"upload", "a/b:c"}, "scp", {"-i", "{key}", "-P", "20022", "a/b:c", target + ":"}},
        // Names scp would read as an option or as a remote host.
        {{"upload", "-oProxyCommand=x"},
         "scp",
         {"-i", "{key}", "-P", "20022", "./-oProxyCommand=x", target + ":"}},
        {{"upload", "host:file"},
         "scp",
         {"-i", "{key}", "-P", "20022", "./host:file", target + ":"}},
        {{"upload", "C:file"}, "scp", {"-i", "{key}", "-P", "20022", "./C:file", target + ":"}},
        {{"download", "logs/app.log"},
         "scp",
         {"-i", "{key}", "-P", "20022", target + ":logs/app.log", "{home}"}},
        {{"download", "a b.txt", "ignored"},
         "scp",
         {"-i", "{key}", "-P", "20022", target + ":a b.txt", "{home}"}},
    };
    // Each case gets its own sandbox, so the calls recorded by an earlier case never show up in a
    // later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        sandbox sb;
        sb.sign_in("Bob");
        // The cases are const, so the placeholders are replaced in a copy.
        auto expected = c.expected;
        for (auto& element : expected) {
            if (element == "{key}") element = sb.key_path();
            if (element == "{home}") element = sb.home();
        }
        // The client must exit 0 and print nothing itself: all output would come from the started
        // program, which prints nothing here.
        const result r = sb.run(c.args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        // calls() lists the programs the sandbox recorded as started during the run, in order.
        const auto calls = sb.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, c.program);
        EXPECT_EQ(calls[0].args, expected);
    }
}

// With HOME ending in "/", scp still gets that text unchanged as the download target. The -i path
// must still equal sb.key_path(), so joining ".ssh/..." onto the home adds no second slash.
TEST(ArgumentLists, HomeWithTrailingSlashIsJoinedWithoutDoubling) {
    sandbox sb;
    sb.sign_in("Bob");
    const result r = sb.run({"download", "f"}, {.env = {{"HOME", sb.home() + "/"}}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto calls = sb.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-i", sb.key_path(), "-P", "20022",
                                                       "Bob@" + host + ":f", sb.home() + "/"}));
}

// What execve counts against the system's limit for `list`.
std::size_t exec_size(const std::vector<std::string>& list) {
    // Counts each string's bytes, its NUL and its argv pointer, plus the null pointer that ends
    // argv. Example, on a 64-bit build: {"upload","notes.txt"} costs 8 + (6+1+8) + (9+1+8) = 41.
    std::size_t size = sizeof(char*);
    for (const auto& text : list) size += text.size() + 1 + sizeof(char*);
    return size;
}

// The tests' environment, larger than the client's.
std::size_t environment_size() {
    // Counted the same way as exec_size, walking environ up to its null entry.
    std::size_t size = sizeof(char*);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        size += std::strlen(*entry) + 1 + sizeof(char*);
    }
    return size;
}

// Pads an upload with 4000-byte ignored words until the argument list passes half of ARG_MAX. The
// client must still start, and must hand scp only the file name. Ignored words are neither copied
// on nor refused for their size.
TEST(ArgumentLists, NearTheSystemLimitIsTakenWhole) {
    sandbox sb;
    sb.sign_in("Bob");
    // Ignored words after the file, up to a little below the limit.
    const auto limit = static_cast<std::size_t>(sysconf(_SC_ARG_MAX));
    // Removes the tests' own environment and a 16 KiB margin from ARG_MAX. The client, started
    // with a smaller environment, then stays under the limit.
    const std::size_t budget = limit - environment_size() - std::size_t{16} * 1024;
    std::vector<std::string> args{"upload", "notes.txt"};
    const std::string word(4000, 'w');
    while (exec_size(args) + word.size() + 1 + sizeof(char*) < budget) args.push_back(word);
    // Guards that the list really is large compared with the limit; if padding never happened, the
    // test would prove nothing.
    ASSERT_GT(exec_size(args), limit / 2);

    const result r = sb.run(args);
    // A nonzero exec_error means the client itself could not be started. Then every later check
    // would be about a run that never happened.
    ASSERT_EQ(r.exec_error, 0) << std::strerror(r.exec_error);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto calls = sb.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-i", sb.key_path(), "-P", "20022",
                                                       "notes.txt", "Bob@" + host + ":"}));
}

// Words that join with single spaces into exactly `length` bytes.
std::vector<std::string> words_joining_to(std::size_t length) {
    // Cuts length into 'z' words of at most 1000 bytes, each followed by one space that also
    // counts against the length. Example: 2001 gives two 1000-byte words, because 1000 + 1 + 1000
    // = 2001.
    std::vector<std::string> words;
    while (length > 0) {
        const std::size_t size = std::min<std::size_t>(length, 1000);
        words.emplace_back(size, 'z');
        length -= size;
        if (length > 0) {
            --length;  // the space before the next word
            // When the space used up the last byte, an empty word ends the list so the join keeps
            // that space. For example, 1001 gives a 1000-byte word and "", which join to 1000 + 1
            // bytes.
            if (length == 0) words.emplace_back();
        }
    }
    return words;
}

// A shell command whose joined text is exactly the longest single argument must reach ssh as one
// argument. One byte more must make starting ssh fail with E2BIG (os error 7): the client exits
// 101 with that message, and nothing is recorded.
TEST(ArgumentLists, JoinedRemoteCommandUpToTheLongestArgument) {
    // The system's bound on one argument, its terminating NUL included.
    const std::size_t longest = static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) * 32 - 1;
    struct {
        std::size_t length;
        int exit_code;
        const char* err;
    } const cases[] = {
        {longest, 0, ""},
        {longest + 1, 101, "error: Error running command: Argument list too long (os error 7)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        sandbox sb;
        sb.sign_in();
        std::vector<std::string> args{"shell"};
        const std::vector<std::string> words = words_joining_to(c.length);
        args.insert(args.end(), words.begin(), words.end());
        const result r = sb.run(args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        const auto calls = sb.calls();
        if (c.exit_code == 0) {
            // Rebuilds the command with single spaces, the same joining the client is expected to
            // do.
            std::string joined = words[0];
            for (std::size_t i = 1; i < words.size(); ++i) joined += " " + words[i];
            ASSERT_EQ(calls.size(), 1u);
            // Seven fixed ssh arguments plus the one joined command.
            ASSERT_EQ(calls[0].args.size(), 8u);
            // EXPECT_TRUE on the comparison means a failure does not print both strings of over a
            // hundred kilobytes.
            EXPECT_TRUE(calls[0].args.back() == joined);
        } else {
            // The exec failed, so no program may have been recorded.
            EXPECT_TRUE(calls.empty());
        }
    }
}

// The user is the first line, trimmed of white space, no-break spaces and one leading byte-order
// mark. A second line must exist, and the password line may hold any bytes. The file is refused if
// either line is not UTF-8, or if the user is empty, starts with '-', or holds '/', ':', '[', ']',
// a control character or DEL. A valid user goes straight into the ssh destination.
TEST(Credentials, FileContentsDecideTheUser) {
    // The UTF-8 byte-order mark. It is skipped only at the very first byte, so a second one, or
    // one after a space, stays part of the name.
    const std::string bom = "\xef\xbb\xbf";
    struct test_case {
        const char* name;
        std::string contents;
        std::optional<std::string> user;  // nothing: the file is invalid
    };
    // For the 64 KiB cases: "Bob\n" is 4 bytes, and 65531 'p' plus a line feed is 65532 more, so
    // the second feed is byte 65536, the last one read. With 65532 'p' that feed would be byte
    // 65537. Without a feed, a 65536-byte file ends inside the read and is accepted, but 65537
    // bytes are not.
    const std::vector<test_case> cases = {
        {"two lines", "Bob\nsecret\n", "Bob"},
        {"third line ignored", "Bob\nsecret\nthird\n", "Bob"},
        {"last line without feed", "Bob\nsecret", "Bob"},
        {"CRLF", "Bob\r\nsecret\r\n", "Bob"},
        {"trimmed", " \tBob \n  \n", "Bob"},
        {"no-break spaces trimmed",
         "\xc2\xa0"
         "Bob\xc2\xa0\n\n",
         "Bob"},
        {"inner space kept", "Bo b\n\n", "Bo b"},
        {"white space only is an empty user", " \t \n\n", std::nullopt},
        {"empty user", "\nsecret\n", std::nullopt},
        {"one line", "Bob\n", std::nullopt},
        {"one line without feed", "Bob", std::nullopt},
        {"empty file", "", std::nullopt},
        {"bad first line", "\xff\nBob\nsecret\n", std::nullopt},
        {"bad second line", "Bob\n\xfe\nsecret\n", std::nullopt},
        {"user would be an option", "-oProxyCommand=touch x\n\n", std::nullopt},
        {"trimmed user would be an option", "  -x\n\n", std::nullopt},
        // scp would take the target for a local path.
        {"user with a slash", "Bob/x\n\n", std::nullopt},
        {"user leaving the home", "../x\n\n", std::nullopt},
        {"slash alone", "/\n\n", std::nullopt},
        // A colon would move the host scp copies to; a bracket would make it
        // read a bracketed address.
        {"user with a host", "evil.example:x\n\n", std::nullopt},
        {"user opening a bracket", "[bob\n\n", std::nullopt},
        {"user with a bracketed host", "bob@[x\n\n", std::nullopt},
        {"user closing a bracket", "bob]\n\n", std::nullopt},
        {"user with a control character",
         "Bo\x01"
         "b\n\n",
         std::nullopt},
        {"user with DEL", "Bob\x7f\n\n", std::nullopt},
        {"password keeps every character", "Bob\n-[x]:/\x01\n", "Bob"},
        // One byte-order mark at the very start of the file is not text.
        {"byte-order mark", bom + "Bob\n\n", "Bob"},
        {"byte-order mark, then white space", bom + " Bob\n\n", "Bob"},
        {"two byte-order marks", bom + bom + "Bob\n\n", bom + "Bob"},
        {"byte-order mark after white space", " " + bom + "Bob\n\n", bom + "Bob"},
        {"byte-order mark inside", "Bo" + bom + "b\n\n", "Bo" + bom + "b"},
        {"byte-order mark, then a dash", bom + "-x\n\n", std::nullopt},
        // At most 64 KiB are read, in which both lines must end.
        {"lines end at 64 KiB", "Bob\n" + std::string(65531, 'p') + "\n", "Bob"},
        {"second line ends after 64 KiB", "Bob\n" + std::string(65532, 'p') + "\n", std::nullopt},
        {"file ends at 64 KiB without a line feed", "Bob\n" + std::string(65532, 'p'), "Bob"},
        {"file goes on past 64 KiB without a line feed", "Bob\n" + std::string(65533, 'p'),
         std::nullopt},
        {"first line ends after 64 KiB", std::string(70000, 'B') + "\n\n", std::nullopt},
        {"more after the lines", "Bob\n\n" + std::string(200000, 'x'), "Bob"},
    };
    // The key is always written, so only the credentials' contents decide whether ssh is started.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        sb.write_key();
        sb.write_creds(c.contents);
        const result r = sb.run({"shell"});
        ASSERT_FALSE(r.timed_out);
        const auto calls = sb.calls();
        if (c.user) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, "");
            ASSERT_EQ(calls.size(), 1u);
            // With no command words, the list is exactly the fixed ssh list for the trimmed user.
            EXPECT_EQ(calls[0].args, ssh_list(sb.key_path(), *c.user));
        } else {
            // A refused file ends the client with exit 101: invalid_config goes on stdout and a
            // panic message on stderr, and no program is started.
            EXPECT_EQ(r.exit_code, 101);
            EXPECT_EQ(r.out, invalid_config);
            EXPECT_NE(r.err.find("explicit panic"), std::string::npos) << r.err;
            EXPECT_TRUE(calls.empty());
        }
    }
}

// Only a regular file is read, found through links, and at once: a reader
// that waits for a writer or reads without end never returns.
TEST(Credentials, OnlyARegularFileIsRead) {
    struct test_case {
        const char* name;
        // A plain function pointer: the setups capture nothing, so the lambdas convert to it.
        void (*setup)(const sandbox&);
    };
    const std::vector<test_case> cases = {
        {"FIFO", [](const sandbox& sb) { ASSERT_EQ(mkfifo(sb.creds_path().c_str(), 0600), 0); }},
        {"link to an endless device",
         [](const sandbox& sb) { sb.make_link("/dev/zero", ".tarn-hosting/tarn-hosting.conf"); }},
        {"link to a FIFO",
         [](const sandbox& sb) {
             // The link sits inside .tarn-hosting, so "../fifo" resolves to the FIFO in the home
             // directory.
             ASSERT_EQ(mkfifo(sb.at_home("fifo").c_str(), 0600), 0);
             sb.make_link("../fifo", ".tarn-hosting/tarn-hosting.conf");
         }},
        {"socket",
         [](const sandbox& sb) {
             // Binding makes a socket-type file at the credentials path; closing the descriptor
             // leaves that file behind.
             const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = sb.creds_path();
             // The address starts zeroed, so copying at most sun_path minus one bytes leaves the
             // NUL that ends the path.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ASSERT_EQ(listen(fd, 1), 0);
             close(fd);  // the socket file stays
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        sb.write_key();
        // Every setup creates its entry inside .tarn-hosting, so that directory must exist first.
        sb.make_dir(".tarn-hosting");
        c.setup(sb);
        options opts;
#if !defined(__SANITIZE_ADDRESS__)
        // A reader without a bound ends in a failed allocation, not in the
        // machine's memory.
        opts.limits = {{RLIMIT_AS, rlim_t{1} << 30}};
#endif
        // When address sanitizing is on, the limit is skipped, because the sanitizer reserves more
        // virtual address space than 1 GiB.
        const result r = sb.run({"shell"}, opts);
        // No time-out and no killing signal show that the client returned on its own. A reader
        // that blocked on the FIFO or read /dev/zero without end would fail these checks.
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_EQ(r.out, invalid_config);
        EXPECT_EQ(r.err, "error: explicit panic\n");
        EXPECT_TRUE(sb.calls().empty());
    }
}

// Every refusal before a program is started, for every remote command: the
// missing or unreadable credentials file comes before the key, a user name
// holding a NUL makes the file invalid, and the key path (and, for download,
// the home directory itself) must be text before it is handed on.
TEST(Refusals, EveryRemoteCommandStartsNothing) {
    struct test_case {
        const char* name;
        // Prepares the sandbox and gives the options of the run.
        std::function<options(const sandbox&)> setup;
        int exit_code;
        std::string out;
        // The whole of standard error, for the sandbox.
        std::function<std::string(const sandbox&)> err;
    };
    // Wraps fixed text in the function shape that err expects; only the UTF-8 case needs the
    // sandbox to build its message.
    const auto says = [](const std::string& text) {
        return [text](const sandbox&) { return text; };
    };
    const std::string panic = "error: explicit panic\n";
    // 'h' followed by a byte that can never appear in UTF-8; the client is expected to print it
    // back as \xff.
    const std::string odd = "h\xff";
    // Credential problems give exit 101 and a panic even when a key exists; only a valid file with
    // no key gives exit 1, missing_key and an empty stderr. A program missing from PATH gives
    // ENOENT through os_error. In the last case the credentials and key do exist under the odd
    // home, so only the path's text is refused.
    const std::vector<test_case> cases = {
        {"no credentials file, no key", [](const sandbox&) { return options{}; }, 101,
         invalid_config, says(panic)},
        {"no credentials file, a key",
         [](const sandbox& sb) {
             sb.write_key();
             return options{};
         },
         101, invalid_config, says(panic)},
        {"directory at the credentials file, no key",
         [](const sandbox& sb) {
             sb.make_dir(".tarn-hosting/tarn-hosting.conf");
             return options{};
         },
         101, invalid_config, says(panic)},
        {"directory at the credentials file, a key",
         [](const sandbox& sb) {
             sb.write_key();
             sb.make_dir(".tarn-hosting/tarn-hosting.conf");
             return options{};
         },
         101, invalid_config, says(panic)},
        {"NUL in the user name",
         [](const sandbox& sb) {
             sb.write_key();
             sb.write_creds(std::string("Bo\0b\n\n", 6));
             return options{};
         },
         101, invalid_config, says(panic)},
        {"no key",
         [](const sandbox& sb) {
             sb.write_creds("Bob\n\n");
             return options{};
         },
         1, missing_key, says("")},
        {"program missing from PATH",
         [](const sandbox& sb) {
             sb.sign_in();
             sb.remove_fake("ssh");
             sb.remove_fake("scp");
             return options{};
         },
         101, "", says("error: Error running command: " + os_error(ENOENT) + "\n")},
        {"home directory not UTF-8",
         [odd](const sandbox& sb) {
             sb.write(odd + "/.tarn-hosting/tarn-hosting.conf", "Bob\n\n");
             sb.write(odd + "/.ssh/tarn-hosting-eastmere", "k");
             return options{.env = {{"HOME", sb.at_home(odd)}}};
         },
         101, "",
         [](const sandbox& sb) {
             return "error: path is not valid UTF-8: \"" + sb.home() + "/h\\xff\"\n";
         }},
    };
    for (const auto& c : cases) {
        // Every refusal is checked against all seven remote commands, each in a fresh sandbox.
        for (const auto& args : remote_commands) {
            SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(args));
            sandbox sb;
            const options opts = c.setup(sb);
            const result r = sb.run(args, opts);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_code, c.exit_code);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err(sb));
            EXPECT_TRUE(sb.calls().empty());
        }
    }
}

// The key under .ssh wins over the one under .not-ssh. Only existence counts, after links are
// followed: a directory or an unreadable file is chosen, while a dangling link counts as absent.
// With no key in either place the client exits 1 with missing_key.
TEST(KeyLookup, FirstExistingLocationWins) {
    const std::string dot_ssh = ".ssh/tarn-hosting-eastmere";
    const std::string not_ssh = ".not-ssh/tarn-hosting-eastmere";
    struct test_case {
        const char* name;
        // The lambdas cannot capture dot_ssh and not_ssh, so they repeat the literal paths.
        void (*setup)(const sandbox&);
        std::optional<std::string> chosen;  // relative to home; nothing: missing
    };
    const std::vector<test_case> cases = {
        {"both",
         [](const sandbox& sb) {
             sb.write(".ssh/tarn-hosting-eastmere", "k");
             sb.write(".not-ssh/tarn-hosting-eastmere", "k");
         },
         dot_ssh},
        {"only .not-ssh",
         [](const sandbox& sb) { sb.write(".not-ssh/tarn-hosting-eastmere", "k"); }, not_ssh},
        {"dangling link at .ssh",
         [](const sandbox& sb) {
             sb.make_link("nowhere", ".ssh/tarn-hosting-eastmere");
             sb.write(".not-ssh/tarn-hosting-eastmere", "k");
         },
         not_ssh},
        {"link at .ssh to a file",
         [](const sandbox& sb) {
             sb.write("keys/k", "k");
             sb.make_link("../keys/k", ".ssh/tarn-hosting-eastmere");
         },
         dot_ssh},
        {"directory at .ssh", [](const sandbox& sb) { sb.make_dir(".ssh/tarn-hosting-eastmere"); },
         dot_ssh},
        {"unreadable key still counts",
         [](const sandbox& sb) { sb.write(".ssh/tarn-hosting-eastmere", "k", 0); }, dot_ssh},
        {"neither", [](const sandbox&) {}, std::nullopt},
        {"only a dangling link",
         [](const sandbox& sb) {
             sb.make_link("nowhere", ".ssh/tarn-hosting-eastmere");
             sb.make_link("nowhere", ".not-ssh/tarn-hosting-eastmere");
         },
         std::nullopt},
        {"key under the wrong name", [](const sandbox& sb) { sb.write(".ssh/id_ed25519", "k"); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        for (const auto& args :
             {std::vector<std::string>{"shell"}, {"upload", "f"}, {"download", "f"}}) {
            SCOPED_TRACE(std::string(c.name) + " " + args[0]);
            sandbox sb;
            sb.write_creds("Bob\n\n");
            c.setup(sb);
            const result r = sb.run(args);
            ASSERT_FALSE(r.timed_out);
            const auto calls = sb.calls();
            if (c.chosen) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.out, "");
                ASSERT_EQ(calls.size(), 1u);
                const auto& list = calls[0].args;
                // Finds "-i" and reads the element after it, wherever it sits in the ssh or scp
                // list.
                const auto i = std::find(list.begin(), list.end(), "-i");
                ASSERT_TRUE(i != list.end() && i + 1 != list.end());
                EXPECT_EQ(*(i + 1), sb.at_home(*c.chosen));
            } else {
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.out, missing_key);
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(calls.empty());
            }
        }
    }
}

// The client's exit code is the started program's. A normal exit passes through unchanged, even
// 255, and a death by signal becomes 128 plus the signal number: SIGTERM (15) gives 143.
// term_signal 0 shows the client itself exits normally rather than dying by the same signal.
TEST(ExitStatus, IsTheStartedProgramsStatus) {
    struct test_case {
        const char* what;  // "exit" or "signal"
        int value;
        int expected;
    };
    const std::vector<test_case> outcomes = {{"exit", 3, 3},
                                             {"exit", 255, 255},
                                             {"signal", SIGTERM, 128 + SIGTERM},
                                             {"signal", SIGKILL, 128 + SIGKILL}};
    for (const auto& outcome : outcomes) {
        for (const auto& args : remote_commands) {
            SCOPED_TRACE(::testing::PrintToString(args) + " " + outcome.what + " " +
                         std::to_string(outcome.value));
            sandbox sb;
            sb.sign_in();
            // Both programs get the same order, so whichever one the command starts ends the same
            // way.
            for (const char* program : {"ssh", "scp"}) {
                sb.tell(program, outcome.what, std::to_string(outcome.value));
            }
            const result r = sb.run(args);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.term_signal, 0);
            EXPECT_EQ(r.exit_code, outcome.expected) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(sb.calls().size(), 1u);
        }
    }
}

// The started program shares the client's standard streams and current directory. It gets SIGPIPE
// at its default, even though the client ignores it, and the signal mask the client was started
// with.
TEST(StartedProgram, GetsTheTerminalDirectoryAndDefaultSignals) {
    for (const auto& args : remote_commands) {
        SCOPED_TRACE(::testing::PrintToString(args));
        sandbox sb;
        sb.sign_in();
        sb.make_dir("work/here");
        for (const char* program : {"ssh", "scp"}) {
            // An empty stdin order: the stdin the program reads is recorded, and checked against
            // the input below.
            sb.tell(program, "stdin", "");
            sb.tell(program, "stdout", "remote out\n");
            sb.tell(program, "stderr", "remote err\n");
        }
        // The child's signal mask is the one the client was started with.
        const result r = sb.run(args, {.input = "typed by the user\n",
                                       .cwd = sb.at_home("work/here"),
                                       .blocked_signals = {SIGUSR1, SIGINT}});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "remote out\n");
        EXPECT_EQ(r.err, "remote err\n");
        const auto calls = sb.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].cwd, sb.at_home("work/here"));
        EXPECT_EQ(calls[0].sigpipe, "default");
        // The numbers of SIGINT and SIGUSR1 on Linux, listed in ascending order.
        EXPECT_EQ(calls[0].sigmask, "2 10");
        // The client itself ignores the broken-pipe signal.
        const std::string& ign = calls[0].parent_sigign;
        // A line such as "SigIgn:\t0000000000001000": the mask is hex, and signal n is bit n-1;
        // substr(8) skips the 8-character label with its tab.
        ASSERT_EQ(ign.rfind("SigIgn:\t", 0), 0u) << ign;
        const unsigned long long ignored = std::stoull(ign.substr(8), nullptr, 16);
        EXPECT_NE(ignored & (1ULL << (SIGPIPE - 1)), 0u) << ign;
        // Call 0 is the only call; its recorded stdin must be exactly the text typed at the
        // client.
        EXPECT_EQ(read_file(sb.root() + "/records/calls/0/stdin"), "typed by the user\n");
    }
}

// ssh on PATH is replaced by a link to the key file that sign_in wrote. Starting it must fail, and
// that failure ends the client with exit 101, never a silent success.
TEST(StartedProgram, NotExecutableIsFatal) {
    sandbox sb;
    sb.sign_in();
    sb.remove_fake("ssh");
    const std::string plain = sb.bin() + "/ssh";
    ASSERT_EQ(symlink((sb.home() + "/.ssh/tarn-hosting-eastmere").c_str(), plain.c_str()), 0);
    const result r = sb.run({"shell"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.err.find("Error running command"), std::string::npos) << r.err;
}

// Without HOME (or with an empty one) the user database names the home
// directory. The test binds a prepared directory over that home directory in
// a mount namespace of the client's own, so the real one is never touched.
TEST(HomeDirectory, FallsBackToTheUserDatabase) {
    const std::string db_home = user_db_home();
    struct stat status {};
    // The test needs a real home directory from the database to bind over; without one it is
    // skipped.
    if (db_home.empty() || stat(db_home.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        GTEST_SKIP() << "the user database names no home directory here";
    }
    if (!can_bind()) GTEST_SKIP() << "cannot make a private mount namespace here";
    // An unset HOME and an empty HOME must both fall back to the same database entry.
    for (const std::optional<std::string>& home :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
        sandbox sb;
        sb.sign_in("Carol");
        // Inside the client's namespace the sandbox home is mounted at db_home, so the credentials
        // and key that sign_in wrote are found there.
        const result r =
            sb.run({"download", "f"}, {.env = {{"HOME", home}}, .binds = {{sb.home(), db_home}}});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const auto calls = sb.calls();
        ASSERT_EQ(calls.size(), 1u);
        // A slash is added between the home and ".ssh" only when db_home lacks one; the download
        // target is db_home unchanged.
        const std::string key =
            db_home + (db_home.back() == '/' ? "" : "/") + ".ssh/tarn-hosting-eastmere";
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-i", key, "-P", "20022",
                                                           "Carol@" + host + ":f", db_home}));
    }
}

// As a user with no database entry and no HOME, every command that needs the home exits 101 with
// "Could not determine home directory". Login checks the typed token first, so its errors come
// before any home lookup. Mount refuses on this platform whatever the home.
TEST(HomeDirectory, NoneAtAll) {
    if (!can_run_as_unknown_user()) GTEST_SKIP() << "cannot make a user namespace here";
    struct test_case {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string out;
        std::string err_part;
    };
    const std::string no_home = "Could not determine home directory";
    const std::vector<test_case> cases = {
        {{"shell"}, "", 101, "", no_home},
        {{"run", "web", "ls"}, "", 101, "", no_home},
        {{"deploy"}, "", 101, "", no_home},
        {{"upload", "f"}, "", 101, "", no_home},
        {{"download", "f"}, "", 101, "", no_home},
        // The token is checked before the home directory is looked up.
        {{"login"}, "Bob:\n", 101, login_prompt, "error: "},
        {{"login"}, "Bob\n", 1, login_prompt, "ERROR: Invalid access token\n"},
        {{"mount"}, "", 1, "ERROR: Mount is only supported on windows.\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        sandbox sb;
        sb.sign_in();
        const result r = sb.run(
            c.args, {.input = c.input, .env = {{"HOME", std::nullopt}}, .as_unknown_user = true});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        // An empty err_part matches any stderr, so this also requires stderr to be empty.
        if (c.err_part.empty()) {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(sb.calls().empty());
    }
}

// A user that the C library's own lookup does not know (a directory-service
// account, say) is looked up with getent: the system's, never one that PATH
// finds first. The stand-in takes the place of /usr/bin/getent in a mount
// namespace of the client's own; a script on PATH would answer differently.
TEST(HomeDirectory, AsksTheSystemsGetentForUsersItCannotFindItself) {
    const std::string system_getent = "/usr/bin/getent";
    if (access(system_getent.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << system_getent;
    if (!can_run_as_unknown_user() || !can_bind()) {
        GTEST_SKIP() << "cannot make user and mount namespaces here";
    }
    sandbox sb;
    sb.sign_in("Dora");
    // Told under the name "getent": the program bound over the system getent answers the lookup
    // with this entry, whose home is the sandbox home.
    sb.tell("getent", "stdout", "dora:x:1:1:Dora:" + sb.home() + ":/bin/sh\n");
    const std::string impostor = sb.root() + "/path-getent";
    // A script earlier on PATH that would create the marker file and answer with /nonexistent. The
    // marker's absence below shows it never ran.
    sb.write("../impostor/getent",
             "#!/bin/sh\n: > '" + impostor + "'\necho \"dora:x:1:1:Dora:/nonexistent:/bin/sh\"\n",
             0755);
    // Nothing typed at the client reaches the lookup.
    sb.tell("getent", "stdin", "");
    const result r =
        sb.run({"download", "f"},
               {.input = "typed by the user\n",
                .env = {{"HOME", std::nullopt}, {"PATH", sb.root() + "/impostor:" + sb.bin()}},
                .binds = {{sb.bin() + "/ssh", system_getent}},
                .as_unknown_user = true});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(exists_no_follow(impostor));
    auto calls = sb.calls();
    // One or more getent lookups come first, and the scp call comes last.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back().args, (std::vector<std::string>{"-i", sb.key_path(), "-P", "20022",
                                                           "Dora@" + host + ":f", sb.home()}));
    calls.pop_back();
    // Every call before scp must be a lookup of the unknown uid, with empty stdin and only
    // descriptors 0, 1 and 2 open.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& lookup = calls[i];
        EXPECT_EQ(read_file(sb.call_dir(static_cast<int>(i)) + "/stdin"), "");
        EXPECT_EQ(lookup.name, "getent");
        EXPECT_EQ(lookup.args, (std::vector<std::string>{"passwd", std::to_string(unknown_uid())}));
        // Started like every other program.
        EXPECT_EQ(lookup.fds, "0 1 2");
        EXPECT_EQ(lookup.sigpipe, "default");
    }
}

// An entry of the user database whose home field is empty names no home
// directory: the credentials are not taken from the current directory.
TEST(HomeDirectory, EmptyFieldOfTheUserDatabaseIsNone) {
    // A database entry with an empty home field must end in exit 101, "Could not determine home
    // directory", even though credentials and a key sit in the current directory. It is checked
    // both when the entry comes from a bound /etc/passwd and when it comes from getent.
    if (!can_run_as_unknown_user() || !can_bind()) {
        GTEST_SKIP() << "cannot make user and mount namespaces here";
    }
    const std::string system_getent = "/usr/bin/getent";
    const auto passwd = read_file("/etc/passwd");
    if (!passwd) GTEST_SKIP() << "no /etc/passwd";
    for (const bool from_getent : {false, true}) {
        SCOPED_TRACE(from_getent ? "getent" : "/etc/passwd");
        // The getent variant is dropped where no system getent exists; the /etc/passwd variant
        // still runs.
        if (from_getent && access(system_getent.c_str(), X_OK) != 0) continue;
        sandbox sb;
        sb.sign_in("Dora");  // a credentials file and a key in the current directory
        // The home field, between "Dora:" and ":/bin/sh", is empty.
        const std::string entry = "dora:x:" + std::to_string(unknown_uid()) + ":1:Dora::/bin/sh\n";
        options opts{.cwd = sb.home(), .env = {{"HOME", std::nullopt}}, .as_unknown_user = true};
        if (from_getent) {
            sb.tell("getent", "stdout", entry);
            opts.binds = {{sb.bin() + "/ssh", system_getent}};
        } else {
            // The real passwd contents plus this entry are written beside the sandbox root and
            // bound over /etc/passwd.
            sb.write("../passwd", *passwd + entry);
            opts.binds = {{sb.root() + "/passwd", "/etc/passwd"}};
        }
        const result r = sb.run({"download", "f"}, opts);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_EQ(r.err, "error: Could not determine home directory\n");
        // Lookups are allowed, but neither ssh nor scp may start.
        for (const auto& made : sb.calls()) EXPECT_EQ(made.name, "getent");
    }
}

}  // namespace
}  // namespace cli
