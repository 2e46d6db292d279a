#include <gtest/gtest.h>

#include <cstdint>

#include "commands/mount.hpp"
#include "harness.hpp"
#include "win32_util.hpp"

namespace wintest {
namespace {

// The capturing runner: input from NUL (the client's own input stays open
// and would never end), both pipes drained together (a megabyte on standard
// error first), output not UTF-8 refused.
TEST(WinProcess, CaptureReadsNulAndDrainsBothPipes) {
    const folders fx({"rclone"});
    fx.credentials("Bob\npw\n");
    fx.set("rclone.obscure.stdin", "");
    fx.set("rclone.obscure.stderr", std::string(1 << 20, 'e'));
    fx.set("rclone.obscure.stdout", "abc");
    const result r = run(fx, {"mount"}, {.input_stays_open = true});
    EXPECT_EQ(r.out, "abc\n") << "the captured output printed back";
    EXPECT_EQ(calls(fx), call_start("rclone", commands::mount::obscure_args("pw")) +
                             "| stdin 0 bytes\n< rclone 0\n" +
                             call("rclone", mount_list(fx, "Bob")))
        << "obscure read nothing and ended";

    fx.set("rclone.obscure.stdout", "\xff");
    const result bad = run(fx, {"mount"}, {.input_stays_open = true});
    EXPECT_EQ(bad.out, "") << "nothing printed for output that is not UTF-8";
    EXPECT_TRUE(bad.err.starts_with("error: Failed to convert output to string"))
        << testing::PrintToString(bad.err);
    EXPECT_EQ(bad.status, 101);
}

// Programs are found in absolute PATH folders only, never beside the client
// or in the current folder; batch files are refused.
TEST(WinProcess, ProgramsComeFromAbsolutePathFoldersOnly) {
    const folders fx({"scp"});
    fx.credentials("Bob\npw\n");
    const std::wstring downloads = fx.root + L"\\downloads";
    install_programs(downloads, {"plink"});
    const std::wstring copy = downloads + L"\\tarn-hosting.exe";
    ASSERT_TRUE(CopyFileW(client_exe().c_str(), copy.c_str(), FALSE));

    const result beside =
        run(fx, {"shell"}, {.path = fx.bin + L";downloads;.", .cwd = downloads, .exe = copy});
    EXPECT_EQ(beside.out, "");
    EXPECT_TRUE(beside.err.starts_with("error: Error running command: "))
        << "not found, got " << testing::PrintToString(beside.err);
    // The system's message is one line: its line break is not kept.
    EXPECT_EQ(beside.err.find_first_of("\r\n"), beside.err.size() - 1)
        << testing::PrintToString(beside.err);
    EXPECT_TRUE(beside.err.ends_with(" (os error 2)\n")) << testing::PrintToString(beside.err);
    EXPECT_EQ(beside.status, 101);
    EXPECT_FALSE(read_file(downloads + L"\\calls.log"))
        << "the plink beside the client and in the current folder never ran";

    const std::wstring batch = fx.root + L"\\batch";
    make_dir(batch);
    write_file(batch + L"\\plink.cmd", "@echo ran\r\n");
    install_programs(fx.root + L"\\later", {"plink"});
    const result refused = run(fx, {"shell"}, {.path = batch + L";" + fx.root + L"\\later"});
    EXPECT_EQ(refused.out, "") << "the batch file did not run";
    EXPECT_TRUE(refused.err.starts_with("error: Error running command: "))
        << "batch refused, got " << testing::PrintToString(refused.err);
    EXPECT_EQ(refused.status, 101);
    EXPECT_FALSE(read_file(fx.root + L"\\later\\calls.log"))
        << "no later folder is tried after a batch file";

    const result quoted = run(fx, {"shell"}, {.path = L"\"" + fx.root + L"\\later\""});
    EXPECT_EQ(quoted.status, 0) << "a quoted PATH folder is used";
}

// As the command prompt does, ".com" is tried before ".exe" in a folder:
// here the ".exe" beside it cannot run at all.
TEST(WinProcess, ComIsTriedBeforeExe) {
    const folders fx({"scp"});
    fx.credentials("Bob\npw\n");
    const std::wstring both = fx.root + L"\\both";
    install_programs(both, {"plink"});
    ASSERT_TRUE(MoveFileW((both + L"\\plink.exe").c_str(), (both + L"\\plink.com").c_str()));
    write_file(both + L"\\plink.exe", "not a program");
    const result r = run(fx, {"shell"}, {.path = both});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(both + L"\\calls.log").has_value()) << "plink.com ran";
}

// Only the three standard streams reach a program the client starts: any
// other handle the client holds open for inheritance (here an event it
// inherited from the test) stays behind, as a pipe end must, whose reader
// would otherwise wait for that program too.
TEST(WinProcess, AProgramInheritsOnlyItsStreams) {
    const folders fx({"plink"});
    fx.credentials("Bob\npw\n");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const win32::owned_handle event(CreateEventW(&inherit, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.valid());
    fx.set("plink.set-event", std::to_string(reinterpret_cast<std::uintptr_t>(event.get())));

    run(fx, {}, {.exe = fx.bin + L"\\plink.exe"});
    ASSERT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0)
        << "the stand-in, started with every inheritable handle, sets the event";
    ResetEvent(event.get());

    const result r = run(fx, {"shell"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(calls(fx), call_start("plink", {}) + "| event set\n< plink 0\n" +
                             call("plink", plink_list("Bob", "pw", {})))
        << "plink, started by the client, had no such handle";
}

}  // namespace
}  // namespace wintest
