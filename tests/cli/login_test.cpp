// `login`: the prompt, what is stored for each token, and what happens when
// the token or the file system says no (limits, a full disk, no permission).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "harness.hpp"

namespace cli {
namespace {

// The credentials path relative to home, the same file as sandbox::creds_path.
const std::string conf = ".tarn-hosting/tarn-hosting.conf";

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

const std::string bom = "\xef\xbb\xbf";

// The token "user:password" is split at its only colon, and white space is trimmed only at the two
// ends of the line, so space beside the colon stays. For example, "  Bob:s3cret \r\n" is trimmed
// to "Bob:s3cret" and stored as "Bob\ns3cret\n".
TEST(Login, StoresTheTrimmedTokenPrivately) {
    struct test_case {
        const char* name;
        std::string input;
        std::string stored;
    };
    // The 64 KiB case is exactly at the limit: 4 bytes of "Bob:", 65531 of password and the line
    // feed make 65536.
    const std::vector<test_case> cases = {
        {"the prompt's example", "Bob:\n", "Bob\n\n"},
        {"full token", "Bob:s3cret\n", "Bob\ns3cret\n"},
        {"no final line feed", "Bob:s3cret", "Bob\ns3cret\n"},
        {"spaces and CRLF", "  Bob:s3cret \r\n", "Bob\ns3cret\n"},
        {"tabs", "\t Bob:s3cret\t\n", "Bob\ns3cret\n"},
        {"no-break spaces",
         "\xc2\xa0"
         "Bob:\xc2\xa0\n",
         "Bob\n\n"},
        {"other Unicode white space",
         "\xe3\x80\x80\xc2\x85"
         "Bob:x\xe2\x80\xa8\n",
         "Bob\nx\n"},
        {"zero-width space is not white space",
         "\xe2\x80\x8b"
         "Bob:\n",
         "\xe2\x80\x8b"
         "Bob\n\n"},
        {"space before the colon kept", "Bob :x\n", "Bob \nx\n"},
        {"space after the colon kept", "Bob: x\n", "Bob\n x\n"},
        {"inner spaces kept", "Bob:two words\n", "Bob\ntwo words\n"},
        {"only the first line", "Bob:\nAlice:x\n", "Bob\n\n"},
        {"password keeps every character", "Bob:-[x]/\x01\x7f\n", "Bob\n-[x]/\x01\x7f\n"},
        {"non-ASCII", "J\xc3\xb6rg:p\xc3\xa4ss\n", "J\xc3\xb6rg\np\xc3\xa4ss\n"},
        {"long token", repeat('u', 30000) + ":" + repeat('p', 30000) + "\n",
         repeat('u', 30000) + "\n" + repeat('p', 30000) + "\n"},
        {"line of 64 KiB with its line feed", "Bob:" + repeat('p', 65531) + "\n",
         "Bob\n" + repeat('p', 65531) + "\n"},
        // One byte-order mark at the very start of the line is not text.
        {"byte-order mark", bom + "Bob:pw\n", "Bob\npw\n"},
        {"byte-order mark, then white space", bom + "\t Bob:pw\n", "Bob\npw\n"},
        {"two byte-order marks", bom + bom + "Bob:pw\n", bom + "Bob\npw\n"},
        {"byte-order mark after white space", " " + bom + "Bob:pw\n", bom + "Bob\npw\n"},
        {"byte-order mark before the password", "Bob:" + bom + "pw\n", "Bob\n" + bom + "pw\n"},
    };
    // Each case runs in a fresh sandbox. The folder is checked to hold only the credentials file,
    // so no temporary file is left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        const result r = sb.run({"login"}, {.input = c.input});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, login_prompt);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(sb.at_home(conf)), c.stored);
        EXPECT_EQ(mode_of(sb.at_home(conf)), 0600u);
        EXPECT_EQ(mode_of(sb.at_home(".tarn-hosting")), 0700u);
        EXPECT_EQ(list_dir(sb.at_home(".tarn-hosting")),
                  std::vector<std::string>{"tarn-hosting.conf"});
        EXPECT_TRUE(sb.calls().empty());
    }
}

// A rejected token still prints the prompt, ends with exit code 1, and creates nothing, not even
// the .tarn-hosting folder.
TEST(Login, RejectsBadTokensAndWritesNothing) {
    struct test_case {
        const char* name;
        options opts;
        std::string error;
    };
    const std::string invalid = "ERROR: Invalid access token\n";
    const std::string not_utf8 = "ERROR: stream did not contain valid UTF-8\n";
    // The one-byte-over case has "Bob:", 65532 bytes of password and the line feed: 65537 bytes.
    // The /dev/zero case is an input that never ends, yet it must end in the invalid-token error
    // and not in a timeout.
    const std::vector<test_case> cases = {
        {"two colons", {.input = "Bob:pw:x\n"}, invalid},
        {"no colon", {.input = "Bob\n"}, invalid},
        {"empty line", {.input = "\n"}, invalid},
        {"white space only", {.input = " \t\r\n"}, invalid},
        {"end of input", {.input = ""}, invalid},
        {"closed standard input", {.close_stdin = true}, invalid},
        {"user would be an option", {.input = "-oProxyCommand=touch x:\n"}, invalid},
        {"trimmed user would be an option", {.input = "  -x:pw\n"}, invalid},
        {"byte-order mark, then a dash", {.input = bom + "-x:pw\n"}, invalid},
        // scp would take the target for a local path.
        {"user with a slash", {.input = "Bob/x:pw\n"}, invalid},
        {"user leaving the home", {.input = "../x:\n"}, invalid},
        {"empty user", {.input = ":s3cret\n"}, invalid},
        {"colon alone", {.input = ":\n"}, invalid},
        // scp would read a bracketed address and copy into a local file.
        {"user opening a bracket", {.input = "[bob:pw\n"}, invalid},
        {"user with a bracketed host", {.input = "bob@[x:pw\n"}, invalid},
        {"user closing a bracket", {.input = "bob]:pw\n"}, invalid},
        {"user with a control character", {.input = "Bo\x1b[1mb:pw\n"}, invalid},
        {"user with a tab inside", {.input = "Bo\tb:pw\n"}, invalid},
        {"user with DEL", {.input = "Bob\x7f:pw\n"}, invalid},
        {"line longer than 64 KiB", {.input = "Bob:" + repeat('p', 70000) + "\n"}, invalid},
        {"line of 64 KiB and one byte", {.input = "Bob:" + repeat('p', 65536 - 4) + "\n"}, invalid},
        {"endless input", {.input_file = "/dev/zero"}, invalid},
        {"bad byte", {.input = "\xff:\n"}, not_utf8},
        {"bad byte in the password", {.input = "Bob:pa\xffss\n"}, not_utf8},
        {"cut-off sequence", {.input = "Bob:\xc3"}, not_utf8},
        // The home directory is not looked at for a bad token.
        {"bad token without a home",
         {.input = "Bob\n", .env = {{"HOME", "/nonexistent/home"}}},
         invalid},
        {"bad token with HOME unset", {.input = "Bob\n", .env = {{"HOME", std::nullopt}}}, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        const result r = sb.run({"login"}, c.opts);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, login_prompt);
        EXPECT_EQ(r.err, c.error);
        // Not following links, so a dangling link left at the folder's path would also count as
        // there.
        EXPECT_FALSE(exists_no_follow(sb.at_home(".tarn-hosting")));
        EXPECT_TRUE(sb.calls().empty());
    }
}

// SIGXFSZ is ignored with the file size limits, so the write fails with EFBIG instead of killing
// the client. With a limit of 2, only 2 of the 5 bytes of "Bob\n\n" fit, and the empty list
// expected afterwards shows the partial file was removed.
TEST(Login, ReportsFileSystemErrors) {
    struct test_case {
        const char* name;
        void (*setup)(const sandbox&);
        std::optional<rlim_t> file_size_limit;
        std::string error;
        std::vector<std::string> left_in_dir;  // what .tarn-hosting holds afterwards
    };
    const std::vector<test_case> cases = {
        {"file at the directory path",
         [](const sandbox& sb) { sb.write(".tarn-hosting", "x"); },
         std::nullopt,
         "Not a directory (os error 20)",
         {}},
        {"directory at the file path",
         [](const sandbox& sb) { sb.make_dir(conf); },
         std::nullopt,
         "Is a directory (os error 21)",
         {"tarn-hosting.conf"}},
        {"dangling link at the directory path",
         [](const sandbox& sb) { sb.make_link("nowhere", ".tarn-hosting"); },
         std::nullopt,
         "File exists (os error 17)",
         {}},
        {"file size limit", [](const sandbox&) {}, rlim_t{0}, "File too large (os error 27)", {}},
        {"file size limit mid-write",
         [](const sandbox&) {},
         rlim_t{2},
         "File too large (os error 27)",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        c.setup(sb);
        // Every case feeds the same valid token, so each error comes from the file system setup
        // alone.
        options opts{.input = "Bob:\n"};
        if (c.file_size_limit) {
            opts.limits = {{RLIMIT_FSIZE, *c.file_size_limit}};
            opts.ignored_signals = {SIGXFSZ};
        }
        const result r = sb.run({"login"}, opts);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, login_prompt);
        EXPECT_EQ(r.err, "ERROR: " + c.error + "\n");
        EXPECT_EQ(list_dir(sb.at_home(".tarn-hosting")), c.left_in_dir);
    }
}

// The client reports the missing home directory and does not create it.
TEST(Login, MissingHomeDirectoryIsReported) {
    sandbox sb;
    const result r = sb.run({"login"}, {.input = "Bob:\n", .env = {{"HOME", sb.root() + "/gone"}}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, login_prompt);
    EXPECT_EQ(r.err, "ERROR: No such file or directory (os error 2)\n");
    EXPECT_FALSE(exists_no_follow(sb.root() + "/gone"));
}

const std::string old_creds = "Old\nsecret\n";

// A failed login leaves the stored credentials as they were and no
// temporary file beside them.
void expect_creds_kept(const sandbox& sb) {
    // Exactly one entry in the folder: a new file left beside the old one would fail this check.
    EXPECT_EQ(read_file(sb.creds_path()), old_creds);
    EXPECT_EQ(list_dir(sb.at_home(".tarn-hosting")), std::vector<std::string>{"tarn-hosting.conf"});
}

// "Alice\nnew\n" is 10 bytes, so limits of 3 and 4 both cut it short, while the 11-byte old file
// must stay whole. The last case leaves SIGXFSZ at its default action, which would end the client
// by the signal.
TEST(Login, FailureKeepsThePreviousCredentials) {
    struct test_case {
        const char* name;
        options opts;
        std::string error;
    };
    const std::string too_large = "ERROR: File too large (os error 27)\n";
    const std::vector<test_case> cases = {
        {"bad token", {.input = "Alice\n"}, "ERROR: Invalid access token\n"},
        {"not UTF-8", {.input = "Alice:\xff\n"}, "ERROR: stream did not contain valid UTF-8\n"},
        {"file size limit, its signal ignored",
         {.input = "Alice:new\n", .limits = {{RLIMIT_FSIZE, 3}}, .ignored_signals = {SIGXFSZ}},
         too_large},
        // As after `ulimit -f`: the client must not die of the signal.
        {"file size limit, its signal at the default",
         {.input = "Alice:new\n", .limits = {{RLIMIT_FSIZE, 4}}},
         too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        sb.write_creds(old_creds);
        const result r = sb.run({"login"}, c.opts);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.error);
        expect_creds_kept(sb);
    }
}

// Undoes a mount when the test ends.
struct mounted {
    std::string at;
    // MNT_DETACH unmounts lazily, so this works even while something still uses the mount.
    ~mounted() { umount2(at.c_str(), MNT_DETACH); }
};

// unshare acts on the test process itself. The private propagation set next keeps the 64 KiB tmpfs
// out of every other mount namespace.
TEST(Login, FullDiskKeepsThePreviousCredentials) {
    // A small file system of the test's own, in a mount namespace of its own.
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "mounts cannot be made private: " << std::strerror(errno);
    }
    sandbox sb;
    if (mount("tarn-test", sb.home().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
        GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    }
    const mounted guard{sb.home()};
    // The old credentials are written before the disk is filled, so they exist when the client
    // runs.
    sb.write_creds(old_creds);
    {
        // Everything that is left goes to one file.
        const int fd = open(sb.at_home("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        // Writes 4 KiB blocks until a write fails; the check below expects the failure to be
        // ENOSPC.
        while (::write(fd, block.data(), block.size()) > 0) {}
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }
    const result r = sb.run({"login"}, {.input = "Alice:new\n"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ERROR: No space left on device (os error 28)\n");
    expect_creds_kept(sb);
}

TEST(Login, ReadOnlyDirectoryKeepsThePreviousCredentials) {
    sandbox sb;
    sb.write_creds(old_creds);
    // The superuser writes anywhere; run the client as an ordinary user.
    const bool drop = geteuid() == 0;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (drop) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" to run the client as";
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        ASSERT_EQ(chmod(sb.root().c_str(), 0711), 0);
        for (const std::string& path : {sb.home(), sb.at_home(".tarn-hosting"), sb.creds_path()}) {
            ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
        }
    }
    ASSERT_EQ(chmod(sb.at_home(".tarn-hosting").c_str(), 0500), 0);
    const result r = sb.run(
        {"login"}, {.input = "Alice:new\n", .before_exec = [drop, uid, gid] {
                        if (!drop) return;
                        // Groups and group id change while still root, and the user id last,
                        // because setuid gives up the right to make the others. Exit 125 marks a
                        // failed switch.
                        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
                            _exit(125);
                        }
                    }});
    // EACCES from execve means the client binary cannot be reached as that user, which says
    // nothing about the client.
    if (r.exec_error == EACCES) {
        GTEST_SKIP() << "the client's build directory is closed to user " << uid;
    }
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ERROR: Permission denied (os error 13)\n");
    ASSERT_EQ(chmod(sb.at_home(".tarn-hosting").c_str(), 0700), 0);
    expect_creds_kept(sb);
}

// Makes the given system calls fail with `error` in this process and what it
// executes, under a seccomp filter: the client gets it set before it starts.
bool fail_calls(std::initializer_list<long> numbers, int error) {
#if defined(__x86_64__)
    // Filters are written for one architecture's call numbers. Calls made under another
    // architecture take the allow right after the check.
    constexpr std::uint32_t native = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t native = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    // Each listed call jumps to the refusal at the end.
    auto left = static_cast<std::uint8_t>(numbers.size());
    // Jump offsets count from the next instruction. With two numbers, the program is: load the
    // arch (0), compare it (1), allow (2), load the call number (3), fsync jumps 2 (4), fdatasync
    // jumps 1 (5), allow (6), refuse (7). Both 4+1+2 and 5+1+1 land on 7.
    for (const long number : numbers) {
        filter.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), left, 0));
        --left;
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // The errno goes in the data bits of the return value; SECCOMP_RET_DATA masks it to those
    // bits.
    filter.push_back(
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // An unprivileged process may install a filter only after setting no_new_privs. The filter
    // then stays for the process and for everything it executes.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// A failing flush of the new file: the system's fsync (and fdatasync) fail
// with EIO.
bool fail_flushes() { return fail_calls({__NR_fsync, __NR_fdatasync}, EIO); }

TEST(Login, FailedFlushKeepsThePreviousCredentials) {
    // The probe runs in a forked child because a filter cannot be removed once set. fsync on
    // standard output must fail with EIO, which only the filter gives.
    const pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) _exit(fail_flushes() && fsync(STDOUT_FILENO) != 0 && errno == EIO ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no seccomp filter here";

    sandbox sb;
    sb.write_creds(old_creds);
    const result r = sb.run({"login"}, {.input = "Alice:new\n", .before_exec = [] {
                                            if (!fail_flushes()) _exit(125);
                                        }});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, login_prompt);
    // os_error keeps the expected wording right for a client built against either C library.
    EXPECT_EQ(r.err, "ERROR: " + os_error(EIO) + "\n");
    expect_creds_kept(sb);
}

// Links that lead to no file within the system's limit are an error, like
// the system's own: the last link is not replaced by a file.
TEST(Login, LinkLoopChangesNothing) {
    struct test_case {
        const char* name;
        int links;  // in the chain from the credentials path; 0: a link to itself
    };
    // With 41 chain links, the credentials path starts a path of 42 links, more than the 40 Linux
    // follows in one lookup.
    const test_case cases[] = {{"link to itself", 0}, {"chain longer than the limit", 41}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        sb.make_dir(".tarn-hosting");
        std::vector<std::string> links{".tarn-hosting/tarn-hosting.conf"};
        if (c.links == 0) {
            sb.make_link("tarn-hosting.conf", links[0]);
        } else {
            for (int i = 1; i <= c.links; ++i) {
                links.push_back("chain/" + std::to_string(i));
                // Link i is placed at entry i-1 and points to "../chain/i", so each link's target
                // is resolved from its own directory into chain.
                sb.make_link("../" + links.back(), links[links.size() - 2]);
            }
            sb.write("chain/end", "Old\nsecret\n");
            sb.make_link("end", links.back());
        }
        const auto before = list_dir(sb.at_home("chain"));
        const result r = sb.run({"login"}, {.input = "Alice:new\n"});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, login_prompt);
        EXPECT_EQ(r.err, "ERROR: " + os_error(ELOOP) + "\n");
        // Every link is still a link: none of them was replaced by a file.
        for (const auto& link : links) EXPECT_TRUE(is_symlink(sb.at_home(link))) << link;
        EXPECT_EQ(list_dir(sb.at_home(".tarn-hosting")),
                  std::vector<std::string>{"tarn-hosting.conf"});
        EXPECT_EQ(list_dir(sb.at_home("chain")), before);
        if (c.links > 0) {
            EXPECT_EQ(read_file(sb.at_home("chain/end")), "Old\nsecret\n");
        }
    }
}

// The extra words after login are ignored, the three-line file is wholly replaced at mode 0600,
// and the existing folder keeps its 0755.
TEST(Login, ReplacesAnExistingFileAndKeepsTheDirectory) {
    sandbox sb;
    sb.make_dir(".tarn-hosting", 0755);
    sb.write(conf, "Old\nsecret\nthird line\n", 0644);
    const result r = sb.run({"login", "extra", "words"}, {.input = "Bob:new\n"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, login_prompt);
    EXPECT_EQ(read_file(sb.at_home(conf)), "Bob\nnew\n");
    EXPECT_EQ(mode_of(sb.at_home(conf)), 0600u);
    EXPECT_EQ(mode_of(sb.at_home(".tarn-hosting")), 0755u);
    EXPECT_EQ(list_dir(sb.at_home(".tarn-hosting")), std::vector<std::string>{"tarn-hosting.conf"});
}

// The credentials land at the end of the links, and the link itself is compared by readlink before
// and after to show it is unchanged. In the chain case, the file path leads to links/a, then
// links/b, then links/c, then dotfiles/creds.
TEST(Login, FollowsSymbolicLinks) {
    struct test_case {
        const char* name;
        void (*setup)(const sandbox&);
        std::string written;  // relative to home: where the credentials end up
    };
    const std::vector<test_case> cases = {
        {"relative link at the file path",
         [](const sandbox& sb) {
             sb.make_dir(".tarn-hosting");
             sb.write("dotfiles/creds", "Old\n\n");
             sb.make_link("../dotfiles/creds", ".tarn-hosting/tarn-hosting.conf");
         },
         "dotfiles/creds"},
        {"absolute link at the file path",
         [](const sandbox& sb) {
             sb.make_dir(".tarn-hosting");
             sb.write("dotfiles/creds", "Old\n\n");
             sb.make_link(sb.at_home("dotfiles/creds"), ".tarn-hosting/tarn-hosting.conf");
         },
         "dotfiles/creds"},
        // Followed to its end, however many links (within the system's
        // limit) lead there.
        {"chain of links at the file path",
         [](const sandbox& sb) {
             sb.make_dir(".tarn-hosting");
             sb.write("dotfiles/creds", "Old\n\n");
             sb.make_link("../dotfiles/creds", "links/c");
             sb.make_link("c", "links/b");
             sb.make_link("b", "links/a");
             sb.make_link("../links/a", ".tarn-hosting/tarn-hosting.conf");
         },
         "dotfiles/creds"},
        {"link at the directory path",
         [](const sandbox& sb) {
             sb.make_dir("dotfiles/tarn");
             sb.make_link("dotfiles/tarn", ".tarn-hosting");
         },
         "dotfiles/tarn/tarn-hosting.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        c.setup(sb);
        std::vector<char> before(4096);
        // The link to compare is the credentials path when that is a link, otherwise the folder
        // path.
        const std::string link =
            is_symlink(sb.at_home(conf)) ? sb.at_home(conf) : sb.at_home(".tarn-hosting");
        const ssize_t n = readlink(link.c_str(), before.data(), before.size());
        ASSERT_GT(n, 0);
        const result r = sb.run({"login"}, {.input = "Bob:pw\n"});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(sb.at_home(c.written)), "Bob\npw\n");
        EXPECT_EQ(mode_of(sb.at_home(c.written)), 0600u);
        for (const char* chained : {"links/a", "links/b", "links/c"}) {
            if (exists_no_follow(sb.at_home(chained))) {
                EXPECT_TRUE(is_symlink(sb.at_home(chained))) << chained;
            }
        }
        std::vector<char> after(4096);
        ASSERT_TRUE(is_symlink(link));
        EXPECT_EQ(readlink(link.c_str(), after.data(), after.size()), n);
        EXPECT_EQ(std::string(after.data(), static_cast<std::size_t>(n)),
                  std::string(before.data(), static_cast<std::size_t>(n)));
    }
}

// The file is 0600 and a folder the client makes 0700, whatever the
// creation mask; a folder that is there already is left as it is.
TEST(Login, ModesHoldWhateverTheMask) {
    // A mask of 0777 would leave a new file or folder with no permissions at all. The expected
    // 0600 and 0700 show the modes do not depend on the mask.
    struct test_case {
        const char* name;
        mode_t mask;
        bool existing;  // a folder of mode 0755 and a file of mode 0644 are there
    };
    const test_case cases[] = {
        {"first login, mask 0777", 0777, false},
        {"replacing, mask 0777", 0777, true},
        {"first login, mask 0", 0, false},
        {"replacing, mask 0", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        if (c.existing) {
            sb.make_dir(".tarn-hosting", 0755);
            sb.write(conf, "Old\nsecret\n", 0644);
        }
        const mode_t mask = c.mask;
        // Twice: the second login goes through what the first one made.
        for (const char* token : {"Bob:pw\n", "Alice:\n"}) {
            const result r =
                sb.run({"login"}, {.input = token, .before_exec = [mask] { umask(mask); }});
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        // "Alice\n\n" shows the second login replaced what the first one wrote.
        EXPECT_EQ(read_file(sb.at_home(conf)), "Alice\n\n");
        EXPECT_EQ(mode_of(sb.at_home(conf)), 0600u);
        EXPECT_EQ(mode_of(sb.at_home(".tarn-hosting")), c.existing ? 0755u : 0700u);
    }
}

// Root writing into another account's home (an administrator's script)
// leaves the file with its owner and group; any other account owns what it
// writes.
TEST(Login, ReplacementKeepsTheOwnerOnlyWhenRootReplaces) {
    // Root replacing a file keeps its owner and group, including the mixed case of root's user
    // with another group. nobody replacing a file of root's ends up owning it: nobody owns the
    // home and the folder, but not the file.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other accounts";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" to run the client as";
    const uid_t other_uid = 4321;
    const gid_t other_gid = 5432;
    struct test_case {
        const char* name;
        uid_t old_uid;
        gid_t old_gid;
        bool as_nobody;
        uid_t new_uid;
        gid_t new_gid;
    };
    const test_case cases[] = {
        {"root replaces another account's file", other_uid, other_gid, false, other_uid, other_gid},
        {"root replaces a file of another group", 0, other_gid, false, 0, other_gid},
        {"root replaces its own file", 0, 0, false, 0, 0},
        {"an account replaces a file root left", 0, 0, true, nobody->pw_uid, nobody->pw_gid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        sb.write_creds(old_creds);
        ASSERT_EQ(lchown(sb.creds_path().c_str(), c.old_uid, c.old_gid), 0);
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        if (c.as_nobody) {
            ASSERT_EQ(chmod(sb.root().c_str(), 0711), 0);
            ASSERT_EQ(lchown(sb.home().c_str(), uid, gid), 0);
            ASSERT_EQ(lchown(sb.at_home(".tarn-hosting").c_str(), uid, gid), 0);
        }
        const bool drop = c.as_nobody;
        const result r = sb.run({"login"}, {.input = "Bob:new\n", .before_exec = [drop, uid, gid] {
                                                if (!drop) return;
                                                if (setgroups(0, nullptr) != 0 ||
                                                    setgid(gid) != 0 || setuid(uid) != 0) {
                                                    _exit(125);
                                                }
                                            }});
        if (r.exec_error == EACCES)
            GTEST_SKIP() << "the client's build directory is closed to nobody";
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(sb.creds_path()), "Bob\nnew\n");
        struct stat status {};
        ASSERT_EQ(lstat(sb.creds_path().c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.new_uid);
        EXPECT_EQ(status.st_gid, c.new_gid);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
}

// With fchown and fchownat failing with EPERM, the new file cannot take the old owner. The login
// then fails, and the old file stays with owner 4321. Exit 125 means the filter could not be set.
TEST(Login, FailingToKeepTheOwnerKeepsThePreviousCredentials) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other accounts";
    sandbox sb;
    sb.write_creds(old_creds);
    ASSERT_EQ(lchown(sb.creds_path().c_str(), 4321, 5432), 0);
    const result r = sb.run({"login"}, {.input = "Alice:new\n", .before_exec = [] {
                                            if (!fail_calls({__NR_fchown, __NR_fchownat}, EPERM)) {
                                                _exit(125);
                                            }
                                        }});
    if (r.exit_code == 125) GTEST_SKIP() << "no seccomp filter here";
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, login_prompt);
    EXPECT_EQ(r.err, "ERROR: " + os_error(EPERM) + "\n");
    expect_creds_kept(sb);
    struct stat status {};
    ASSERT_EQ(lstat(sb.creds_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
}

// Logins at the same moment: each finds the folder missing, one makes it,
// and the others go on with it. The moment between the check and the
// creation is made certain with a tracer that answers the client's first
// look at the folder with "no such file".
TEST(Login, FolderMadeMeanwhileIsNoError) {
    // Under strace, -f follows children, -o /dev/null discards the trace, -P limits tracing to
    // calls on the folder, and the inject answers the first stat-family call on it with ENOENT.
    // The client then takes the folder as missing and runs into it when making it.
    const std::string tracer = "/usr/bin/strace";
    if (access(tracer.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << tracer;
    struct test_case {
        const char* name;
        void (*setup)(const sandbox&);
        int exit_code;
        std::string err;
    };
    const std::vector<test_case> cases = {
        {"a folder", [](const sandbox& sb) { sb.make_dir(".tarn-hosting", 0755); }, 0, ""},
        {"a file", [](const sandbox& sb) { sb.write(".tarn-hosting", "x"); }, 1,
         "ERROR: File exists (os error 17)\n"},
    };
    // An instrumented client's leak checker cannot work under a tracer; the
    // other tests check for leaks.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // The existing options are kept, with detect_leaks=0 appended. For example, "halt_on_error=1"
    // becomes "halt_on_error=1:detect_leaks=0". The entry overrides the copy the harness takes
    // from the environment.
    const std::string no_leak_check =
        (sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : "") +
        "detect_leaks=0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        c.setup(sb);
        const std::string folder = sb.at_home(".tarn-hosting");
        const result r = sb.run(
            {"login"},
            {.input = "Bob:pw\n",
             .env = {{"ASAN_OPTIONS", no_leak_check}},
             .wrapper = {tracer, "-qq", "-f", "-o", "/dev/null", "-P", folder, "-e",
                         "trace=%stat,%fstat", "-e", "inject=%stat,%fstat:error=ENOENT:when=1"}});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, login_prompt);
        EXPECT_EQ(r.err, c.err);
        if (c.exit_code == 0) {
            EXPECT_EQ(read_file(sb.at_home(conf)), "Bob\npw\n");
            EXPECT_EQ(mode_of(folder), 0755u);  // left as it is
        }
    }
}

// Whether `pid` waits in poll or ppoll.
bool polling(pid_t pid) {
    // The first field of /proc/<pid>/syscall is the number of the call the process is blocked in.
    // A process that is running gives a word there, which strtol reads as 0.
    const auto call = read_file("/proc/" + std::to_string(pid) + "/syscall");
    if (!call) return false;
    const long number = std::strtol(call->c_str(), nullptr, 10);
#if defined(SYS_poll)
    // Some architectures have no poll call, only ppoll, hence the guard.
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

// Programs built around an event loop (Node, Python's asyncio) hand their
// children a non-blocking pipe: the token is waited for.
TEST(Login, NonBlockingStandardInputIsWaitedFor) {
    // Standard input is made non-blocking just before exec, so a read from an empty pipe gives
    // EAGAIN instead of waiting. In the later case, the input stays open and empty until the hook
    // writes the token. In the end-of-input case, it is closed at once.
    struct test_case {
        const char* name;
        std::string input;  // there from the start
        bool later;         // "Bob:pw\n" arrives once the client waits
        std::string err;
    };
    const test_case cases[] = {
        {"token there at once", "Bob:pw\n", false, ""},
        {"token arrives later", "", true, ""},
        {"end of input", "", false, "ERROR: Invalid access token\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox sb;
        options opts{.input = c.input, .hold_stdin_open = c.later, .before_exec = [] {
                         if (fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK) != 0) _exit(125);
                     }};
        if (c.later) {
            // A signal of 0 sends nothing: the hook writes the token into the
            // client's own input once it waits.
            opts.interrupt = group_signal{
                0, [](const std::string& out, pid_t client) {
                    if (out != login_prompt || !polling(client)) {
                        return false;
                    }
                    // Opening the client's descriptor 0 through /proc reaches the same pipe, so
                    // writing there puts the token into its input.
                    const std::string input = "/proc/" + std::to_string(client) + "/fd/0";
                    const int fd = open(input.c_str(), O_WRONLY | O_CLOEXEC);
                    if (fd < 0) return false;
                    const bool written = ::write(fd, "Bob:pw\n", 7) == 7;
                    close(fd);
                    return written;
                }};
        }
        const result r = sb.run({"login"}, opts);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, login_prompt);
        EXPECT_EQ(r.err, c.err);
        if (c.err.empty()) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(read_file(sb.at_home(conf)), "Bob\npw\n");
        } else {
            EXPECT_EQ(r.exit_code, 1);
        }
    }
}

// The spaces around " Alice:pw " are trimmed at login, and the next shell command then runs ssh
// with the stored user, the key and the region host.
TEST(Login, StoredUserIsUsedByTheNextCommand) {
    sandbox sb;
    sb.write_key();
    const result login = sb.run({"login"}, {.input = " Alice:pw \n"});
    ASSERT_FALSE(login.timed_out);
    ASSERT_EQ(login.exit_code, 0) << login.err;
    const result shell = sb.run({"shell", "id"});
    ASSERT_FALSE(shell.timed_out);
    EXPECT_EQ(shell.exit_code, 0) << shell.err;
    const auto calls = sb.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"-q", "-t", "-i", sb.key_path(), "-p", "20022",
                                        std::string("Alice@") + region_host, "id"}));
}

}  // namespace
}  // namespace cli
