/*
 * Checks how host facts become an availability record, and that the facts can be read at all. Most
 * tests build a LinuxHostFacts by hand and pass it to bubblewrap_availability, so their results do
 * not depend on the computer that runs them. The table test starts each case from the same capable
 * host, changes a few facts and compares the whole ordered lists of reasons and setup steps. One
 * test calls read_linux_host_facts for real and therefore expects only what should hold on any
 * Linux host. The last gathers the texts of a host with many faults and searches them for words of
 * another system.
 */
#include "devices/bubblewrap/host_probe.h"

#include <functional>

#include <gtest/gtest.h>

namespace elvast::devices {
namespace {

// A baseline that must yield no reasons, since each table case expects only the reasons its own
// change causes. AppArmor's switch, the identity failure and the trial failure stay unset, and
// root stays false so that the namespace switches count.
LinuxHostFacts capable() {
  LinuxHostFacts facts;
  facts.bubblewrap = "/usr/bin/bwrap";
  facts.bubblewrap_version = "0.8.0";
  facts.unprivileged_userns_clone = 1;
  facts.max_user_namespaces = 15000;
  facts.edition = "Debian GNU/Linux 12 (bookworm)";
  facts.kernel = "6.1.0-18-amd64";
  facts.memory_bytes = 16ull << 30;
  facts.processors = 8;
  facts.free_bytes = 100ull << 30;
  return facts;
}

TEST(BubblewrapProbe, ACapableComputerWithItsImageIsAvailable) {
  const auto record = bubblewrap_availability(capable(), true);
  EXPECT_TRUE(record.available);
  EXPECT_TRUE(record.reasons.empty());
  EXPECT_TRUE(record.setup.empty());
  EXPECT_EQ(record.provider, "bubblewrap");
  EXPECT_NE(record.isolation.find("shares this computer's kernel"), std::string::npos);
  EXPECT_FALSE(record.network_available);
  EXPECT_EQ(record.platform["bubblewrapVersion"], "0.8.0");
}

TEST(BubblewrapProbe, ReasonsAndSetupStepsComeInTheirOrder) {
  struct Case {
    std::string name;
    // Applied to a fresh copy of the capable host, so no case sees the changes of another.
    std::function<void(LinuxHostFacts&)> change;
    bool image_ready;
    std::vector<std::string> reasons;
    std::vector<std::string> setup;
  };
  const std::string no_bwrap = "Bubblewrap (bwrap), which makes the sandboxes, is not installed on this computer.";
  const std::string install = "Install the bubblewrap package (for example: sudo apt install bubblewrap).";
  const std::string no_image = "The Elvast sandbox image (bubblewrap-0.1.0) is not prepared on this computer.";
  const std::string prepare =
      "Prepare the sandbox image under Sandbox image. It is made from this computer's own system folders and the guest "
      "agent; nothing is downloaded. Until then no sandbox can be created.";
  const std::string clone_off =
      "This computer does not let ordinary accounts create user namespaces (kernel.unprivileged_userns_clone is 0).";
  const std::string apparmor =
      "AppArmor keeps programs without a profile from creating user namespaces "
      "(kernel.apparmor_restrict_unprivileged_userns is 1), so bubblewrap cannot make a sandbox.";
  const std::string allow_clone =
      "An administrator allows them: sudo sysctl kernel.unprivileged_userns_clone=1, kept in /etc/sysctl.d.";
  const std::string apparmor_profile =
      "An administrator adds an AppArmor profile that lets /usr/bin/bwrap use user namespaces, or sets "
      "kernel.apparmor_restrict_unprivileged_userns to 0.";
  const std::vector<Case> cases = {
      {"nothing installed, nothing prepared",
       [](LinuxHostFacts& f) {
         f.bubblewrap.reset();
         f.bubblewrap_version.clear();
       },
       false, {no_bwrap, no_image}, {install, prepare}},
      {"namespaces refused twice, the trial is not blamed",
       [](LinuxHostFacts& f) {
         // Both switches are reported, each with its own step, while the trial failure set below
         // adds no reason: the switches already explain it.
         f.unprivileged_userns_clone = 0;
         f.apparmor_restriction = 1;
         f.trial_failure = "No permissions to creating new namespace";
       },
       true, {clone_off, apparmor}, {allow_clone, apparmor_profile}},
      {"root is not bound by the switches",
       [](LinuxHostFacts& f) {
         f.root = true;
         f.unprivileged_userns_clone = 0;
         // Zero here would refuse an ordinary account; with root set, neither switch gives a
         // reason.
         f.max_user_namespaces = 0;
       },
       true, {}, {}},
      {"as root with no unprivileged id for its sandboxes, they are refused",
       [](LinuxHostFacts& f) {
         f.root = true;
         f.identity_failure = "Elvast runs as this computer's root account, and sandboxes are refused.";
         f.trial_failure.reset();
       },
       true, {"Elvast runs as this computer's root account, and sandboxes are refused."}, {}},
      {"a failed trial is the reason when nothing else explains it",
       [](LinuxHostFacts& f) { f.trial_failure = "setting up uid map: Permission denied"; }, true,
       {"Bubblewrap could not start a trial sandbox (setting up uid map: Permission denied)."}, {}},
      {"small memory and little room",
       [](LinuxHostFacts& f) {
         // One byte under 4 GiB: it is short enough to be reported, yet rounds to 4.0 in the
         // expected text.
         f.memory_bytes = (4ull << 30) - 1;
         // A known zero, which is reported; an unset value, as in the next case, is not.
         f.free_bytes = 0;
       },
       true,
       {"This computer has 4.0 GB of memory; a sandbox may take 2 GB and this computer needs about 2 GB beside it.",
        "This computer has 0.0 GB free; a sandbox's private layer may grow to 8 GB and needs room beside it."},
       {}},
      {"limits met exactly, unknown values say nothing",
       [](LinuxHostFacts& f) {
         // Memory has no optional around it, so zero itself stands for unknown and gives no
         // reason.
         f.memory_bytes = 0;
         f.free_bytes.reset();
         f.max_user_namespaces.reset();
       },
       true, {}, {}},
      {"ten gibibytes free is enough", [](LinuxHostFacts& f) { f.free_bytes = 10ull << 30; }, true, {}, {}},
  };
  for (const auto& [name, change, image_ready, reasons, setup] : cases) {
    LinuxHostFacts facts = capable();
    change(facts);
    const auto record = bubblewrap_availability(facts, image_ready);
    // Whole vectors are compared, so a changed order, an extra entry or a reworded text fails the
    // case that `name` identifies.
    EXPECT_EQ(record.reasons, reasons) << name;
    EXPECT_EQ(record.setup, setup) << name;
    EXPECT_EQ(record.available, reasons.empty()) << name;
    EXPECT_EQ(record.run, reasons.empty()) << name;
  }
}

// The real facts of this computer are read without failing, whatever they are.
TEST(BubblewrapProbe, ReadsThisComputer) {
  // The folder does not exist, so free space can only come from an existing folder above it.
  const auto facts = read_linux_host_facts("/nonexistent/elvast/data");
  EXPECT_FALSE(facts.kernel.empty());
  EXPECT_GT(facts.processors, 0u);
  EXPECT_TRUE(facts.free_bytes.has_value()) << "the nearest existing folder tells the free space";
  // A computer without bwrap passes too; the version is demanded only where the program was found.
  if (facts.bubblewrap) {
    EXPECT_FALSE(facts.bubblewrap_version.empty());
  }
}

}  // namespace
}  // namespace elvast::devices

