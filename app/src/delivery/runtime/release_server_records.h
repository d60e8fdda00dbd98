#pragma once
// The records of the loopback release preview servers: what one server
// serves, its handle, the registry of the servers opened for the person, a
// parsed request and an answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "core/uuid.h"
#include "delivery/runtime/release_sources.h"
#include "delivery/runtime/verified_files.h"

namespace elvast::delivery {

// How long a connection may hold one of the server's slots. Each read waits
// at most `read_timeout`, but a peer sending a byte now and then must not
// keep its slot: the whole request (head and body) has `request_deadline`,
// and an answer of n bytes has `response_grace` plus n at
// `response_bytes_per_second`. A browser sends its request head at once, so
// the head alone has the much shorter `head_deadline`.
struct ReleaseConnectionTiming {
  std::chrono::milliseconds read_timeout{10000};
  std::chrono::milliseconds request_deadline{15000};
  std::chrono::milliseconds response_grace{10000};
  std::uint64_t response_bytes_per_second = 65536;
  std::chrono::milliseconds head_deadline{3000};
};

// What one server serves; immutable once built and shared by its threads.
struct ReleaseServerSettings {
  std::string release_id;
  std::string name;  // "" when the release has none
  PackagedFiles files;
  std::string data_branch_id;
  ReleaseStorageHandle release_storage;
  AppDataHandle app_data;
  bool verification = false;  // only the verification's own servers
  ReleaseConnectionTiming timing;
  // Shared by the server's connections; each server has its own.
  std::shared_ptr<VerifiedFiles> verified_files = std::make_shared<VerifiedFiles>();
  // Asked of every request to the data API, under `kReleaseKeyHeader`. Only
  // the program's own views send it, and only to this server's origin, so a
  // program on this computer that names the release's page as its origin
  // still neither reads nor changes the release's data. Fresh for every
  // server, and never in any answer.
  std::string access_key = random_hex_suffix();
};

inline constexpr std::string_view kReleaseKeyHeader = "elvast-release-key";

// A running server's origin ("http://127.0.0.1:<port>") and its access key.
struct ReleaseAccess {
  std::string origin;
  std::string key;
};

class ReleaseServerThreads;

class ReleaseServerHandle {
 public:
  ReleaseServerHandle(std::shared_ptr<ReleaseServerThreads> threads, std::uint16_t port)
      : threads_(std::move(threads)), port_(port) {}
  ReleaseServerHandle(ReleaseServerHandle&&) noexcept = default;
  // Taking another server's place stops the server held so far first, as
  // dropping it would; a running server is never lost unstopped.
  ReleaseServerHandle& operator=(ReleaseServerHandle&& other) noexcept;
  // A handle dropped while its server runs stops it first.
  ~ReleaseServerHandle() { stop(); }

  std::uint16_t port() const { return port_; }
  // Sets the stop flag and waits until the listener is closed; the port is
  // free afterwards. Connections already accepted finish their one request.
  void stop();

 private:
  std::shared_ptr<ReleaseServerThreads> threads_;
  std::uint16_t port_ = 0;
};

struct ReleaseServer {
  std::unique_ptr<ReleaseServerHandle> handle;
  std::uint16_t port = 0;
  std::string started_at;
  std::string data_branch_id;
  std::string name;
  std::string project_id;
  std::chrono::steady_clock::time_point last_opened;
  std::string access_key;
};

// The servers of the releases the person opened, by release id.
struct ServedReleases {
  ServedReleases(ReleaseStorageHandle storage, AppDataHandle data)
      : release_storage(std::move(storage)), app_data(std::move(data)) {}

  ReleaseStorageHandle release_storage;
  AppDataHandle app_data;
  std::mutex mutex;
  std::unordered_map<std::string, ReleaseServer> servers;
  // Told the access of every running server, with the lock held, each time
  // a server starts or stops: the program's views send each key to its
  // server from then on. Set before the first release opens.
  std::function<void(std::vector<ReleaseAccess>)> on_access_changed;
};

// The access of every server in the registry; call with its lock held.
std::vector<ReleaseAccess> served_release_access(const ServedReleases& served);

struct ReleaseRequest {
  std::string method;  // as sent
  std::string path;    // before the first '?', percent-decoded
  std::string query;   // after the first '?', raw
  std::map<std::string, std::string> headers;  // lowercase names, trimmed values
  std::string body;
  std::uint16_t port = 0;  // the server's own port
};

// An answer's body: bytes of its own, or a release file's checked copy
// shared with the server's other answers, never copied into each of them.
class ReleaseBody {
 public:
  // Any answer text is a body as it stands, and a body reads as its text.
  ReleaseBody() = default;
  ReleaseBody(std::string bytes) : owned_(std::move(bytes)) {}
  ReleaseBody(const char* bytes) : owned_(bytes) {}
  explicit ReleaseBody(std::shared_ptr<const std::string> shared) : shared_(std::move(shared)) {}

  std::string_view view() const { return shared_ ? std::string_view(*shared_) : std::string_view(owned_); }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return view().size(); }
  friend bool operator==(const ReleaseBody& body, std::string_view bytes) { return body.view() == bytes; }

 private:
  std::string owned_;
  std::shared_ptr<const std::string> shared_;
};

struct ReleaseResponse {
  std::uint16_t status = 200;
  std::string content_type;
  ReleaseBody body;
  std::optional<std::string> content_security_policy;
};

inline constexpr std::string_view kReleaseJsonType = "application/json; charset=utf-8";

// {"error": message, "status": status}, in that order.
ReleaseResponse release_error_response(const ApiError& error);
// The compact JSON of the value (keys in byte order); an empty body when it
// cannot be written.
ReleaseResponse release_json_response(std::uint16_t status, const Json& value);

// "http://127.0.0.1:<port>/"
std::string release_url(std::uint16_t port);
// "http://127.0.0.1:<port>"
std::string release_origin(std::uint16_t port);

}  // namespace elvast::delivery
