#pragma once
// For tests only: a fake service of tests/fakes started as a child of the
// test. The fake prints one JSON line about itself (its port, its
// certificate) and serves until its standard input closes, which happens
// when this object goes.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/test_support.h"
#include "platform/job_process.h"

namespace elvast::testing {

class FakeServiceProcess {
 public:
  explicit FakeServiceProcess(std::string_view program) {
    PreparedCommand command;
    command.program = helper_program(program);
    command.standard_input = StreamMode::pipe;
    command.standard_output = StreamMode::pipe;
    command.standard_error = StreamMode::inherit;
    process_.emplace(spawn_bounded_process(std::move(command), "A fake service").value());
    input_ = process_->take_standard_input();
    UniqueFd output = process_->take_standard_output();
    std::string line;
    char byte;
    while (output.read_some({&byte, 1}).value_or(0) == 1 && byte != '\n') line.push_back(byte);
    hello_ = read_json(line).value();
  }

  // The line the fake printed at start.
  const Json& hello() const { return hello_; }
  // https://127.0.0.1:<the port it printed>
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(hello_["port"].get<int>()); }

 private:
  std::optional<JobProcess> process_;
  UniqueFd input_;
  Json hello_;
};

}  // namespace elvast::testing
