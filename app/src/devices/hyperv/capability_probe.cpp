/*
 * Turns the answer of one PowerShell run into an availability record in two separate steps. The
 * script's JSON is first read into HostFacts, all or nothing, and the facts are then judged by a
 * function that touches nothing on the computer and appends a reason for each failed check.
 * probe_hyperv_host joins the two and adds the result of the sandbox image check. A run that fails
 * or answers in the wrong shape is no error here: it becomes default facts, and the judging step
 * turns those into reasons.
 */
#include "devices/hyperv/capability_probe.h"

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "core/text.h"
#include "devices/hyperv/powershell_runner.h"
#include "devices/hyperv/sandbox_image.h"

namespace elvast::devices {
namespace {

// Errors are silenced so that a failed query leaves its variable null, and the casts then give an
// empty string, 0 or false instead of losing the whole answer. The service status and the free
// space stay null when unknown, which read_host_facts accepts for those two keys. Groups are
// tested by SID because their display names change with the Windows language. The service id and
// data folder arrive through environment variables, so no value is spliced into the script text.
// The JSON keys must match those read_host_facts looks up.
constexpr std::string_view kProbeScript =
    "$ErrorActionPreference = 'SilentlyContinue'\r\n"
    "$os = Get-CimInstance -ClassName Win32_OperatingSystem\r\n"
    "$cs = Get-CimInstance -ClassName Win32_ComputerSystem\r\n"
    "$cpu = Get-CimInstance -ClassName Win32_Processor | Select-Object -First 1\r\n"
    "$features = @{}\r\n"
    "Get-CimInstance -ClassName Win32_OptionalFeature -Filter \"Name='Microsoft-Hyper-V' OR "
    "Name='Microsoft-Hyper-V-Hypervisor' OR Name='Microsoft-Hyper-V-Management-PowerShell'\" | "
    "ForEach-Object { $features[$_.Name] = [int]$_.InstallState }\r\n"
    "$vmms = Get-Service -Name vmms\r\n"
    "$identity = [Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()\r\n"
    "$hvAdmin = $identity.IsInRole([Security.Principal.SecurityIdentifier]'S-1-5-32-578')\r\n"
    "$admin = $identity.IsInRole([Security.Principal.SecurityIdentifier]'S-1-5-32-544')\r\n"
    "$module = Test-Path -LiteralPath (Join-Path $env:windir 'System32\\WindowsPowerShell\\v1.0\\Modules\\Hyper-V')\r\n"
    "$channel = $false\r\n"
    "if ($env:ELVAST_CHANNEL_SERVICE) { $channel = Test-Path -LiteralPath ('HKLM:\\SOFTWARE\\Microsoft\\Windows "
    "NT\\CurrentVersion\\Virtualization\\GuestCommunicationServices\\' + $env:ELVAST_CHANNEL_SERVICE) }\r\n"
    "$free = $null\r\n"
    "if ($env:ELVAST_DATA -and (Test-Path -LiteralPath $env:ELVAST_DATA)) { $free = [int64](Get-Item -LiteralPath "
    "$env:ELVAST_DATA).PSDrive.Free }\r\n"
    "[ordered]@{ edition = [string]$os.Caption; build = [string]$os.BuildNumber; hypervisorPresent = "
    "[bool]$cs.HypervisorPresent; firmwareVirtualization = [bool]$cpu.VirtualizationFirmwareEnabled; slat = "
    "[bool]$cpu.SecondLevelAddressTranslationExtensions; vmMonitor = [bool]$cpu.VMMonitorModeExtensions; features = "
    "$features; vmms = $(if ($vmms) { [string]$vmms.Status } else { $null }); hyperVAdministrator = [bool]$hvAdmin; "
    "administrator = [bool]$admin; module = [bool]$module; channelRegistered = [bool]$channel; memoryBytes = "
    "[int64]$cs.TotalPhysicalMemory; logicalProcessors = [int]$cs.NumberOfLogicalProcessors; freeBytes = $free } | "
    "ConvertTo-Json -Compress\r\n";

// Divides by 2^30 and rounds to one decimal, so a value just under a limit can print as the limit
// itself: 4294967295 bytes gives "4.0".
std::string gigabytes(std::int64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1073741824.0); }

// A missing key counts as success and leaves the field at its default, while a key holding the
// wrong type, null included, fails. The caller passes the type test as a member pointer, so one
// helper serves strings, booleans and integers.
template <class T>
bool take(const Json& answer, std::string_view key, T& into, bool (Json::*is)() const noexcept) {
  const auto found = answer.find(key);
  if (found == answer.end()) return true;
  // The type is tested before get, so a conversion is attempted just on a value of the expected
  // kind.
  if (!((*found).*is)()) return false;
  into = found->get<T>();
  return true;
}

}  // namespace

std::string_view probe_script() { return kProbeScript; }

