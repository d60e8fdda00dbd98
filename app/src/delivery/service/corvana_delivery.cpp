/*
 * Puts one shared Delivery behind the corvana::CorvanaDelivery interface, so the caller holds only
 * that interface. Reads and waits on jobs go to the store, job control gets the whole Delivery,
 * and release calls get its registry of served releases. The adapter keeps no state beyond the
 * shared pointer, and failures from the lower functions pass through as ApiError unchanged.
 */
#include "delivery/service/corvana_delivery.h"

#include <chrono>

#include "core/try.h"
#include "delivery/runtime/open_release.h"
#include "delivery/runtime/release_server.h"
#include "delivery/service/delivery_environment.h"
#include "delivery/service/job_control.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"
#include "delivery/store/job_view.h"
#include "delivery/store/runner_presence.h"

namespace elvast::delivery {
namespace {

class CorvanaDeliveryAdapter final : public corvana::CorvanaDelivery {
 public:
  explicit CorvanaDeliveryAdapter(std::shared_ptr<Delivery> delivery) : delivery_(std::move(delivery)) {}

  Json environment_json() override { return delivery_environment_json(*delivery_); }

  std::pair<bool, std::optional<std::int64_t>> runner_alive() override {
    // The delivery:: prefix is needed: inside the class, the bare name finds this method and hides
    // the namespace function. The same holds for the other methods that share a name with the
    // function they call.
    const auto pid = delivery::runner_alive(store());
    return {pid.has_value(), pid};
  }

  std::expected<void, ApiError> interrupt_orphaned_jobs(bool alive, std::optional<std::int64_t> pid) override {
    // The pid counts only together with alive: (false, 4242) hands on no pid, just as (true, none)
    // does.
    TRY(delivery::interrupt_orphaned_jobs(store(), alive ? pid : std::nullopt));
    return {};
  }

  std::expected<Json, ApiError> list_project_jobs(std::string_view project_id) override {
    Json jobs = Json::array();
    // A failed read returns from the method here, so the caller gets the error and not an empty
    // list.
    for (const Job& job : TRY(delivery::list_project_jobs(store(), project_id))) jobs.push_back(job_json(store(), job));
    return jobs;
  }

  std::expected<Json, ApiError> project_job(std::string_view project_id, std::string_view job_id,
                                            std::optional<EventsRequest> events) override {
    // The lookup takes both ids, so a job is shown only through the project it is found under.
    const Job job = TRY(get_project_job(store(), project_id, job_id));
    if (!events) return job_json(store(), job);
    // The interface's request is rebuilt as the store's own type, whose cursor and limit are
    // signed 64-bit.
    return job_json(store(), job,
                    delivery::EventsRequest{static_cast<std::int64_t>(events->after),
                                            static_cast<std::int64_t>(events->limit)});
  }

  std::expected<void, ApiError> wait_for_job_events(std::string_view project_id, std::string_view job_id,
                                                    std::uint64_t after, std::uint64_t wait_ms) override {
    // The job itself is dropped. The lookup is there because the wait below takes no project id,
    // so this is where a wrong project or job ends the call before any waiting.
    TRY(get_project_job(store(), project_id, job_id));
    TRY(delivery::wait_for_job_events(store(), job_id, static_cast<std::int64_t>(after),
                                      std::chrono::milliseconds(wait_ms)));
    // Success carries no events; they have to be read separately, for instance through project_job
    // with an events request.
    return {};
  }

  std::expected<Json, ApiError> create_job(std::string_view project_id, const Json& body) override {
    return delivery::create_job(*delivery_, project_id, body);
  }
  std::expected<Json, ApiError> resume_job(std::string_view project_id, std::string_view job_id) override {
    return delivery::resume_job(*delivery_, project_id, job_id);
  }
  std::expected<Json, ApiError> answer_job(std::string_view project_id, std::string_view job_id,
                                           const Json& body) override {
    return delivery::answer_job(*delivery_, project_id, job_id, body);
  }
  std::expected<Json, ApiError> stop_job(std::string_view project_id, std::string_view job_id) override {
    return delivery::stop_job(*delivery_, project_id, job_id);
  }

  std::expected<Json, ApiError> open_release(std::string_view project_id, std::string_view release_id) override {
    return delivery::open_release(*delivery_->running_releases, project_id, release_id);
  }
  Json release_runtime(std::string_view release_id) override {
    return served_release_runtime(*delivery_->running_releases, release_id);
  }
  Json stop_release(std::string_view release_id) override {
    return stop_served_release(*delivery_->running_releases, release_id);
  }
  std::optional<Json> release_served_at(std::string_view address) override {
    return find_release_server_for_url(*delivery_->running_releases, address);
  }

 private:
  DeliveryStore& store() { return *delivery_->store; }

  // Shared ownership keeps the store and the release registry alive as long as the adapter, which
  // is what makes the reference from store() valid.
  std::shared_ptr<Delivery> delivery_;
};

}  // namespace

// The delivery must not be null, since the methods dereference it without a check.
std::shared_ptr<corvana::CorvanaDelivery> corvana_delivery(std::shared_ptr<Delivery> delivery) {
  return std::make_shared<CorvanaDeliveryAdapter>(std::move(delivery));
}

}  // namespace elvast::delivery
