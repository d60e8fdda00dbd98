// A stand-in for the hosted service as Games speaks to it, for end-to-end
// tests of the built program in test mode.
//
//   fake_games_service --folder <fixture folder> --player <player program>
//                      [--account <id> --email <address>] [--auto-approve]
//                      [--offer <version> [--offer-script <json>]]
//
// At start it makes a certificate for 127.0.0.1 and a pack-signing key,
// listens on a free loopback port and writes into the fixture folder:
// fixture.json (its own addresses, the data folder <folder>/data and a frame
// cap), cert.pem with its key.pem (so a fake site of the same test can serve
// with the certificate the program trusts), pack-keys.txt and
// games-extension.json; and into the data
// folder an installed Games extension whose player is the given program and
// whose room pack is version 1. Then it prints "ready <port>" and serves:
//
//   POST /elvast/client/login/start    201 a device code
//   POST /elvast/client/login/token    202 until approved, then 200 a token
//   POST /fake/approve {code}          approves a code for the account
//   GET  /elvast/client/api/session    200 {id, email} for a known token, else 401
//   POST /elvast/client/session/renew  200 a new token
//   POST /elvast/client/session/logout 204
//   GET  /content/games/room/latest    the envelope of the newest pack
//   GET  /content/games/room/<v>/<file> the pack file
//   GET  /feed/extensions/games/<id>/… the published extension
//   POST /fake/hold-extension {hold}   while held, the extension's player
//                                      program comes a little at a time and
//                                      its last part only once released
//
// Content requests need a known token and its account in X-Elvast-Account.
// With --auto-approve every code is approved as soon as it is made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/sha256.h"
#include "games/pack/test_signer.h"
#include "hosted/test_tls_server.h"

namespace {

namespace fs = std::filesystem;
using elvast::Json;

constexpr std::string_view kExtensionId = "4.7-f284f2915464";

struct Options {
  fs::path folder;
  fs::path player;
  std::string account = "acct-1";
  std::string email = "player@example.test";
  bool auto_approve = false;
  std::optional<std::uint64_t> offer;
  std::string offer_script = "{}";
};

struct Request {
  std::string method, path, body;
  std::map<std::string, std::string> headers;
};

struct Answer {
  int status = 200;
  std::string body;
};

// The temporary stream closes at the end of its statement, so the bytes have left its buffer
// before the next step runs.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Holds everything the connection threads share. prepare() fills the packs, files and manifest
// before a thread exists, and serving only reads them; codes and tokens change while serving,
// under mutex_, and the hold flag changes under hold_mutex_.
class Service {
 public:
  Service(Options options, std::uint16_t port) : options_(std::move(options)), port_(port) {}

  // Must finish before the first request is served, as it takes no lock. The order inside matters
  // too: packs are made first, then copied into files_, then hashed into the manifest, and only
  // then written out as the installation.
  void prepare(const std::string& certificate_pem, const std::string& key_pem) {
    const fs::path data = options_.folder / "data";
    write_file(options_.folder / "cert.pem", certificate_pem);
    write_file(options_.folder / "key.pem", key_pem);
    write_file(options_.folder / "pack-keys.txt", signer_.public_key_base64() + "\n");
    const std::string origin = "https://127.0.0.1:" + std::to_string(port_);
    write_file(options_.folder / "fixture.json",
               Json{{"origin", origin}, {"content", origin + "/content/"}, {"certificate", "cert.pem"},
                    {"updates", origin + "/feed/latest.json"}, {"data", data.string()}, {"playerMaxFps", 30}}
                   .dump(2));
    add_pack(1, "{}");
    // This pack is served under /content/ only. With an offer of 2 the installed extension still
    // carries room pack 1 while the service names 2 as the newest; an offer of 1 would replace the
    // first pack.
    if (options_.offer) add_pack(*options_.offer, options_.offer_script);
    // The extension: the player program, its resources and the room pack 1.
    std::ifstream player(options_.player, std::ios::binary);
    files_["elvast-player.exe"] = std::string(std::istreambuf_iterator<char>(player), {});
    files_["elvast-player.pck"] = "fake player resources";
    files_["packs/room/envelope.json"] = packs_[1].envelope;
    files_["packs/room/room.pck"] = packs_[1].bytes;
    Json entries = Json::array();
    for (const auto& path : {"elvast-player.exe", "elvast-player.pck", "packs/room/envelope.json", "packs/room/room.pck"}) {
      entries.push_back({{"path", path}, {"size", files_[path].size()}, {"sha256", elvast::sha256_hex(files_[path])}});
    }
    // Kept as text because the signature covers these exact bytes: the copy on disk and the one
    // signed for the feed are the same string.
    manifest_ = Json{{"format", 1}, {"extension", "games"}, {"id", kExtensionId}, {"engine", "4.7"}, {"contract", 1},
                     {"files", entries}}.dump();
    write_file(options_.folder / "games-extension.json", manifest_);
    const fs::path installed = data / "extensions" / "games" / std::string(kExtensionId);
    std::uint64_t bytes = 0;
    for (const auto& [path, content] : files_) {
      write_file(installed / path, content);
      bytes += content.size();
    }
    // A file made through ofstream has no execute bit, so without this the installed player could
    // not be started directly. The add option leaves the other permissions as they are.
    fs::permissions(installed / "elvast-player.exe", fs::perms::owner_all, fs::perm_options::add);
    write_file(installed / "installed.json", Json{{"id", kExtensionId}, {"installedAt", "2025-01-01T00:00:00Z"},
                                                  {"bytes", bytes}, {"source", "downloaded"}}.dump(2));
  }

