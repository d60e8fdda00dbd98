#pragma once
// What the content source needs of the Games sign-in: the account mode the
// games status shows, and the headers that identify the account to the
// content server.
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"
#include "hosted/https_client.h"

namespace elvast {

struct AccountStatus {
  std::string mode;  // "client-login", or "fixture" in test mode
  bool signed_in = false;
  std::optional<std::string> account;  // the e-mail address
  std::optional<std::string> id;
  std::string note;  // one sentence for the person
};

// The five members, absent values as null.
Json account_status_json(const AccountStatus& status);

class AccountSource {
 public:
  virtual ~AccountSource() = default;
  virtual AccountStatus account_status() const = 0;
  // Authorization and X-Elvast-Account, or why the sign-in cannot download.
  virtual std::expected<HeaderList, std::string> content_request_headers() const = 0;
};

}  // namespace elvast
