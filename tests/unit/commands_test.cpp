/*
 * Pins the pure helpers behind each client command: the argument lists for ssh, scp, rclone,
 * winget and explorer, the fixed remote commands, and the rclone config text. Each test calls a
 * helper with plain strings and compares the result element by element, so no process is started.
 * Table-driven tests cover two things. One is how an uploaded file name is kept from being read as
 * an option or a remote host. The other is which values rclone reads back unchanged from a config
 * line.
 */
#include <gtest/gtest.h>

#include "commands/deploy.hpp"
#include "commands/download.hpp"
#include "commands/login.hpp"
#include "commands/mount.hpp"
#include "commands/run.hpp"
#include "commands/shell.hpp"
#include "commands/update.hpp"
#include "commands/upload.hpp"
#include "support/region.hpp"

namespace {

using strings = std::vector<std::string>;

// No command gives an empty list, so ssh opens an interactive shell. A command is passed as one
// element with its inner spacing kept, not split into words.
TEST(ShellArgs, NoCommandIsAnInteractiveShell) {
    EXPECT_EQ(commands::shell::remote_args(std::nullopt), strings{});
    EXPECT_EQ(commands::shell::remote_args("echo  a b"), strings{"echo  a b"});
}

TEST(RunArgs, FourElementsWithTheFullContainerName) {
    EXPECT_EQ(commands::run::remote_args("web", "ls -la"),
              (strings{"docker exec", "-it", "th-web-1", "ls -la"}));
    // The container name is th-<name>-1, so "web" becomes "th-web-1". The prefix is added even
    // when the name already carries it, and an empty name still gives "th--1".
    EXPECT_EQ(commands::run::container_name("th-web"), "th-th-web-1");
    EXPECT_EQ(commands::run::container_name(""), "th--1");
    // An empty command still fills the fourth element rather than being dropped.
    EXPECT_EQ(commands::run::remote_args("Web", "")[3], "");
}

TEST(FixedRemoteCommands, DeployAndUpdate) {
    // Both are compared as exact strings, so any change to the remote script path or to the update
    // chain fails here.
    EXPECT_EQ(commands::deploy::deploy_script, "/tarn-hosting/tarn-hosting-v2/script/deploy");
    EXPECT_EQ(commands::update::update_command,
              "sudo apt-get update && sudo apt-get upgrade -y && sudo apt-get autoremove -y && "
              "sudo do-release-upgrade");
}

// A name starting with "-" would be read by scp as an option, and a colon before any slash would
// be read as host:path, so both get "./" in front. A colon after a slash, or an absolute path, is
// left alone. Only on Windows does a drive letter and colon count as local, so "C:" stays while
// "1:x" and "host:file" are still prefixed.
TEST(UploadLocalPath, NamesThatScpWouldMisreadGetADotSlash) {
    const struct {
        const char* file;
        bool windows;
        const char* expected;
    } cases[] = {
        {"a.txt", false, "a.txt"},
        {"docs/a.txt", false, "docs/a.txt"},
        {"my file.txt", false, "my file.txt"},
        {"-oProxyCommand=x", false, "./-oProxyCommand=x"},
        {"-", false, "./-"},
        {"host:file", false, "./host:file"},
        {"a:b/c", false, "./a:b/c"},
        {"a/b:c", false, "a/b:c"},
        {"/abs/x:y", false, "/abs/x:y"},
        {"C:\\Users\\bob\\a.txt", false, "./C:\\Users\\bob\\a.txt"},
        {"C:\\Users\\bob\\a.txt", true, "C:\\Users\\bob\\a.txt"},
        {"c:a.txt", true, "c:a.txt"},
        {"C:", true, "C:"},  // the current folder of drive C
        {"C:", false, "./C:"},
        {"host:file", true, "./host:file"},
        {"-x", true, "./-x"},
        {"1:x", true, "./1:x"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        // The streamed name and flag identify which row failed.
        EXPECT_EQ(commands::upload::local_path(c.file, c.windows), c.expected)
            << c.file << " windows=" << c.windows;
    }
}

TEST(ScpArgs, UploadAndDownloadLists) {
    // Both lists start with -i key and -P 20022. Upload sends to "user@host:", the remote home,
    // and download copies "user@host:path" into the given local directory. Spaces stay inside
    // single elements.
    EXPECT_EQ(
        commands::upload::scp_args("stand-in.example", "/h/.ssh/k", "Bob", "docs/a b.txt", false),
        (strings{"-i", "/h/.ssh/k", "-P", "20022", "docs/a b.txt", "Bob@stand-in.example:"}));
    EXPECT_EQ(
        commands::download::scp_args("stand-in.example", "/h/.ssh/k", "Bob", "logs/app log", "/h"),
        (strings{"-i", "/h/.ssh/k", "-P", "20022", "Bob@stand-in.example:logs/app log", "/h"}));
}

TEST(WingetInstalls, FourPackagesInOrder) {
    const strings prefix{"install", "--accept-package-agreements", "--accept-source-agreements",
                         "-h"};
    // Builds each expected list by appending the package-specific elements to the shared
    // silent-install prefix.
    auto with = [&](strings rest) {
        strings list = prefix;
        list.insert(list.end(), rest.begin(), rest.end());
        return list;
    };
    // rclone is installed by name and the other three by exact id, in this order.
    EXPECT_EQ(commands::login::winget_installs(),
              (std::vector<strings>{with({"rclone"}), with({"-e", "--id", "WinFsp.WinFsp"}),
                                    with({"-e", "--id", "SSHFS-Win.SSHFS-Win"}),
                                    with({"-e", "--id", "PuTTY.PuTTY"})}));
}

TEST(MountArgs, ObscureMountAndExplorerLists) {
    // "--" ends rclone's options: a password may begin with "-".
    EXPECT_EQ(commands::mount::obscure_args("p w"), (strings{"obscure", "--", "p w"}));
    EXPECT_EQ(commands::mount::obscure_args("-V"), (strings{"obscure", "--", "-V"}));
    // The mount reads the given config file and attaches the remote's /home/<user>/volumes folder
    // as drive L:, which explorer is then opened on.
    EXPECT_EQ(
        commands::mount::mount_args(R"(C:\Users\b s\.tarn-hosting\rclone.conf)", "Bob Smith"),
        (strings{"mount", "--allow-non-empty", "--vfs-cache-mode", "full", "--volname",
                 "tarn-hosting-volumes", "--config", R"(C:\Users\b s\.tarn-hosting\rclone.conf)",
                 "tarn-hosting:/home/Bob Smith/volumes", "L:"}));
    EXPECT_EQ(commands::mount::explorer_args(), strings{"L:"});
}

TEST(MountConfig, OneRemoteWithTheAccount) {
    // One sftp section named tarn-hosting, one key per line, and every line including the last
    // ends in a line feed.
    EXPECT_EQ(commands::mount::rclone_config("stand-in.example", "20022", "Bob Smith", "a0f2-_Z"),
              "[tarn-hosting]\n"
              "type = sftp\n"
              "host = stand-in.example\n"
              "port = 20022\n"
              "user = Bob Smith\n"
              "pass = a0f2-_Z\n");
    // An rclone obscure that printed nothing leaves the password empty, as
    // the mount list once had it.
    EXPECT_EQ(commands::mount::rclone_config("h", "1", "b", ""),
              "[tarn-hosting]\ntype = sftp\nhost = h\nport = 1\nuser = b\npass = \n");
    // obscured_text removes exactly one trailing line end, either LF or CRLF, so a second line
    // feed survives.
    EXPECT_EQ(commands::mount::obscured_text("a0f2\n"), "a0f2");
    EXPECT_EQ(commands::mount::obscured_text("a0f2\r\n"), "a0f2");
    EXPECT_EQ(commands::mount::obscured_text("a0f2"), "a0f2");
    EXPECT_EQ(commands::mount::obscured_text("a0f2\n\n"), "a0f2\n") << "one line end only";
}

// What rclone 1.60 reads back unchanged from "key = value", as measured with
// `rclone config dump` (the end-to-end group checks the edges again with the
// real rclone).
TEST(MountConfig, ValuesThatRcloneReadsAsTheyStand) {
    const struct {
        std::string value;
        bool fits;
    } cases[] = {
        {"Bob", true},
        {"", true},
        {"b o b", true},
        {"#b;o=b", true},  // comments begin only a line
        {"'b'", true},     // single quotes are not quotes to rclone
        {R"("b")", true},
        {R"(""b)", true},
        {R"(b""")", true},
        {"b`", true},
        {"[b]", true},
        {"b%o", true},
        {"gr\xc3\xbc\xc3\x9f", true},
        {"b\xef\xbb\xbf", true},  // a byte-order mark is not white space
        {" b", false},
        {"b ", false},
        {"\tb", false},
        {"b\xc2\xa0", false},      // no-break space
        {"b\xe3\x80\x80", false},  // ideographic space
        {"b\no", false},
        {std::string("b\0o", 3), false},
        {"`b`", false},  // quoted: the quotes go
        {"`b", false},   // unclosed: the file does not load
        {R"("""b""")", false},
        {"a%(b", true},
        {"a%()s", true},
        {"a%(b)", true},
        {"a%(type)s", false},  // another key's value
        {"a%((b)s", false},
        {"a%(b)sc%(", false},
        {"\xff", false},
    };
    for (const auto& c : cases) {
        // PrintToString shows the value escaped, so rows holding control or non-UTF-8 bytes can be
        // told apart.
        EXPECT_EQ(commands::mount::fits_rclone_config(c.value), c.fits)
            << testing::PrintToString(c.value);
    }
    // rclone_config gives no config when any value fails fits_rclone_config. The cases are a
    // backquoted username, a password with a trailing space, a host with a trailing space, and a
    // port naming another key.
    EXPECT_EQ(commands::mount::rclone_config("h", "1", "`b`", "x"), std::nullopt);
    EXPECT_EQ(commands::mount::rclone_config("h", "1", "b", "x y "), std::nullopt);
    EXPECT_EQ(commands::mount::rclone_config("h ", "1", "b", "x"), std::nullopt);
    EXPECT_EQ(commands::mount::rclone_config("h", "1%(user)s", "b", "x"), std::nullopt);
}

}  // namespace