  // While held, the player program's download trickles and keeps its last
  // part back, so a test sees an installation part way with its progress
  // reported; called without the service's lock.
  bool is_held_download(const Request& request) const {
    return request.path.starts_with("/feed/extensions/games/") && request.path.ends_with("/elvast-player.exe");
  }

  // Sends `body` in small pieces while held, the rest once released.
  bool send_held(SSL* ssl, std::string_view body) {
    constexpr std::size_t kPiece = 1024;
    std::unique_lock lock(hold_mutex_);
    // While held, a body of 2500 bytes goes out as 1024 and 1024, and the last 452 wait for the
    // release. A body of 1024 bytes or fewer is kept back whole.
    while (held_ && body.size() > kPiece) {
      // SSL_write can block on a slow client, so the lock is let go around it; otherwise hold()
      // could not change the flag meanwhile.
      lock.unlock();
      if (SSL_write(ssl, body.data(), static_cast<int>(kPiece)) <= 0) return false;
      body.remove_prefix(kPiece);
      lock.lock();
      // Paces the pieces at about 20 KiB a second at most, yet a release ends the wait at once.
      hold_changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !held_; });
    }
    // There is no time limit here: the last part stays back until held_ is false. If nothing was
    // held, this passes at once and the whole body goes out in one write.
    hold_changed_.wait(lock, [this] { return !held_; });
    lock.unlock();
    return body.empty() || SSL_write(ssl, body.data(), static_cast<int>(body.size())) > 0;
  }

  // Picks the handler for a request. Hold requests are taken before mutex_ because they use their
  // own lock. The other handlers run with mutex_ held and must not lock it themselves, since
  // std::mutex is not recursive. From the session path on, only the path is compared, whatever the
  // method.
  Answer answer(const Request& request) {
    if (request.method == "POST" && request.path == "/fake/hold-extension") return hold(request);
    std::lock_guard lock(mutex_);
    if (request.method == "POST" && request.path == "/elvast/client/login/start") return start_code();
    if (request.method == "POST" && request.path == "/elvast/client/login/token") return poll_token(request);
    if (request.method == "POST" && request.path == "/fake/approve") return approve(request);
    if (request.path == "/elvast/client/api/session") return session(request);
    if (request.path == "/elvast/client/session/renew") return renew(request);
    if (request.path == "/elvast/client/session/logout") return Answer{204, ""};
    if (request.path.starts_with("/content/")) return content(request);
    if (request.path.starts_with("/feed/extensions/games/")) return extension_file(request.path);
    return Answer{404, R"({"error":"Not found."})"};
  }

 private:
  struct Pack {
    std::string bytes;
    std::string envelope;
    std::string file;
  };
  struct Code {
    std::string secret;
    bool approved = false;
  };

  void add_pack(std::uint64_t version, const std::string& script) {
    const std::string bytes = elvast::testing::scripted_pack(script);
    const auto manifest = elvast::testing::room_manifest(version, bytes);
    packs_[version] = Pack{bytes, elvast::envelope_text(signer_.envelope(elvast::testing::manifest_text(manifest))), manifest.file};
  }

  static Json body_of(const Request& request) {
    // With these arguments parse returns a discarded value instead of throwing, so a broken or
    // empty body becomes an empty object and the handlers fall back to their defaults.
    Json body = Json::parse(request.body, nullptr, false);
    return body.is_object() ? body : Json::object();
  }

  // Gives the token only if it is in tokens_, so the caller must hold mutex_. The scheme has to be
  // written exactly "Bearer ", whose 7 characters are cut off.
  std::optional<std::string> bearer(const Request& request) const {
    auto it = request.headers.find("authorization");
    if (it == request.headers.end() || !it->second.starts_with("Bearer ")) return std::nullopt;
    const std::string token = it->second.substr(7);
    if (!tokens_.contains(token)) return std::nullopt;
    return token;
  }

  // Codes and tokens draw on one counter, so no number is used twice: after CODE-1 the first token
  // is token-2.
  std::string new_token() { return "token-" + std::to_string(++counter_); }

  Answer start_code() {
    const std::string code = "CODE-" + std::to_string(++counter_);
    codes_[code] = Code{"secret-" + code, options_.auto_approve};
    return Answer{201, Json{{"code", code}, {"secret", "secret-" + code},
                            {"approveUrl", "https://127.0.0.1:" + std::to_string(port_) + "/approve"}, {"pollSeconds", 1}}.dump()};
  }

  // Trades an approved code for a token. A missing field reads as an empty string, and an unknown
  // code and a wrong secret get the same 410.
  Answer poll_token(const Request& request) {
    const Json body = body_of(request);
    auto it = codes_.find(body.value("code", ""));
    if (it == codes_.end() || it->second.secret != body.value("secret", "")) return Answer{410, R"({"error":"That code is not known."})"};
    if (!it->second.approved) return Answer{202, "{}"};
    // A code works once: polling again after the token was given gets 410.
    codes_.erase(it);
    const std::string token = new_token();
    tokens_.insert(token);
    return Answer{200, Json{{"token", token}}.dump()};
  }

  Answer approve(const Request& request) {
    auto it = codes_.find(body_of(request).value("code", ""));
    if (it == codes_.end()) return Answer{404, R"({"error":"That code is not known."})"};
    it->second.approved = true;
    return Answer{200, R"({"status":200})"};
  }

  Answer session(const Request& request) {
    if (!bearer(request)) return Answer{401, R"({"error":"Sign in again."})"};
    return Answer{200, Json{{"id", options_.account}, {"email", options_.email}}.dump()};
  }

  Answer renew(const Request& request) {
    auto token = bearer(request);
    if (!token) return Answer{401, "{}"};
    // Renewing ends the old token, so a later request that still carries it gets 401.
    tokens_.erase(*token);
    const std::string fresh = new_token();
    tokens_.insert(fresh);
    return Answer{200, Json{{"token", fresh}}.dump()};
  }

  Answer content(const Request& request) {
    auto account = request.headers.find("x-elvast-account");
    if (!bearer(request) || account == request.headers.end() || account->second != options_.account) return Answer{401, "{}"};
    // The map is sorted by version, so its last entry is the newest. There is a last entry because
    // prepare() adds version 1.
    if (request.path == "/content/games/room/latest") return Answer{200, packs_.rbegin()->second.envelope};
    for (const auto& [version, pack] : packs_) {
      if (request.path == "/content/games/room/" + std::to_string(version) + "/" + pack.file) return Answer{200, pack.bytes};
    }
    return Answer{404, "{}"};
  }

  // Accepts only a JSON object whose hold is true or false; anything else gets 400 and leaves the
  // flag as it was.
  Answer hold(const Request& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("hold") || !body["hold"].is_boolean()) return Answer{400, "{}"};
    {
      std::lock_guard lock(hold_mutex_);
      held_ = body["hold"].get<bool>();
    }
    hold_changed_.notify_all();
    return Answer{204, ""};
  }

  // Names are looked up as keys of files_, such as packs/room/room.pck, and not opened on disk.
  // extension.json is not among them: it is the manifest, signed afresh for each request.
  Answer extension_file(const std::string& path) {
    const std::string prefix = "/feed/extensions/games/" + std::string(kExtensionId) + "/";
    if (!path.starts_with(prefix)) return Answer{404, ""};
    const std::string name = path.substr(prefix.size());
    if (name == "extension.json") return Answer{200, elvast::envelope_text(signer_.envelope(manifest_))};
    auto it = files_.find(name);
    return it == files_.end() ? Answer{404, ""} : Answer{200, it->second};
  }

  Options options_;
  std::uint16_t port_;
  elvast::testing::TestSigner signer_;
  std::map<std::uint64_t, Pack> packs_;
  std::map<std::string, std::string> files_;
  std::string manifest_;
  std::mutex mutex_;
  // Separate from mutex_, so a download that waits on it does not keep other requests from being
  // answered.
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  bool held_ = false;
  std::map<std::string, Code> codes_;
  std::set<std::string> tokens_;
  std::uint64_t counter_ = 0;
};