namespace elvast::devices {
namespace {

// What Compute shows of this runtime names nothing this system does not have.
TEST(BubblewrapProbe, TextsNameOnlyWhatThisSystemHas) {
  // Starts from empty facts, not capable(), so bwrap is missing as well and root is false, which
  // keeps the switches in force.
  LinuxHostFacts facts;
  facts.unprivileged_userns_clone = 0;
  facts.max_user_namespaces = 0;
  facts.apparmor_restriction = 1;
  // One byte rather than zero, because zero would count as unknown and drop the memory reason.
  facts.memory_bytes = 1;
  facts.free_bytes = 0;
  const auto record = bubblewrap_availability(facts, false);
  std::vector<std::string> texts = {record.label, record.isolation, *record.network_reason};
  texts.insert(texts.end(), record.reasons.begin(), record.reasons.end());
  texts.insert(texts.end(), record.setup.begin(), record.setup.end());
  // Seven come from bwrap, the image, the three switches, memory and free space. Should one stop
  // appearing, its text would escape the search below, so the test ends here instead.
  ASSERT_EQ(record.reasons.size(), 7u);
  for (const auto& text : texts) {
    for (std::string_view foreign : {"Windows", "Hyper-V", "Command Prompt", ".vhd", "Edge or Chrome", "PowerShell"}) {
      EXPECT_EQ(text.find(foreign), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace elvast::devices
