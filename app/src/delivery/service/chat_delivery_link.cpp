/*
 * Lets chat use delivery through an interface of its own, so that chat handles neither Job records
 * nor the delivery store. Calls go one of three ways: to the delivery store for jobs and events,
 * to the Corvana store for projects and releases, or to the delivery service for work such as
 * creating and stopping jobs. Jobs come back as chat::DeliveryJob through chat_job, most other
 * answers as JSON, and errors are handed on as they are. The link keeps no state besides the
 * shared Delivery, so each call asks the stores anew.
 */
#include "delivery/service/chat_delivery_link.h"

#include "core/try.h"
#include "corvana/releases/delivery/delivery_releases.h"
#include "corvana/releases/store/release_store.h"
#include "corvana/store/projects.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "delivery/runtime/open_release.h"
#include "delivery/service/job_control.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"
#include "delivery/store/job_view.h"
#include "delivery/store/runner_presence.h"

namespace elvast::delivery {
namespace {

// Fills the struct by position, so this list must follow the field order of chat::DeliveryJob; a
// field added or moved there has to be added or moved here too. A job with nothing pending gets a
// JSON null, which chat can tell from an array of questions.
chat::DeliveryJob chat_job(const Job& job) {
  return chat::DeliveryJob{job.id,      job.project_id, job.kind,       job.name,     job.bases,
                           job.state,   job.message,    job.release_id, job.blocker,  job.ended_at,
                           job.model,   job.usage,      job.updated_at, job.phase,    job.activity,
                           job.pending.value_or(Json())};
}

// Chat reads delivery while it holds the Memory store's lock, so nothing
// here may take that lock: only the delivery store and the Corvana store.
class ChatDeliveryLink final : public chat::ChatDelivery {
 public:
  explicit ChatDeliveryLink(std::shared_ptr<Delivery> delivery) : delivery_(std::move(delivery)) {}

  chat::RunnerLiveness runner_alive() override {
    // The namespace has to be written out: inside the class the plain name finds this method,
    // which hides the function. The same holds for the other delivery:: and corvana:: calls that
    // share a method's name. A pid means alive, so the flag and the pid cannot disagree.
    const auto pid = delivery::runner_alive(store());
    return chat::RunnerLiveness{pid.has_value(), pid};
  }
  std::expected<void, ApiError> start_background_runner() override { return start_runner_for(*delivery_); }

  std::expected<chat::DeliveryJob, ApiError> get_project_job(std::string_view project_id,
                                                            std::string_view job_id) override {
    // The lookup takes the project as well as the job, so an id from another project gives an
    // error rather than that project's job.
    return chat_job(TRY(delivery::get_project_job(store(), project_id, job_id)));
  }

  // Chat's copy of a job lacks what the full JSON needs, so the job is read again by its id and
  // may be newer than the copy passed in.
  Json job_json(const chat::DeliveryJob& job, std::int64_t event_cursor) override {
    auto full = get_job(store(), job.id);
    // This method has no way to return an error, so when the job cannot be read the answer falls
    // back to the three fields chat already holds, without any events.
    if (!full) return Json{{"id", job.id}, {"state", job.state}, {"message", job.message}};
    return delivery::job_json(store(), *full, EventsRequest{event_cursor, kProjectJobListLimit});
  }

  std::expected<std::vector<Json>, ApiError> job_events_after(std::string_view job_id, std::int64_t after_seq,
                                                              std::int64_t limit) override {
    // The limit must not be negative: the cast would turn -1 into 18446744073709551615, which
    // limits nothing.
    const auto read = TRY(delivery::job_events_after(store(), job_id, after_seq, static_cast<std::uint64_t>(limit)));
    std::vector<Json> events;
    // Chat gets the kind and data of an event and nothing else, so a caller cannot learn the next
    // position to read from out of these objects.
    for (const Json& event : read.events) events.push_back(Json{{"kind", event["kind"]}, {"data", event["data"]}});
    return events;
  }

  // Brings the project's notes up to date for an ended job. Chat calls this
  // outside the Memory store's lock: the notes and the chat link take it.
  std::expected<Json, ApiError> job_context_json(std::string_view project_id, std::string_view job_id) override {
    if (!delivery_->notes) {
      // Looked up for its error alone: a job that is unknown or in another project still fails
      // here, instead of being answered with "no notes in this profile".
      TRY(delivery::get_project_job(store(), project_id, job_id));
      return Json{{"changed", false}, {"reason", "no notes in this profile"}};
    }
    // These are borrowed pointers into the Delivery, which this link keeps alive for the length of
    // the call.
    const JobNotesServices services{delivery_->notes.get(), &store(), delivery_->release_storage.get(),
                                    delivery_->corvana.get(), chat_job_lookup(delivery_->chat)};
    return record_job_in_project_notes(services, project_id, job_id);
  }

