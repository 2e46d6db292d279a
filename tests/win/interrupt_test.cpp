// Ctrl+C, sent with GenerateConsoleCtrlEvent to a console that the test,
// the client and the stand-ins share. Wine delivers it to each of them as
// Windows does; what Wine cannot show is a real console window, its close
// button and the key typed there.

#include <gtest/gtest.h>

#include "commands/mount.hpp"
#include "harness.hpp"

namespace wintest {
namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What a process ended by Ctrl+C reports: STATUS_CONTROL_C_EXIT on Windows,
// 0 under Wine.
bool ended_by_interrupt(long status) {
    return static_cast<DWORD>(status) == STATUS_CONTROL_C_EXIT || status == 0;
}

class WinInterrupt : public testing::Test {
protected:
    void SetUp() override { console_for_interrupts(); }
};

// The client waits for the program it started, and ends with its status,
// only once that program has ended.
TEST_F(WinInterrupt, DuringARemoteCommandTheClientWaitsForPlink) {
    const folders fx;
    fx.credentials("Bob\npw\n");
    fx.set("plink.sleep", "30000");
    fx.set("plink.interrupt-exit", "42");
    const auto plink = plink_list("Bob", "pw", {"top"});
    const result r = run(fx, {"shell", "top"},
                         {.interrupt_when = [&](const std::string&, const std::string& log) {
                             return has(log, call_start("plink", plink));
                         }});
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.status, 42) << "plink's status";
    EXPECT_EQ(r.calls_at_exit, call_start("plink", plink) + "| interrupted\n< plink 42\n")
        << "plink had ended when the client did";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// "Press ctrl+c ... to unmount": rclone unmounts, and only then does the
// client end, with rclone's status.
TEST_F(WinInterrupt, EndsTheMountBeforeTheClient) {
    const folders fx;
    fx.credentials("Bob\npw\n");
    fx.set("rclone.obscure.stdout", "obsc");
    fx.set("rclone.mount.sleep", "30000");
    fx.set("rclone.mount.interrupt-exit", "3");
    const auto mount = mount_list(fx, "Bob");
    const result r =
        run(fx, {"mount"}, {.interrupt_when = [&](const std::string&, const std::string& log) {
                return has(log, call_start("rclone", mount));
            }});
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.status, 3) << "rclone mount's status";
    EXPECT_TRUE(r.out.starts_with("obsc\n")) << testing::PrintToString(r.out);
    // On a slow machine the drive may have been opened meanwhile: the
    // explorer stand-in's records may come between rclone's.
    EXPECT_TRUE(r.calls_at_exit.starts_with(call("rclone", commands::mount::obscure_args("pw")) +
                                            call_start("rclone", mount)))
        << r.calls_at_exit;
    EXPECT_TRUE(has(r.calls_at_exit, "| interrupted\n") && has(r.calls_at_exit, "< rclone 3\n"))
        << "rclone had unmounted and ended when the client did: " << r.calls_at_exit;
}

// Waiting for the token, the client is stopped by Ctrl+C as before.
TEST_F(WinInterrupt, AtThePromptEndsTheClient) {
    const folders fx;
    const result r = run(fx, {"login"},
                         {.input_stays_open = true,
                          .interrupt_when = [&](const std::string& out, const std::string&) {
                              return out == prompt;
                          }});
    EXPECT_TRUE(r.interrupted);
    EXPECT_TRUE(ended_by_interrupt(r.status)) << r.status;
    EXPECT_EQ(r.out, prompt) << "it ended while its input was still open";
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(read_file(fx.credentials_file()));
    EXPECT_EQ(calls(fx), "");
}

// The obscured password is only a step towards the mount: Ctrl+C there ends
// the client at once, so that no mount follows, whatever rclone does.
TEST_F(WinInterrupt, DuringTheObscureStepEndsTheClient) {
    const folders fx({"rclone"});
    fx.credentials("Bob\npw\n");
    fx.set("rclone.obscure.sleep", "30000");
    fx.set("rclone.obscure.interrupt-exit", "9");
    const auto obscure = call_start("rclone", commands::mount::obscure_args("pw"));
    const result r =
        run(fx, {"mount"}, {.interrupt_when = [&](const std::string&, const std::string& log) {
                return has(log, obscure);
            }});
    EXPECT_TRUE(r.interrupted);
    EXPECT_TRUE(ended_by_interrupt(r.status)) << r.status;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.calls_at_exit.starts_with(obscure) && !has(r.calls_at_exit, "< rclone"))
        << "ended before rclone: " << r.calls_at_exit;
    // The stand-in finishes on its own; the client, gone, starts no mount.
    for (int waited = 0; waited < 300 && !has(calls(fx), "< rclone"); ++waited) Sleep(100);
    EXPECT_EQ(calls(fx), obscure + "| interrupted\n< rclone 9\n");
}

}  // namespace
}  // namespace wintest