// One value of the wrong type discards the whole answer, fields already filled included. If
// edition is a proper string but slat is the text "yes", the result is a default HostFacts with an
// empty edition, so later checks cannot rest on a half-read answer.
HostFacts read_host_facts(const Json& answer) {
  HostFacts facts;
  if (!answer.is_object()) return {};
  bool usable = take(answer, "edition", facts.edition, &Json::is_string) &&
                take(answer, "build", facts.build, &Json::is_string) &&
                take(answer, "hypervisorPresent", facts.hypervisor_present, &Json::is_boolean) &&
                take(answer, "firmwareVirtualization", facts.firmware_virtualization, &Json::is_boolean) &&
                take(answer, "slat", facts.slat, &Json::is_boolean) &&
                take(answer, "vmMonitor", facts.vm_monitor, &Json::is_boolean) &&
                take(answer, "hyperVAdministrator", facts.hyperv_administrator, &Json::is_boolean) &&
                take(answer, "administrator", facts.administrator, &Json::is_boolean) &&
                take(answer, "module", facts.module, &Json::is_boolean) &&
                take(answer, "channelRegistered", facts.channel_registered, &Json::is_boolean) &&
                take(answer, "memoryBytes", facts.memory_bytes, &Json::is_number_integer) &&
                take(answer, "logicalProcessors", facts.logical_processors, &Json::is_number_integer);
  // The names are copied as they come, without a check against a known list, but each state must
  // be an integer. A single other value rejects the entire answer, not just that entry.
  if (const auto features = answer.find("features"); usable && features != answer.end()) {
    usable = features->is_object();
    if (usable) {
      for (auto entry = features->begin(); entry != features->end(); ++entry) {
        if (!entry->is_number_integer()) {
          usable = false;
          break;
        }
        facts.features[entry.key()] = entry->template get<std::int64_t>();
      }
    }
  }
  // Null is a valid answer here and means no service was found. The optional stays empty, which
  // hyperv_availability later treats as not running.
  if (const auto vmms = answer.find("vmms"); usable && vmms != answer.end() && !vmms->is_null()) {
    usable = vmms->is_string();
    if (usable) facts.vmms = vmms->get<std::string>();
  }
  // Null means the free space could not be measured. Keeping it apart from 0 matters, because 0 is
  // a real reading that produces a reason while an empty optional produces none.
  if (const auto free = answer.find("freeBytes"); usable && free != answer.end() && !free->is_null()) {
    usable = free->is_number_integer();
    if (usable) facts.free_bytes = free->get<std::int64_t>();
  }
  return usable ? facts : HostFacts{};
}

