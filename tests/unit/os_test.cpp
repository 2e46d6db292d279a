/*
 * Tests the os layer on a Linux build: path joining, home directory lookup, private directory and
 * file creation, bounded reading of a file's head, existence checks and terminal detection.
 * Filesystem tests work inside a temp_dir and check results with the support helpers mode_of,
 * read_file and list_dir. Tests that change process state, namely HOME, the umask or standard
 * input, put it back before they end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "os.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using support::list_dir;
using support::mode_of;
using support::read_file;
using support::temp_dir;

TEST(Platform, LinuxBuildIsNotWindows) {
    // is_windows is usable in a constant expression, so this check happens at compile time.
    static_assert(!os::is_windows());
    EXPECT_EQ(os::target_os, "linux");
}

TEST(JoinPath, OneSeparatorBetween) {
    EXPECT_EQ(os::join_path("/home/bob", ".ssh/k"), "/home/bob/.ssh/k");
    // A trailing separator on the first part is not doubled, and the root stays a single "/".
    EXPECT_EQ(os::join_path("/home/bob/", ".ssh/k"), "/home/bob/.ssh/k");
    EXPECT_EQ(os::join_path("/", "x"), "/x");
}

TEST(HomeDir, UsesHomeWhenSetAndNotEmpty) {
    const char* saved = std::getenv("HOME");
    const std::string kept = saved ? saved : "";
    setenv("HOME", "/some/where", 1);
    EXPECT_EQ(os::home_dir(), "/some/where");
    // HOME is set to empty rather than unset, to check that an empty value is not taken as the
    // home.
    setenv("HOME", "", 1);
    const auto fallback = os::home_dir();  // the user database's entry
    EXPECT_TRUE(fallback.has_value());
    EXPECT_NE(fallback, "");
    // HOME is restored, or removed if it was absent, so later tests see the original environment.
    if (saved)
        setenv("HOME", kept.c_str(), 1);
    else
        unsetenv("HOME");
}

// Under umask 0 and umask 0777 alike the directory ends up 0700, so the mode does not depend on
// the mask. Failures come back as an errno value, not as an exception.
TEST(CreateDirectory, IsPrivateWhateverTheMaskAndReportsTheSystemError) {
    temp_dir dir;
    for (const mode_t mask : {mode_t{0}, mode_t{0777}}) {
        const std::string path = dir / ("d" + std::to_string(mask));
        // umask returns the previous mask, which is kept so it can be restored right after the
        // call.
        const mode_t old_mask = umask(mask);
        EXPECT_EQ(os::create_directory(path), 0);
        umask(old_mask);
        EXPECT_EQ(mode_of(path), 0700u) << mask;
    }
    EXPECT_EQ(os::create_directory(dir / "missing/d"), ENOENT);
}

// A folder that another login made a moment ago is no error, and is left as
// it is; anything else at the path is.
TEST(CreateDirectory, AFolderAlreadyThereIsTakenAsItIs) {
    temp_dir dir;
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", fs::perms(0755));
    EXPECT_EQ(os::create_directory(dir / "shared"), 0);
    EXPECT_EQ(mode_of(dir / "shared"), 0755u);
    // A link to a folder counts as that folder. A plain file or a dangling link at the path gives
    // EEXIST.
    fs::create_directory_symlink("shared", dir / "to-folder");
    EXPECT_EQ(os::create_directory(dir / "to-folder"), 0);
    std::ofstream(dir / "plain") << "p";
    EXPECT_EQ(os::create_directory(dir / "plain"), EEXIST);
    fs::create_symlink("nowhere", dir / "dangling");
    EXPECT_EQ(os::create_directory(dir / "dangling"), EEXIST);
}

// Files end up 0600 whatever the mask, checked with the masks in the opposite order from the
// directory test.
TEST(ReplaceFile, IsPrivateWhateverTheMask) {
    temp_dir dir;
    const std::string file = dir / "tarn-hosting.conf";
    for (const mode_t mask : {mode_t{0777}, mode_t{0}}) {
        const mode_t old_mask = umask(mask);
        EXPECT_EQ(os::replace_file(file, "x\n"), 0);
        umask(old_mask);
        EXPECT_EQ(mode_of(file), 0600u) << mask;
    }
}

TEST(ReplaceFile, WritesAPrivateFileAtomically) {
    temp_dir dir;
    const std::string file = dir / "tarn-hosting.conf";
    // ASSERT stops the test if the first write fails, since later checks depend on it.
    ASSERT_EQ(os::replace_file(file, "one\n"), 0);
    EXPECT_EQ(read_file(file), "one\n");
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_EQ(os::replace_file(file, "two\nlines\n"), 0);
    EXPECT_EQ(read_file(file), "two\nlines\n");
    EXPECT_EQ(list_dir(dir.path()).size(), 1u);  // no temporary file left
}

// Writing through a link replaces the target's content and leaves the link a link. The target's
// folder holds only the target afterwards.
TEST(ReplaceFile, FollowsASymbolicLinkAndKeepsIt) {
    temp_dir dir;
    fs::create_directory(dir / "real");
    std::ofstream(dir / "real/target") << "old";
    fs::create_symlink("real/target", dir / "link");
    ASSERT_EQ(os::replace_file(dir / "link", "new"), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "real/target"), "new");
    EXPECT_EQ(list_dir(dir / "real").size(), 1u);
}

// Each failure returns its errno and leaves the directory and any existing file untouched.
TEST(ReplaceFile, FailuresLeaveEverythingAsItWas) {
    temp_dir dir;
    fs::create_directory(dir / "a-directory");
    EXPECT_EQ(os::replace_file(dir / "a-directory", "x"), EISDIR);
    EXPECT_EQ(list_dir(dir.path()).size(), 1u);
    EXPECT_EQ(os::replace_file(dir / "missing/file", "x"), ENOENT);
    std::ofstream(dir / "plain") << "p";
    EXPECT_EQ(os::replace_file(dir / "plain/file", "x"), ENOTDIR);
    EXPECT_EQ(read_file(dir / "plain"), "p");
}

TEST(ReadFileHead, StopsAfterTheRequestedLineFeeds) {
    temp_dir dir;
    std::ofstream(dir / "f") << "a\nb\nc\nd";
    // Arguments are the path, the number of line feeds to stop after, and a byte limit. A file
    // with fewer line feeds comes back whole, and a missing file gives no value.
    const auto head = os::read_file_head(dir / "f", 2, 100);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->bytes, "a\nb\n");
    EXPECT_FALSE(head->cut_short);

    std::ofstream(dir / "short") << "only";
    EXPECT_EQ(os::read_file_head(dir / "short", 2, 100)->bytes, "only");
    EXPECT_FALSE(os::read_file_head(dir / "absent", 2, 100).has_value());
}

// cut_short is set only when the byte limit ends the read before the file or the requested line
// feeds do. So 16384 of 20000 x's is cut, while a limit of 20003, the file's full size, is not.
TEST(ReadFileHead, ReadsRegularFilesOnlyAndNoMoreThanTheLimit) {
    temp_dir dir;
    std::ofstream(dir / "long") << std::string(20000, 'x') << "\nb\n";
    const auto cut = os::read_file_head(dir / "long", 2, 16384);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->bytes, std::string(16384, 'x'));
    EXPECT_TRUE(cut->cut_short);
    const auto exact = os::read_file_head(dir / "long", 2, 20003);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->bytes.size(), 20003u);
    EXPECT_FALSE(exact->cut_short);
    // The file ends at the bound, its last line without a line feed.
    std::ofstream(dir / "unended") << "a\n" << std::string(98, 'b');
    // The file is 2 + 98 = 100 bytes. A limit of 100 reaches the end of the file, so it is not
    // cut, and a limit of 99 leaves a byte unread, so it is cut.
    const auto unended = os::read_file_head(dir / "unended", 2, 100);
    ASSERT_TRUE(unended.has_value());
    EXPECT_EQ(unended->bytes.size(), 100u);
    EXPECT_FALSE(unended->cut_short);
    EXPECT_TRUE(os::read_file_head(dir / "unended", 2, 99)->cut_short);

    fs::create_directory(dir / "d");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    // A directory, a FIFO and a link to a device are all refused: opening a FIFO with no writer
    // blocks, and /dev/zero never ends.
    for (const char* name : {"d", "fifo", "zero"}) {
        EXPECT_FALSE(os::read_file_head(dir / name, 2, 100).has_value()) << name;
    }
}

TEST(PathExists, FollowsLinks) {
    temp_dir dir;
    EXPECT_TRUE(os::path_exists(dir.path().string()));
    EXPECT_FALSE(os::path_exists(dir / "nothing"));
    fs::create_symlink(dir / "nothing", dir / "dangling");
    // A dangling link counts as absent, so existence is judged by the link's target.
    EXPECT_FALSE(os::path_exists(dir / "dangling"));
}

// Standard input replaced by `fd` for the length of one check.
bool stdin_is_terminal_with(int fd) {
    // The real standard input is duplicated first so dup2 can put it back after the check.
    const int saved = dup(STDIN_FILENO);
    dup2(fd, STDIN_FILENO);
    const bool terminal = os::stdin_is_terminal();
    dup2(saved, STDIN_FILENO);
    close(saved);
    return terminal;
}

// The secondary end of a pseudo-terminal counts as a terminal, and a pipe and /dev/null do not.
// The test is skipped where no pseudo-terminal can be opened.
TEST(StdinIsTerminal, OnlyATerminalCounts) {
    const int pty = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty < 0) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(grantpt(pty), 0);
    ASSERT_EQ(unlockpt(pty), 0);
    // O_NOCTTY keeps the opened terminal from becoming this process's controlling terminal.
    const int terminal = open(ptsname(pty), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    EXPECT_TRUE(stdin_is_terminal_with(terminal));
    close(terminal);
    close(pty);

    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_FALSE(stdin_is_terminal_with(pipe_ends[0]));
    close(pipe_ends[0]);
    close(pipe_ends[1]);

    const int null = open("/dev/null", O_RDONLY);
    EXPECT_FALSE(stdin_is_terminal_with(null));
    close(null);
}

}  // namespace
