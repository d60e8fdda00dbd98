/*
 * Checks the JSON forms of runtime availability and limits, the table of guest error words, and
 * the runtime that stands in when no sandbox can run. The cases build small records by hand and
 * compare exact values, so a changed message, status or built-in limit shows up here. No running
 * sandbox is needed.
 */
#include "devices/runtime/runtime_json.h"

#include <gtest/gtest.h>

#include "devices/runtime/guest_errors.h"
#include "devices/runtime/unavailable_runtime.h"

namespace elvast::devices {
namespace {

TEST(RuntimeAvailabilityJson, StatusFollowsAvailabilityThenReasons) {
  RuntimeAvailability record;
  record.available = true;
  // A reason is present while the runtime is available, to show that availability is looked at
  // first. The same reason then decides the status once `available` turns false, and clearing it
  // gives the third status.
  record.reasons = {"Ignored while available."};
  EXPECT_EQ(runtime_availability_json(record)["status"], "available");
  record.available = false;
  EXPECT_EQ(runtime_availability_json(record)["status"], "setup-required");
  record.reasons.clear();
  EXPECT_EQ(runtime_availability_json(record)["status"], "unavailable");
  EXPECT_EQ(runtime_availability_json(record)["network"]["reason"], nullptr);
  // An empty reason that is set must stay distinct from an absent one, which the line before
  // expects as null.
  record.network_reason = "";
  EXPECT_EQ(runtime_availability_json(record)["network"]["reason"], "");
}

TEST(RuntimeAvailabilityJson, CarriesOffersPlatformAndTheBuiltInLimitsAsTheyHold) {
  RuntimeAvailability record;
  record.provider = "fixture";
  record.fixture = true;
  // `run` is left at its default so that the offers below show a false beside two trues.
  record.terminal = record.files = true;
  record.platform = Json{{"edition", "Fixture"}};
  // The shift gives 2048 MiB in bytes, 2147483648, the value expected under `held`. The other two
  // entries carry a cause, which ends up inside their `notHeld` sentences.
  record.limits.limits = {
      unheld_limit(LimitKind::processes, 1024, "nothing holds it"),
      {LimitKind::memory, 2048ull << 20, LimitHolder::service_manager, ""},
      unheld_limit(LimitKind::processors, 2, "nothing holds it"),
  };
  const Json json = runtime_availability_json(record);
  EXPECT_EQ(json["offers"], (Json{{"files", true}, {"run", false}, {"terminal", true}}));
  EXPECT_EQ(json["platform"]["edition"], "Fixture");
  EXPECT_EQ(json["fixture"], true);
  // Only the memory figure holds, so only it is shown; the others say why.
  EXPECT_EQ(json["limits"].dump(),
            R"({"holds":{"held":[{"by":"service-manager","kind":"memory","value":2147483648}],)"
            R"("notHeld":["The limit of 1024 processes does not apply: nothing holds it.",)"
            R"("The limit of 2 vCPUs does not apply: nothing holds it."]},)"
            R"("idleSeconds":null,"memoryMiB":2048,"processes":null,"runningSandboxes":1,"sandboxesTotal":10,)"
            R"("scrollbackBytes":0,"sessions":0,"uptimeSeconds":null,"vcpus":null,"volumeBytes":8589934592})");
  // A runtime that found nothing holds shows no figure.
  EXPECT_EQ(runtime_limits_json(kSandboxLimits, {})["memoryMiB"], nullptr);
}

TEST(SandboxFileErrorMessage, MapsKnownWordsExactlyAndEverythingElseTo503) {
  EXPECT_EQ(sandbox_file_error_message("notfound"), api_error(404, "That file is no longer in this sandbox."));
  EXPECT_EQ(sandbox_file_error_message("limit"),
            api_error(409, "This sandbox already has its maximum number of terminal sessions."));
  EXPECT_EQ(sandbox_file_error_message("nospace"), api_error(507, "The sandbox filesystem is full."));
  // The upper-case word shows that case counts; the unknown and the empty word show that neither
  // matches a row of the table.
  for (std::string_view word : {"NOTFOUND", "unknown", ""}) {
    EXPECT_EQ(sandbox_file_error_message(word), api_error(503, "The sandbox could not complete that file operation."))
        << word;
  }
}

TEST(UnavailableRuntime, RefusesEveryMachineOperationWithItsReason) {
  auto runtime = make_unavailable_sandbox_runtime();
  const auto availability = runtime->availability();
  EXPECT_FALSE(availability.available);
  // ASSERT stops the test here if the count is wrong, because front() further down needs a reason
  // to exist.
  ASSERT_EQ(availability.reasons.size(), 1u);
  EXPECT_EQ(runtime_status(availability), "setup-required");
  EXPECT_TRUE(availability.platform.contains("memoryBytes"));
  const SandboxMachine machine{"a", "elvast-sandbox-a", "/nonexistent/disk.img", "none"};
  // The refusal must carry the runtime's own reason, so it is compared with the availability read
  // above and not with a fixed sentence.
  EXPECT_EQ(runtime->create_machine(machine).error(), api_error(503, availability.reasons.front()));
  EXPECT_FALSE(runtime->machine_state(machine).has_value());
  EXPECT_EQ(runtime->disk_bytes(machine), 0u);
  // Unlike the machine state, the endpoint is a success that holds null, so value() must not throw
  // here.
  EXPECT_EQ(runtime->guest_endpoint(machine).value(), nullptr);
}

}  // namespace
}  // namespace elvast::devices
