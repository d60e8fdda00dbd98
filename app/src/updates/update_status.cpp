/*
 * Writes an update status as JSON in two forms. One template fills the object for both, so their
 * keys and values stay the same: the ordered type gives the compact text, the plain type the
 * object value. A new field needs its line in that template to appear in either form.
 */
#include "updates/update_status.h"

#include "core/json.h"

namespace elvast {
namespace {

template <typename J, typename T>
J optional_value(const std::optional<T>& value) {
  // Tests for presence, not for the value: a `received` of 0 is written as 0, and only an absent
  // one as null. Both branches are J because a conditional needs one type.
  return value ? J(*value) : J(nullptr);
}

// Fills the fifteen keys in their declared order; an ordered object keeps it.
template <typename J>
J status_object(const UpdateStatus& status) {
  J object = J::object();
  object["phase"] = std::string(update_phase_text(status.phase));
  object["edition"] = status.edition;
  object["configured"] = status.configured;
  object["fixture"] = status.fixture;
  object["current"] = status.current;
  object["version"] = optional_value<J>(status.version);
  object["notes"] = optional_value<J>(status.notes);
  object["date"] = optional_value<J>(status.date);
  object["error"] = optional_value<J>(status.error);
  object["notice"] = optional_value<J>(status.notice);
  object["cancelling"] = status.cancelling;
  object["received"] = optional_value<J>(status.received);
  object["total"] = optional_value<J>(status.total);
  object["checkedAt"] = optional_value<J>(status.checked_at);
  object["rehearsed"] = status.rehearsed;
  return object;
}

}  // namespace

std::string_view update_phase_text(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::idle: return "idle";
    case UpdatePhase::checking: return "checking";
    case UpdatePhase::up_to_date: return "up-to-date";
    case UpdatePhase::available: return "available";
    case UpdatePhase::downloading: return "downloading";
    case UpdatePhase::confirming: return "confirming";
    case UpdatePhase::saving: return "saving";
    case UpdatePhase::installing: return "installing";
    case UpdatePhase::failed: return "failed";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new phase lacks its text.
  return "idle";
}

Json update_phase_json(UpdatePhase phase) { return Json(std::string(update_phase_text(phase))); }

// A running feed check does not count, since nothing is being installed yet; `installing` does,
// though it can no longer be cancelled.
bool is_update_in_progress(UpdatePhase phase) {
  return phase == UpdatePhase::downloading || phase == UpdatePhase::confirming || phase == UpdatePhase::saving ||
         phase == UpdatePhase::installing;
}

// Texts that are not valid UTF-8 (a feed's notes, say) are written with the
// replacement character rather than failing the whole record.
std::string update_status_text(const UpdateStatus& status) {
  // An indent of -1 keeps the text on one line, and `false` leaves non-ASCII letters unescaped.
  return status_object<OrderedJson>(status).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// No text is checked or replaced here; invalid UTF-8 matters only when the value is dumped.
Json update_status_json(const UpdateStatus& status) { return status_object<Json>(status); }

}  // namespace elvast