// Reads until one whole request is in the buffer, parsing the head again after each read until the
// body is complete too. Gives nullopt when the client closes or the read fails. Bytes beyond the
// body are dropped with the buffer, so a client has to wait for its answer before it sends the
// next request.
std::optional<Request> read_request(SSL* ssl) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const auto end = text.find("\r\n\r\n");
    if (end != std::string::npos) {
      Request request;
      std::istringstream head(text.substr(0, end));
      std::string line, version;
      std::getline(head, line);
      std::istringstream(line) >> request.method >> request.path >> version;
      std::size_t length = 0;
      while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-length") length = std::stoul(value);
        request.headers[name] = value;
      }
      // The 4 is the length of the blank line's ending: with the head ending at 100 and a length
      // of 20, 124 bytes must have arrived.
      if (text.size() >= end + 4 + length) {
        request.body = text.substr(end + 4, length);
        return request;
      }
    }
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Runs on its own thread and owns the connection, answering requests in turn until the client
// leaves or a write fails. A failed handshake goes straight to the clean-up. The context is shared
// by the connections, so it is not freed here.
void serve_connection(Service& service, SSL_CTX* context, int connection) {
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, connection);
  if (SSL_accept(ssl) == 1) {
    while (auto request = read_request(ssl)) {
      const Answer answer = service.answer(*request);
      const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Type: application/json\r\n" +
                               "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
      // The head goes first with the full length, so the client can know the total while the body
      // trickles. answer() has released mutex_ by now.
      if (service.is_held_download(*request)) {
        if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0 || !service.send_held(ssl, answer.body)) break;
        continue;
      }
      const std::string text = head + answer.body;
      if (SSL_write(ssl, text.data(), static_cast<int>(text.size())) <= 0) break;
    }
  }
  // SSL_set_fd leaves the socket's ownership with the caller, so freeing the SSL object does not
  // close it and the close below is needed.
  SSL_free(ssl);
  ::close(connection);
}

