// The sync client's walk of the hosted workspace on whatever it answers: one
// JSON answer per line, handed out in order to the walk's requests (a line
// that is not JSON answers 500, and the end of the input 404).
#include <vector>

#include "core/json_reader.h"
#include "fuzz_input.h"
#include "memory/sync/workspace_reading.h"

namespace {

class LinesWorkspace final : public elvast::memory::WorkspaceClient {
 public:
  explicit LinesWorkspace(std::string_view text) {
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      lines_.push_back(text.substr(0, end));
      text.remove_prefix(std::min(end + 1, text.size()));
    }
  }
  std::expected<elvast::Json, elvast::ApiError> session() override { return elvast::Json::object(); }
  std::optional<std::string> account() override { return "acct"; }
  std::expected<elvast::WorkspaceAnswer, elvast::ApiError> request_json(std::string_view, std::string_view path,
                                                                        const std::optional<elvast::Json>&,
                                                                        const std::optional<std::string>&) override {
    // Every id and cursor went into the path encoded: nothing may split it.
    if (path.find_first_of("#\n ") != std::string_view::npos) __builtin_trap();
    if (next_ >= lines_.size()) return elvast::WorkspaceAnswer{404, elvast::Json()};
    auto value = elvast::read_json(lines_[next_++]);
    if (!value) return elvast::WorkspaceAnswer{500, elvast::Json()};
    return elvast::WorkspaceAnswer{200, std::move(*value)};
  }
  std::expected<elvast::WorkspaceAnswer, elvast::ApiError> upload_blob(std::string_view, std::string_view,
                                                                       std::string) override {
    __builtin_trap();
  }
  std::expected<elvast::memory::ContentAnswer, elvast::ApiError> download_content(std::string_view) override {
    __builtin_trap();
  }

 private:
  std::vector<std::string_view> lines_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LinesWorkspace workspace(elvast::fuzz::as_text(data, size));
  auto records = elvast::memory::read_workspace_records(workspace, "root");
  if (!records) {
    if (records.error().status < 400 || records.error().status > 599 || records.error().message.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  for (const auto& [id, record] : *records) {
    if (record.id != id || record.depth > elvast::memory::kMaxWorkspaceDepth) __builtin_trap();
  }
  return 0;
}