  std::expected<std::vector<chat::DeliveryJob>, ApiError> recent_jobs(std::int64_t limit) override {
    // The lock has to be held while the query uses its connection. The rows are copied into
    // `jobs`, so the conversion below no longer reads from the database.
    DbLock held = store().lock();
    // Takes jobs from all projects, latest change first. The id settles ties, so two jobs updated
    // at the same moment do not trade places between calls or at the edge of the limit.
    const auto jobs = TRY(or_database_failure(
        query_rows(held.connection(), "SELECT * FROM jobs ORDER BY updated_at DESC, id LIMIT ?1", read_job_row, limit)));
    std::vector<chat::DeliveryJob> answer;
    for (const Job& job : jobs) answer.push_back(chat_job(job));
    return answer;
  }

  std::expected<Json, ApiError> read_project_detail(std::string_view project_id) override {
    return corvana::read_project_detail(*delivery_->corvana, project_id);
  }
  std::expected<Json, ApiError> read_release_json(std::string_view project_id, std::string_view release_id) override {
    return corvana::read_release_json(*delivery_->corvana, project_id, release_id);
  }
  std::expected<std::vector<Json>, ApiError> list_projects() override {
    // The store wraps its list in an object under "projects"; chat's interface wants the bare
    // entries, so they are unpacked here.
    const Json listed = TRY(corvana::list_projects(*delivery_->corvana));
    std::vector<Json> projects;
    for (const Json& project : listed["projects"]) projects.push_back(project);
    return projects;
  }
  std::expected<Json, ApiError> list_releases(std::string_view project_id) override {
    return corvana::list_releases(*delivery_->corvana, project_id);
  }

  std::expected<void, ApiError> wait_for_job_events(std::string_view job_id, std::int64_t after_seq,
                                                    std::chrono::milliseconds wait) override {
    // Reports just success or an error. Whatever the wait found is dropped, and the caller reads
    // the events with job_events_after.
    TRY(delivery::wait_for_job_events(store(), job_id, after_seq, wait));
    return {};
  }
  std::expected<void, ApiError> interrupt_orphaned_jobs() override {
    TRY(delivery::interrupt_orphaned_jobs(store(), std::nullopt));
    return {};
  }
  std::expected<Json, ApiError> stop_job(std::string_view project_id, std::string_view job_id) override {
    return delivery::stop_job(*delivery_, project_id, job_id);
  }
  std::expected<Json, ApiError> answer_job(std::string_view project_id, std::string_view job_id,
                                           const Json& body) override {
    return delivery::answer_job(*delivery_, project_id, job_id, body);
  }
  std::expected<Json, ApiError> resume_job(std::string_view project_id, std::string_view job_id) override {
    return delivery::resume_job(*delivery_, project_id, job_id);
  }
  std::expected<Json, ApiError> open_release(std::string_view project_id, std::string_view release_id) override {
    return delivery::open_release(*delivery_->running_releases, project_id, release_id);
  }
  // The caller chooses the job's id, so it can repeat a request under the same id and get the same
  // job instead of a second one.
  std::expected<Json, ApiError> create_job(std::string_view project_id, const Json& body,
                                           std::string_view job_id) override {
    return delivery::create_job(*delivery_, project_id, body, job_id);
  }
  std::expected<std::vector<chat::DeliveryJob>, ApiError> list_project_jobs(std::string_view project_id) override {
    std::vector<chat::DeliveryJob> answer;
    for (const Job& job : TRY(delivery::list_project_jobs(store(), project_id))) answer.push_back(chat_job(job));
    return answer;
  }
  std::optional<std::string> project_grant_blocker() override {
    // Checked on each call rather than remembered, so a grant withdrawn while the link exists
    // shows at the next question. Having no value means nothing stands in the way; otherwise the
    // value is the message to show.
    auto grant = check_project_grant(*delivery_);
    if (const auto* failure = std::get_if<ProviderFailure>(&grant)) return failure->message;
    return std::nullopt;
  }
  std::filesystem::path projects_work_folder() override { return delivery::projects_work_folder(*delivery_); }
  std::expected<bool, ApiError> release_name_taken(std::string_view project_id, std::string_view name) override {
    return corvana::release_name_taken(*delivery_->corvana, project_id, name);
  }
  std::expected<Json, ApiError> create_project(const Json& body) override {
    return corvana::create_project(*delivery_->corvana, body);
  }

 private:
  // Requires that the Delivery was set up with a store; the pointer is followed without a test.
  DeliveryStore& store() { return *delivery_->store; }

  // Shared ownership: the Delivery and what it holds stay alive for as long as chat keeps this
  // link.
  std::shared_ptr<Delivery> delivery_;
};

}  // namespace

// Returns the interface type, so the class stays private to this file and callers depend on
// chat::ChatDelivery alone.
std::shared_ptr<chat::ChatDelivery> chat_delivery(std::shared_ptr<Delivery> delivery) {
  return std::make_shared<ChatDeliveryLink>(std::move(delivery));
}

}  // namespace elvast::delivery
