// The tools' output readers on captured output of the real tools.
#include "diagnostics/probe_readers.h"

#include <gtest/gtest.h>

#include "platform/process/fake/fake_process_runner.h"

namespace pallacor::diagnostics {
namespace {

using platform::process::fake::FakeProcessRunner;

// Wraps text as the output of a tool that ended with exit code 0, for the readers that also look
// at how the process ended.
ProcessResult ok(std::string out) { return FakeProcessRunner::exited(0, std::move(out)); }

TEST(WindowsReaders, Version) {
  EXPECT_EQ(read_windows_version("\r\nMicrosoft Windows [Version 10.0.22631.4317]\r\n"), "10.0.22631.4317");
  // Without the closing bracket the version may be cut short, so nothing is returned.
  EXPECT_EQ(read_windows_version("Microsoft Windows [Version 10.0"), std::nullopt);
  // Brackets around nothing give an empty version, which is not the same as none.
  EXPECT_EQ(read_windows_version("[Version ]"), "");
  EXPECT_EQ(read_windows_version("nothing"), std::nullopt);
}

TEST(WindowsReaders, RegistryValueAndWindows11Rule) {
  // The first ProductName line has no value, so the reader must go on to the next one.
  const std::string reg =
      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\r\n"
      "    ProductName    REG_SZ    \r\n"
      "    ProductName    REG_SZ    Windows 10 Pro\r\n\r\n";
  EXPECT_EQ(read_reg_sz(ok(reg)), "Windows 10 Pro");
  // The same text with exit code 1 is ignored: the exit code decides before the output is read.
  EXPECT_EQ(read_reg_sz(FakeProcessRunner::exited(1, reg)), std::nullopt);
  EXPECT_EQ(read_reg_sz(FakeProcessRunner::hung()), std::nullopt);

  // The registry name still says 10 on Windows 11, so the build number, the third part of the
  // version, decides. Here 22631 changes the name, while 19045 and 20348 below leave it.
  EXPECT_EQ(apply_windows11_rule("Windows 10 Pro", "10.0.22631.4317"), "Windows 11 Pro");
  EXPECT_EQ(apply_windows11_rule("Windows 10 Pro", "10.0.19045.3803"), "Windows 10 Pro");
  EXPECT_EQ(apply_windows11_rule("Windows 10 Pro", "10.0.20348.2113"), "Windows 10 Pro");
  // A name without "Windows 10" in it is left alone however high the build is.
  EXPECT_EQ(apply_windows11_rule("Windows Server 2022 Datacenter", "10.0.26100.1"), "Windows Server 2022 Datacenter");
  // A build that is not a number, like a missing version, leaves the name unchanged.
  EXPECT_EQ(apply_windows11_rule("Windows 10 Pro", "10.0.2x.1"), "Windows 10 Pro");
  EXPECT_EQ(apply_windows11_rule("Windows 10 Pro", std::nullopt), "Windows 10 Pro");
}

TEST(WindowsReaders, ServiceControlManager) {
  const std::string queryex =
      "\r\nSERVICE_NAME: ZELVO-Service \r\n"
      "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
      "        STATE              : 4  RUNNING \r\n"
      "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
      "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
      "        PID                : 1234\r\n"
      "        FLAGS              :\r\n";
  EXPECT_EQ(read_sc_state(queryex), "Running");
  EXPECT_EQ(read_sc_pid(queryex), 1234u);
  // A state outside the known ones is reported as unknown and its raw word is not passed on.
  EXPECT_EQ(read_sc_state("        STATE              : 8  WEIRD"), "Unknown");
  // The first STATE line wins; the later 4 would otherwise have meant running.
  EXPECT_EQ(read_sc_state("        STATE              : 1  STOPPED\r\n        STATE : 4"), "Stopped");
  EXPECT_EQ(read_sc_state("STATE without colon"), "Unknown");
  // 0 is a valid reading, kept apart from the missing value that unreadable digits give.
  EXPECT_EQ(read_sc_pid("        PID                : 0"), 0u);
  EXPECT_EQ(read_sc_pid("        PID                : x1"), std::nullopt);

  // The first path line is blank, so the reader must skip it and take the next.
  const std::string qc =
      "        START_TYPE         : 2   AUTO_START\r\n"
      "        BINARY_PATH_NAME   : \r\n"
      "        BINARY_PATH_NAME   : \"C:\\Program Files\\Zelvo\\svc.exe\" --run\r\n";
  EXPECT_EQ(read_sc_binary_path(qc), "C:\\Program Files\\Zelvo\\svc.exe\" --run");
  EXPECT_EQ(read_sc_binary_path("BINARY_PATH_NAME   : \"C:\\svc.exe\""), "C:\\svc.exe");
  EXPECT_EQ(read_sc_binary_path("BINARY_PATH_NAME no colon"), std::nullopt);
}

TEST(WindowsReaders, AdapterAddressesAndEvents) {
  EXPECT_EQ(read_adapter_status_output(ok("Up\r\n")).status, "Up");
  EXPECT_TRUE(read_adapter_status_output(ok("Up\r\n")).present);
  // White space alone is trimmed to an empty status, while no output at all, as checked below,
  // gives no status.
  const auto blank = read_adapter_status_output(FakeProcessRunner::exited(1, "  \r\n"));
  EXPECT_EQ(blank.status, "");
  EXPECT_FALSE(blank.present);
  EXPECT_EQ(read_adapter_status_output(ok("")).status, std::nullopt);

  EXPECT_EQ(read_address_lines(ok("Ethernet: 192.168.1.20\r\n\r\n  WLAN: 10.0.0.5 \r\n")),
            (std::vector<std::string>{"Ethernet: 192.168.1.20", "WLAN: 10.0.0.5"}));
  // After a failed exit even a well-formed line is dropped.
  EXPECT_TRUE(read_address_lines(FakeProcessRunner::exited(1, "Ethernet: 1.2.3.4")).empty());

  // The caller passes the sentence to use when the query worked but found no events, so that this
  // case is not an error.
  constexpr std::string_view kEmpty = "Keine Events gefunden (Application/ZELVO-Service)";
  // The byte order mark at the start and the line end are both stripped from the event text.
  EXPECT_EQ(read_event_query(ok("\xEF\xBB\xBF"
                                "2025-01-31 08:15:02 [Error] #4711 boom\r\n"),
                             "Get-WinEvent", kEmpty)
                .value(),
            "2025-01-31 08:15:02 [Error] #4711 boom");
  EXPECT_EQ(read_event_query(ok(" \r\n"), "Get-WinEvent", kEmpty).value(), kEmpty);
  // The reason is taken from the error output first, then from standard output, and from the exit
  // code only when both are blank. The next two checks show the first two choices, trimmed.
  EXPECT_EQ(read_event_query(FakeProcessRunner::exited(1, ""), "Get-WinEvent", kEmpty).error(),
            "Get-WinEvent failed: exit code Some(1)");
  EXPECT_EQ(read_event_query(FakeProcessRunner::exited(1, "out", " denied \n"), "Get-WinEvent", kEmpty).error(),
            "Get-WinEvent failed: denied");
  EXPECT_EQ(read_event_query(FakeProcessRunner::exited(2, " out "), "Get-WinEvent", kEmpty).error(),
            "Get-WinEvent failed: out");
  // A tool that hung gets its own wording, and the message starts with the name passed in.
  EXPECT_EQ(read_event_query(FakeProcessRunner::hung(), "journalctl", kEmpty).error(),
            "journalctl timed out: time limit passed");
}

TEST(LinuxReaders, OsReleaseAddressesLinkAndUnit) {
  // Quotes are stripped from the values. NAME must not be taken from the PRETTY_NAME line, which
  // comes first and contains that word.
  const auto os = read_os_release(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n# c\nID=debian\n");
  EXPECT_EQ(os.name, "Debian GNU/Linux");
  EXPECT_EQ(os.version_id, "12");
  EXPECT_EQ(os.pretty_name, "Debian GNU/Linux 12 (bookworm)");

  // One line per address; the doubled backslash is a single one in the real output.
  const std::string addr =
      "1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever preferred_lft forever\n"
      "2: eth0    inet 192.168.1.20/24 brd 192.168.1.255 scope global eth0\\       valid_lft forever\n"
      "3: eth1    inet 169.254.3.4/16 scope link eth1\\       valid_lft forever\n"
      "7: Pallacor    inet 10.8.0.6/24 scope global Pallacor\\       valid_lft forever\n";
  EXPECT_EQ(read_ip_addresses(ok(addr)), (std::vector<std::string>{"eth0: 192.168.1.20", "Pallacor: 10.8.0.6"}));

  // The flags decide, not the "state UNKNOWN" at the end. UP with LOWER_UP means up, UP alone
  // disconnected, and neither down, as the next checks show.
  const auto up = read_ip_link_status(
      ok("7: Pallacor: <POINTOPOINT,MULTICAST,NOARP,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UNKNOWN\n"));
  EXPECT_EQ(up.status, "Up");
  EXPECT_TRUE(up.present);
  EXPECT_EQ(read_ip_link_status(ok("7: Pallacor: <POINTOPOINT,NOARP,UP> mtu 1500\n")).status, "Disconnected");
  EXPECT_EQ(read_ip_link_status(ok("7: Pallacor: <POINTOPOINT,NOARP> mtu 1500\n")).status, "Down");
  // A failed exit means there is no such link, so the adapter counts as absent.
  EXPECT_FALSE(read_ip_link_status(FakeProcessRunner::exited(1, "", "Device \"Pallacor\" does not exist.")).present);

  const auto running = read_systemd_unit(
      ok("LoadState=loaded\nActiveState=active\nMainPID=812\n"
         "ExecStart={ path=/usr/sbin/zelvo-service ; argv[]=/usr/sbin/zelvo-service --run ; ignore_errors=no ; "
         "start_time=[n/a] ; pid=0 ; code=(null) }\n"));
  EXPECT_EQ(running.state, "Running");
  EXPECT_EQ(running.pid, 812u);
  // Taken from the argv[] part up to the next " ;" and not from path=, so the arguments are
  // included.
  EXPECT_EQ(running.binary_path, "/usr/sbin/zelvo-service --run");
  // LoadState goes first: an unknown unit also reads as inactive, but it must come out as not
  // installed and without a process id, although MainPID is 0.
  const auto missing = read_systemd_unit(ok("LoadState=not-found\nActiveState=inactive\nMainPID=0\nExecStart=\n"));
  EXPECT_EQ(missing.state, "NotInstalled");
  EXPECT_EQ(missing.pid, std::nullopt);
  // A failed unit counts as stopped, and because it is installed its process id of 0 is kept.
  const auto stopped = read_systemd_unit(ok("LoadState=loaded\nActiveState=failed\nMainPID=0\n"));
  EXPECT_EQ(stopped.state, "Stopped");
  EXPECT_EQ(stopped.pid, 0u);
  // When the tool itself fails nothing is known about the unit, so the state is unknown and not
  // "NotInstalled".
  EXPECT_EQ(read_systemd_unit(FakeProcessRunner::exited(1, "", "System has not been booted with systemd")).state,
            "Unknown");
}

}  // namespace
}  // namespace pallacor::diagnostics