// The checks run in a fixed order and mostly independently, so one computer can collect several
// reasons, and their order in the record is the order of the checks. A setup step is added where a
// person can act on the reason; edition, processor, memory and disk space get none.
RuntimeAvailability hyperv_availability(const HostFacts& facts, bool image_ready) {
  RuntimeAvailability record;
  record.provider = "hyperv";
  record.label = "Isolated machine (Hyper-V)";
  record.isolation =
      "A Hyper-V virtual machine with its own kernel, memory and disk. Local sandboxes have no network adapter; the "
      "terminal, files and runs go through a Hyper-V socket, never through a shell on this computer. Guest execution "
      "has not yet been verified on a real machine from Elvast.";
  record.image_version = std::string(kHypervImageVersion);
  record.network_reason =
      "Local sandboxes have no network adapter. Internet access is not available until its isolation has been verified.";
  auto& reasons = record.reasons;
  auto& setup = record.setup;
  const std::string edition = ascii_lower(facts.edition);
  // "home" is a veto that outranks the other words: "Windows 11 Home (pro tips)" contains "pro"
  // and is still refused. An empty edition matches none of the words and is refused too.
  const bool edition_ok = edition.find("home") == std::string::npos &&
                          (edition.find("pro") != std::string::npos || edition.find("enterprise") != std::string::npos ||
                           edition.find("education") != std::string::npos || edition.find("server") != std::string::npos);
  if (!edition_ok) {
    reasons.push_back(fmt::format("Hyper-V needs Windows 10 or 11 Pro, Enterprise or Education; this computer runs {}.",
                                  facts.edition.empty() ? "an edition that could not be read" : facts.edition));
  }
  if (!facts.slat || !facts.vm_monitor) {
    reasons.emplace_back("This processor lacks second-level address translation or VM Monitor Mode, which Hyper-V requires.");
  } else if (!facts.firmware_virtualization && !facts.hypervisor_present) {
    reasons.emplace_back("Virtualization is turned off in this computer's firmware (BIOS/UEFI).");
    setup.emplace_back("Turn on virtualization (Intel VT-x or AMD-V) in the computer's firmware settings.");
  }
  // A feature counts as on when it is listed with the value 1. A missing name or another number,
  // such as 2, counts as off.
  const auto feature = [&](std::string_view name) {
    const auto found = facts.features.find(std::string(name));
    return found != facts.features.end() && found->second == 1;
  };
  // Either of the two feature names is enough. The hypervisor, tools and service checks sit in the
  // else branch because they would just repeat the same cause while the feature itself is off.
  if (!feature("Microsoft-Hyper-V") && !feature("Microsoft-Hyper-V-Hypervisor")) {
    reasons.emplace_back("Hyper-V is not turned on in Windows features.");
    setup.emplace_back("An administrator turns on \"Hyper-V\" (platform and management tools) in Windows Features and "
                       "restarts the computer. Elvast does not change Windows features.");
  } else {
    if (!facts.hypervisor_present) {
      reasons.emplace_back("Hyper-V is turned on but the hypervisor is not running; a restart may still be pending.");
      setup.emplace_back("Restart the computer so the hypervisor starts.");
    }
    // Both signs are required: the module folder on disk and the feature's state. One without the
    // other still reports the tools as missing.
    if (!facts.module || !feature("Microsoft-Hyper-V-Management-PowerShell")) {
      reasons.emplace_back("The Hyper-V management tools for PowerShell are not installed.");
      setup.emplace_back("An administrator turns on \"Hyper-V Management Tools\" in Windows Features.");
    }
    // An empty optional compares unequal to the text, so a service that was not found gives the
    // same reason as a stopped one.
    if (facts.vmms != "Running") reasons.emplace_back("The Hyper-V Virtual Machine Management service is not running.");
  }
  // Either membership is enough; the reason appears when both are false.
  if (!facts.hyperv_administrator && !facts.administrator) {
    reasons.emplace_back(
        "Your Windows account is not in the Hyper-V Administrators group, so Elvast cannot create or control machines.");
    setup.emplace_back("An administrator adds your Windows account to the local \"Hyper-V Administrators\" group; then "
                       "sign out and in again. Elvast itself keeps running without administrator rights.");
  }
  if (!facts.channel_registered) {
    reasons.emplace_back("Elvast's sandbox channel (a Hyper-V socket service) is not registered on this computer.");
    setup.push_back(fmt::format("An administrator registers the service {} under GuestCommunicationServices once; the "
                                "terminal, files and runs inside a sandbox go through it and never through the network.",
                                kChannelServiceId));
  }
  if (!image_ready) {
    reasons.push_back(fmt::format("The Elvast sandbox image for Windows ({}) is not prepared on this computer.",
                                  kHypervImageVersion));
    setup.emplace_back("Build and verify the sandbox image with Elvast's guest-image tool, then choose its folder under "
                       "Prepare sandbox image. Until then no machine can be created.");
  }
  // The upper bound is one byte below 4 GiB, so exactly 4294967296 bytes passes. Zero is the
  // default for an unread value and is left out, so unknown memory adds no reason. The 2 in the
  // text matches the 2048 MB the runtime passes when it creates a machine.
  if (facts.memory_bytes >= 1 && facts.memory_bytes <= 4294967295LL) {
    reasons.push_back(fmt::format("This computer has {} GB of memory; a sandbox takes {} GB and Windows needs about 2 GB "
                                  "beside it.",
                                  gigabytes(facts.memory_bytes), 2));
  }
  // The bound is one byte below 10 GiB, which leaves 2 GiB beside a disk grown to its full 8.
  // Unlike memory, 0 counts as a real reading here.
  if (facts.free_bytes && *facts.free_bytes >= 0 && *facts.free_bytes <= 10737418239LL) {
    reasons.push_back(fmt::format("This computer has {} GB free; a sandbox disk may grow to {} GB and needs room beside it.",
                                  gigabytes(*facts.free_bytes), 8));
  }
  // The four flags move together, and this must stay after the last check because a reason added
  // later would not change them.
  record.available = record.terminal = record.files = record.run = reasons.empty();
  // Unknown free space is written as JSON null, so a reader can tell it from a full disk.
  record.platform = Json{{"edition", facts.edition},
                         {"build", facts.build},
                         {"memoryBytes", facts.memory_bytes},
                         {"logicalProcessors", facts.logical_processors},
                         {"hypervisorPresent", facts.hypervisor_present},
                         {"freeBytes", facts.free_bytes ? Json(*facts.free_bytes) : Json()}};
  return record;
}

RuntimeAvailability probe_hyperv_host(const std::filesystem::path& images_folder, const std::filesystem::path& data_folder) {
  auto answer = run_powershell(kProbeScript,
                               {{"ELVAST_DATA", to_valid_utf8(data_folder.string())},
                                {"ELVAST_CHANNEL_SERVICE", std::string(kChannelServiceId)}},
                               std::chrono::seconds(40));
  // With no answer, the default facts yield a list that starts with an edition that could not be
  // read. Memory and disk add nothing to it, as their defaults mean unknown.
  const HostFacts facts = answer ? read_host_facts(*answer) : HostFacts{};
  return hyperv_availability(facts, check_sandbox_image(images_folder).ready);
}

}  // namespace elvast::devices
