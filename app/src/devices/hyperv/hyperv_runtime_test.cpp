/*
 * Tests the parts of the Hyper-V support that need no Hyper-V: deriving reasons from hand-made
 * facts, the runtime's refusals, reading script output and parsing ids. The probe tests start from
 * facts that give no reasons and spoil chosen fields, so each expected sentence can be traced to
 * one change. The runtime test expects a computer on which the probe finds nothing.
 */
#include "devices/hyperv/hyperv_runtime.h"

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "devices/hyperv/capability_probe.h"
#include "devices/hyperv/powershell_runner.h"

namespace elvast::devices {
namespace {

// The baseline must produce no reasons, or the exact lists below would gain extra entries. Build
// and processor count stay unset because no reason depends on them.
HostFacts capable() {
  HostFacts facts;
  facts.edition = "Microsoft Windows 11 Pro";
  facts.hypervisor_present = facts.firmware_virtualization = facts.slat = facts.vm_monitor = true;
  facts.features = {{"Microsoft-Hyper-V", 1}, {"Microsoft-Hyper-V-Management-PowerShell", 1}};
  facts.vmms = "Running";
  facts.administrator = facts.module = facts.channel_registered = true;
  facts.memory_bytes = 16LL << 30;
  facts.free_bytes = 100LL << 30;
  return facts;
}

TEST(HypervProbe, DerivesReasonsInOrderFromTheFacts) {
  EXPECT_TRUE(hyperv_availability(capable(), true).available);
  EXPECT_TRUE(hyperv_availability(capable(), true).reasons.empty());

  // Spoils several facts at once to fix the order of the reasons. The edition contains both "home"
  // and "pro", memory is one byte short of 4 GiB and so prints as 4.0, and a free space of 0 must
  // count as a reading, not as unknown.
  HostFacts home = capable();
  home.edition = "Microsoft Windows 11 Home (pro tips)";
  home.slat = true;
  home.vm_monitor = false;
  home.administrator = false;
  home.memory_bytes = 4294967295LL;
  home.free_bytes = 0;
  const auto record = hyperv_availability(home, false);
  EXPECT_FALSE(record.available);
  EXPECT_EQ(record.reasons, (std::vector<std::string>{
                                "Hyper-V needs Windows 10 or 11 Pro, Enterprise or Education; this computer runs "
                                "Microsoft Windows 11 Home (pro tips).",
                                "This processor lacks second-level address translation or VM Monitor Mode, which "
                                "Hyper-V requires.",
                                "Your Windows account is not in the Hyper-V Administrators group, so Elvast cannot "
                                "create or control machines.",
                                "The Elvast sandbox image for Windows (hyperv-0.1.0) is not prepared on this computer.",
                                "This computer has 4.0 GB of memory; a sandbox takes 2 GB and Windows needs about 2 GB "
                                "beside it.",
                                "This computer has 0.0 GB free; a sandbox disk may grow to 8 GB and needs room beside it.",
                            }));
  // The hypervisor feature alone is enough to count Hyper-V as on, since the state 2 does not. The
  // tools are still reported missing although the module flag is true, because their feature is
  // not listed.
  HostFacts off = capable();
  off.features = {{"Microsoft-Hyper-V", 2}, {"Microsoft-Hyper-V-Hypervisor", 1}};
  off.vmms = std::nullopt;
  EXPECT_EQ(hyperv_availability(off, true).reasons,
            (std::vector<std::string>{"The Hyper-V management tools for PowerShell are not installed.",
                                      "The Hyper-V Virtual Machine Management service is not running."}));
}

TEST(HypervProbe, WithoutPowerShellTheRuntimeSaysWhyItIsUnavailable) {
  TempFolder data;
  auto runtime = new_hyperv_backend_settings(data.path() / "sandboxes", data.path() / "sandboxes/images", data.path());
  const auto record = runtime->availability();
  EXPECT_FALSE(record.available);
  EXPECT_EQ(record.provider, "hyperv");
  ASSERT_FALSE(record.reasons.empty());
  EXPECT_EQ(record.reasons[0],
            "Hyper-V needs Windows 10 or 11 Pro, Enterprise or Education; this computer runs an edition that could not "
            "be read.");
  EXPECT_EQ(runtime->disk_file_name(), "disk.vhdx");
  // The id has three digits where eight are needed. The network is "none" so that the call gets
  // past the networking refusal and reaches the id check.
  const SandboxMachine machine{"abc", "elvast-sandbox-abc", data.path() / "sandboxes/abc/disk.vhdx", "none"};
  EXPECT_EQ(runtime->start_machine(machine).error(), api_error(400, "That sandbox id is not valid."));
  // Refused for its name as well: the source has to be called disk.vhd.
  EXPECT_EQ(runtime->prepare_image(data.path() / "disk.vhdx").error().status, 400);
}

// The last line that looks like JSON decides: when it does not parse, the earlier valid line is
// not used instead. A final argument of 1 makes even valid JSON a failure, and CLIXML error output
// is not quoted in the message.
TEST(PowerShellRunner, ReadsTheLastJsonLineAndExplainsFailures) {
  EXPECT_EQ(*read_script_answer("noise\n{\"a\":1}\r\nmore\n{\"b\":2}\n", "", 0), (Json{{"b", 2}}));
  EXPECT_EQ(read_script_answer("{\"a\":1}\n{ not json\n", "boom\n", 0).error().message,
            "The sandbox operation failed: boom");
  EXPECT_EQ(read_script_answer("{\"a\":1}", "#< CLIXML\n<Objs>\n", 1).error().message,
            "The sandbox operation failed: it gave no answer");
  // PowerShell takes encoded commands as Base64 of UTF-16LE, so "A" is the bytes 41 00.
  EXPECT_EQ(encode_powershell_command("A"), "QQA=");
}

// Braces and upper case must not change the bytes. The two refused texts lack a whole group and a
// single digit of the first group.
TEST(HypervGuid, ReadsTheTextFormsOfOneId) {
  const auto plain = parse_hyperv_guid("00004152-facb-11e6-bd58-64006a7986d3");
  ASSERT_TRUE(plain);
  EXPECT_EQ(parse_hyperv_guid("{00004152-FACB-11E6-BD58-64006A7986D3}"), plain);
  EXPECT_FALSE(parse_hyperv_guid("00004152-facb-11e6-64006a7986d3"));
  EXPECT_FALSE(parse_hyperv_guid("0004152-facb-11e6-bd58-64006a7986d3"));
}

}  // namespace
}  // namespace elvast::devices