// Returns nullopt if an option lacks its value or if the folder or player is not given. An option
// not known here takes its value along and is ignored.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--auto-approve") {
      options.auto_approve = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--folder") options.folder = value;
    if (arg == "--player") options.player = value;
    if (arg == "--account") options.account = value;
    if (arg == "--email") options.email = value;
    if (arg == "--offer") options.offer = std::stoull(value);
    if (arg == "--offer-script") options.offer_script = value;
  }
  if (options.folder.empty() || options.player.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: fake_games_service --folder <fixture folder> --player <program> [options]\n";
    return 2;
  }
  elvast::testing::TestCertificate certificate;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(context, certificate.certificate);
  SSL_CTX_use_PrivateKey(context, certificate.key);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left 0, so the system picks a free one, and getsockname then writes it back into
  // this same struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  Service service(*options, ntohs(address.sin_port));
  service.prepare(certificate.pem(), certificate.key_pem());
  // The endl flushes: into a pipe the line would otherwise sit in the buffer while the test waits
  // for it. The socket already listens, so a client may connect as soon as it reads this.
  std::cout << "ready " << ntohs(address.sin_port) << std::endl;
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // The thread refers to service, which lives in main; that holds because this loop does not
    // return.
    std::thread([&service, context, connection] { serve_connection(service, context, connection); }).detach();
  }
}
