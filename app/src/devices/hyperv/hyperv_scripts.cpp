/*
 * Holds the fixed PowerShell texts behind the machine operations and the image preparation. An
 * operation script is meant to run after the prelude, which checks the machine name and defines
 * the helpers, while the preparation script stands alone and brings its own path check. Values are
 * read from environment variables, so the texts stay constant whatever the names and paths are.
 * Each script ends by printing one compressed JSON line, and a throw ends it without that answer.
 */
#include "devices/hyperv/hyperv_scripts.h"

namespace elvast::devices {
namespace {

// With 'Stop', a failing cmdlet ends the script unless a line says otherwise. Require-Name runs at
// the end of this text, so an operation's own lines are not reached with a bad name. Require-Under
// compares full paths against the root plus a backslash; without it, C:\boxes2\disk would pass as
// being under C:\boxes. The comparison is ordinal, so letter case must match. Wait-State looks at
// least once, then every half second, and returns the freshly read machine.
constexpr std::string_view kPrelude =
    "$ErrorActionPreference = 'Stop'\r\n"
    "Import-Module Hyper-V -ErrorAction Stop\r\n"
    "function Require-Name([string]$value) {\r\n"
    "  if ($value -notmatch '^elvast-sandbox-[0-9a-f]{8,40}$') { throw 'Refusing an unexpected machine name.' }\r\n"
    "  return $value\r\n"
    "}\r\n"
    "function Require-Under([string]$value, [string]$root) {\r\n"
    "  if (-not $root -or $root -notmatch '^[A-Za-z]:\\\\') { throw 'Refusing an unexpected sandbox folder.' }\r\n"
    "  if (-not $value -or $value -match '[\\x00-\\x1f\"*?<>|]' -or ($value -split '[\\\\/]') -contains '..') {\r\n"
    "    throw 'Refusing an unexpected path.'\r\n"
    "  }\r\n"
    "  $fullRoot = [IO.Path]::GetFullPath($root).TrimEnd('\\') + '\\'\r\n"
    "  $full = [IO.Path]::GetFullPath($value)\r\n"
    "  if (-not $full.StartsWith($fullRoot, [StringComparison]::Ordinal)) { throw 'Refusing an unexpected path.' }\r\n"
    "  return $full\r\n"
    "}\r\n"
    "function Wait-State([string]$name, [string[]]$wanted, [int]$seconds) {\r\n"
    "  $deadline = (Get-Date).AddSeconds($seconds)\r\n"
    "  do {\r\n"
    "    $vm = Get-VM -Name $name -ErrorAction Stop\r\n"
    "    if ($wanted -contains [string]$vm.State) { return $vm }\r\n"
    "    Start-Sleep -Milliseconds 500\r\n"
    "  } while ((Get-Date) -lt $deadline)\r\n"
    "  throw ('The machine did not reach ' + ($wanted -join '/') + ' in time (now ' + [string]$vm.State + ').')\r\n"
    "}\r\n"
    "function Answer($vm) {\r\n"
    "  [ordered]@{ id = [string]$vm.Id; name = [string]$vm.Name; state = [string]$vm.State } | ConvertTo-Json -Compress\r\n"
    "}\r\n"
    "$name = Require-Name $env:ELVAST_VM\r\n"
    "$root = $env:ELVAST_ROOT\r\n";

// A machine that is not found is an ordinary answer here, with the state 'Absent' and no id, so
// callers must not count on the id being present.
constexpr std::string_view kState =
    "$vm = Get-VM -Name $name -ErrorAction SilentlyContinue\r\n"
    "if ($vm) { Answer $vm } else { [ordered]@{ name = $name; state = 'Absent' } | ConvertTo-Json -Compress }\r\n";

// First asks for an orderly shutdown and allows 30 seconds, then turns the machine off and allows
// 20 more. The first Stop-VM hides its error so that a guest which cannot shut down still reaches
// the second step. A machine that is already off is left alone, but a missing one is an error,
// unlike in the state and remove scripts.
constexpr std::string_view kStop =
    "$vm = Get-VM -Name $name -ErrorAction Stop\r\n"
    "if ([string]$vm.State -ne 'Off') {\r\n"
    "  Stop-VM -VM $vm -Force -ErrorAction SilentlyContinue\r\n"
    "  try { $vm = Wait-State $name @('Off') 30 } catch {\r\n"
    "    Stop-VM -Name $name -TurnOff -Force\r\n"
    "    $vm = Wait-State $name @('Off') 20\r\n"
    "  }\r\n"
    "}\r\n"
    "Answer (Get-VM -Name $name -ErrorAction Stop)\r\n";

// Looks for an adapter on the machine itself instead of trusting the request, so one added after
// creation also prevents the start. A machine that is already running skips Start-VM and still
// gives the normal answer.
constexpr std::string_view kStart =
    "$vm = Get-VM -Name $name -ErrorAction Stop\r\n"
    "if (Get-VMNetworkAdapter -VM $vm) { throw 'This sandbox has a network adapter. Networked local sandboxes are not "
    "available.' }\r\n"
    "if ([string]$vm.State -ne 'Running') { Start-VM -VM $vm }\r\n"
    "Answer (Wait-State $name @('Running') 60)\r\n";

// Can be repeated: a missing machine or disk is not an error. The disk path is checked before
// anything is touched, so a refused path leaves the machine intact. The machine is turned off and
// removed before its disk, because a running machine holds the file open. An orderly shutdown is
// skipped, as the disk is deleted anyway; its folder stays.
constexpr std::string_view kRemove =
    "$disk = Require-Under $env:ELVAST_DISK $root\r\n"
    "$vm = Get-VM -Name $name -ErrorAction SilentlyContinue\r\n"
    "if ($vm) {\r\n"
    "  if ([string]$vm.State -ne 'Off') { Stop-VM -VM $vm -TurnOff -Force; $vm = Wait-State $name @('Off') 20 }\r\n"
    "  Remove-VM -Name $name -Force\r\n"
    "}\r\n"
    "if (Test-Path -LiteralPath $disk) { Remove-Item -LiteralPath $disk -Force }\r\n"
    "[ordered]@{ name = $name; state = 'Absent' } | ConvertTo-Json -Compress\r\n";

// The refusals come before the first change. An existing machine or disk throws outside the try
// block, so the cleanup in catch cannot delete something an earlier run made. The new disk is a
// differencing child of the image: it stores just the changes and depends on the image staying as
// it is. New-VM adds a network adapter by default; it has to be removed, or the start script would
// refuse the machine. Memory arrives in megabytes: 2048 * 1MB is 2147483648 bytes.
constexpr std::string_view kCreate =
    "$disk = Require-Under $env:ELVAST_DISK $root\r\n"
    "$image = $env:ELVAST_IMAGE\r\n"
    "if (-not $image -or -not (Test-Path -LiteralPath $image -PathType Leaf)) { throw 'The sandbox image is missing.' }\r\n"
    "$memory = [int64]$env:ELVAST_MEMORY_MB * 1MB\r\n"
    "$vcpus = [int]$env:ELVAST_VCPUS\r\n"
    "if ($memory -lt 512MB -or $memory -gt 16GB -or $vcpus -lt 1 -or $vcpus -gt 16) { throw 'Refusing unexpected limits.' "
    "}\r\n"
    "if ($env:ELVAST_NETWORK -ne 'none') { throw 'Networked local sandboxes are not available.' }\r\n"
    "if ((Get-VHD -Path $image -ErrorAction Stop).Size -gt 8GB) { throw 'The sandbox image exceeds the 8 GB virtual disk "
    "limit.' }\r\n"
    "if (Get-VM -Name $name -ErrorAction SilentlyContinue) { throw 'A machine with this name already exists.' }\r\n"
    "if (Test-Path -LiteralPath $disk) { throw 'The sandbox disk already exists.' }\r\n"
    "New-Item -ItemType Directory -Force -Path (Split-Path -Parent $disk) | Out-Null\r\n"
    "New-VHD -Path $disk -ParentPath $image -Differencing | Out-Null\r\n"
    "try {\r\n"
    "  $vm = New-VM -Name $name -Generation 2 -MemoryStartupBytes $memory -VHDPath $disk\r\n"
    "  Set-VMProcessor -VM $vm -Count $vcpus\r\n"
    "  Set-VMMemory -VM $vm -DynamicMemoryEnabled $false -StartupBytes $memory\r\n"
    "  # The image is a unified kernel image checked by its digest before every machine is made; isolation is the\r\n"
    "  # hypervisor's, not the guest boot chain's.\r\n"
    "  Set-VMFirmware -VM $vm -EnableSecureBoot Off\r\n"
    "  Set-VMFirmware -VM $vm -FirstBootDevice (Get-VMHardDiskDrive -VM $vm | Select-Object -First 1)\r\n"
    "  Set-VM -VM $vm -AutomaticStartAction Nothing -AutomaticStopAction ShutDown -AutomaticCheckpointsEnabled $false "
    "-CheckpointType Disabled -Notes 'Elvast sandbox, managed from Devices on this computer.'\r\n"
    "  Get-VMIntegrationService -VM $vm | Where-Object { $_.Name -eq 'Guest Service Interface' } | "
    "Disable-VMIntegrationService\r\n"
    "  Get-VMNetworkAdapter -VM $vm | Remove-VMNetworkAdapter\r\n"
    "} catch {\r\n"
    "  Remove-VM -Name $name -Force -ErrorAction SilentlyContinue\r\n"
    "  Remove-Item -LiteralPath $disk -Force -ErrorAction SilentlyContinue\r\n"
    "  throw\r\n"
    "}\r\n"
    "Answer (Get-VM -Name $name -ErrorAction Stop)\r\n";

// The source must match the digest in its manifest before it is converted. Conversion changes the
// file's bytes, so the result is hashed again and that digest goes into the new manifest. The
// manifest is written last, so a run cut short earlier leaves no manifest describing an unfinished
// disk. An existing target is refused because sandbox disks may be built on it. The target must
// lie under ELVAST_ROOT, so the images folder has to be inside the sandboxes folder. sizeBytes is
// the virtual size, not the file's length.
constexpr std::string_view kPrepare =
    "$ErrorActionPreference = 'Stop'\r\n"
    "Import-Module Hyper-V -ErrorAction Stop\r\n"
    "function Require-Under([string]$value, [string]$root) {\r\n"
    "  if (-not $root -or $root -notmatch '^[A-Za-z]:\\\\') { throw 'Refusing an unexpected image folder.' }\r\n"
    "  if (-not $value -or $value -match '[\\x00-\\x1f\"*?<>|]' -or ($value -split '[\\\\/]') -contains '..') {\r\n"
    "    throw 'Refusing an unexpected path.'\r\n"
    "  }\r\n"
    "  $fullRoot = [IO.Path]::GetFullPath($root).TrimEnd('\\') + '\\'\r\n"
    "  $full = [IO.Path]::GetFullPath($value)\r\n"
    "  if (-not $full.StartsWith($fullRoot, [StringComparison]::Ordinal)) { throw 'Refusing an unexpected path.' }\r\n"
    "  return $full\r\n"
    "}\r\n"
    "$version = $env:ELVAST_IMAGE_VERSION\r\n"
    "if ($version -notmatch '^hyperv-[0-9]+\\.[0-9]+\\.[0-9]+$') { throw 'Refusing an unexpected image version.' }\r\n"
    "$source = $env:ELVAST_IMAGE_SOURCE\r\n"
    "if (-not (Test-Path -LiteralPath $source -PathType Leaf)) { throw 'The built disk.vhd was not found.' }\r\n"
    "$manifestPath = Join-Path (Split-Path -Parent $source) 'manifest.json'\r\n"
    "if (-not (Test-Path -LiteralPath $manifestPath -PathType Leaf)) { throw 'The built image has no manifest.json beside "
    "it.' }\r\n"
    "$built = Get-Content -LiteralPath $manifestPath -Raw | ConvertFrom-Json\r\n"
    "if ($built.version -ne $version) { throw 'The built image is another version.' }\r\n"
    "$vhdHash = (Get-FileHash -LiteralPath $source -Algorithm SHA256).Hash.ToLowerInvariant()\r\n"
    "if ($vhdHash -ne $built.sha256.'disk.vhd') { throw 'The built disk.vhd does not match its manifest.' }\r\n"
    "$targetDir = Split-Path -Parent $env:ELVAST_IMAGE_TARGET\r\n"
    "$target = Require-Under $env:ELVAST_IMAGE_TARGET $env:ELVAST_ROOT\r\n"
    "if (Test-Path -LiteralPath $target) { throw 'An image is already prepared here; it is never replaced in place.' }\r\n"
    "New-Item -ItemType Directory -Force -Path $targetDir | Out-Null\r\n"
    "Convert-VHD -Path $source -DestinationPath $target -VHDType Dynamic -ErrorAction Stop\r\n"
    "$vhd = Get-VHD -Path $target -ErrorAction Stop\r\n"
    "if ([string]$vhd.VhdFormat -ne 'VHDX' -or $vhd.Size -gt 8GB) {\r\n"
    "  Remove-Item -LiteralPath $target -Force\r\n"
    "  throw 'The converted disk is not a VHDX of at most 8 GB.'\r\n"
    "}\r\n"
    "$hash = (Get-FileHash -LiteralPath $target -Algorithm SHA256).Hash.ToLowerInvariant()\r\n"
    "[ordered]@{ version = $version; arch = 'x86_64'; sha256 = $hash; verified = "
    "(Get-Date).ToUniversalTime().ToString('yyyy-MM-ddTHH:mm:ssZ'); source = [ordered]@{ vhdSha256 = $vhdHash; "
    "efiSha256 = $built.sha256.'elvast.efi'; initrdSha256 = $built.sha256.'initrd.cpio.gz'; builtAt = $built.builtAt } } | "
    "ConvertTo-Json -Depth 4 | Set-Content -LiteralPath (Join-Path $targetDir 'manifest.json') -Encoding UTF8\r\n"
    "[ordered]@{ version = $version; sha256 = $hash; sizeBytes = [int64]$vhd.Size; path = $target } | ConvertTo-Json "
    "-Compress\r\n";

}  // namespace

std::string_view machine_script_prelude() { return kPrelude; }

// Names match exactly, including case. An unknown one gives nullopt, which the runtime reports as
// a 500 before starting PowerShell. The returned text is incomplete by itself and needs
// machine_script_prelude() in front of it.
std::optional<std::string_view> machine_script(std::string_view operation) {
  if (operation == "state") return kState;
  if (operation == "stop") return kStop;
  if (operation == "start") return kStart;
  if (operation == "create") return kCreate;
  if (operation == "remove") return kRemove;
  return std::nullopt;
}

// Must run without the prelude: image preparation sets no ELVAST_VM, so the prelude's name check
// would throw.
std::string_view prepare_image_script() { return kPrepare; }

}  // namespace elvast::devices
