#pragma once
// The update feed as tests meet it: an HTTPS server on 127.0.0.1 with a
// certificate made at start-up, serving a signed feed document at
// /feed/latest.json and the release file at /files/<name>, with scriptable
// failures. It is also laid out as the maker's download site, one channel
// per system: the same document at /downloads/elvast/linux/beta/latest.json,
// and at /downloads/elvast/windows/beta/latest.json one that names only the
// Windows entries ("windows-x86_64-nsis", "windows-x86_64").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "minisign_signer.h"

namespace elvast::fakes {

// How the release file is served.
enum class FileFailure {
  none,
  bad_signature,  // the signature covers other bytes
  wrong_size,     // the file served is one byte longer than the one signed
  truncated,      // half the body, then the connection closes
  slow,           // small chunks with pauses, long enough to cancel
  no_length,      // no Content-Length: the body ends when the connection closes
  not_found,      // 404
  wrong_version,  // signed for another version than the feed names
  unversioned,    // the trusted comment names no version
};

struct FeedScript {
  std::string version = "0.4.2";
  std::optional<std::string> notes = "Faster and friendlier.";
  std::optional<std::string> pub_date = "2025-03-07T12:00:00+02:00";
  // The `platforms` key the release stands under; none writes the flat form.
  std::optional<std::string> platform = "linux-x86_64-executable";
  std::string file = "#!/bin/sh\necho updated\n";
  FileFailure failure = FileFailure::none;
  std::uint16_t feed_status = 200;
  std::optional<std::string> feed_body;  // served as it stands instead of the document
};

class UpdateFeedServer {
 public:
  explicit UpdateFeedServer(FeedScript script = {});
  ~UpdateFeedServer();
  UpdateFeedServer(const UpdateFeedServer&) = delete;
  UpdateFeedServer& operator=(const UpdateFeedServer&) = delete;

  void set_script(FeedScript script);

  std::string origin() const;  // "https://127.0.0.1:<port>"
  std::string feed_address() const;  // origin + "/feed/latest.json"
  std::string windows_channel_address() const;
  std::string certificate_pem() const;
  std::string public_key_base64() const;  // of the key that signs the releases
  const MinisignSigner& signer() const;
  // The feed document the current script serves.
  std::string feed_document() const;
  // The request lines received so far ("GET /feed/latest.json"), with the
  // headers of the last one.
  std::vector<std::string> requests() const;
  std::string last_request_headers() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace elvast::fakes
