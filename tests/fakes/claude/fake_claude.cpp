// A stand-in for the `claude` command line in tests. It follows the script
// named by ELVAST_FAKE_CLAUDE_SCRIPT, one command per line:
//   record <file>          write {"argv","cwd","env"} of this process as JSON
//   read <file>            read one input line and append it to the file
//                          ("EOF" when the input has ended)
//   read-to-eof <file>     append every input line, then "EOF"
//   out <text>             write the text and a line feed to standard output
//   out-nonl <text>        the text without a line feed
//   out-hex <hex>          raw bytes (for text that is not UTF-8)
//   out-repeat <n> <text>  the text n times, no line feed
//   err <text>             the text and a line feed to standard error
//   close-stdout           close standard output, keep running
//   spawn-sleeper <file>   start a child that sleeps (in this process group)
//                          and write its process id to the file
//   sleep <ms>             wait
//   hang                   wait forever
//   copy-arg <option> <file>  copy the file named by the argument after
//                          <option> to <file> (what a prompt file held)
//   write <path> <json>    write the JSON string's text to the file, relative
//                          to the working folder (folders made as needed), the
//                          way an agent builds an application in its folder
//   bash <id> <command>    run the command with /bin/sh from the working folder,
//                          as the Bash tool does, and report its output and
//                          exit as a tool result of that tool use id
//   exit <code>            end with that code (the default at the end is 0)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

void write_bytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

void append_line(const std::string& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << '\n'; }

// One line of standard input, read byte by byte so nothing beyond it is taken.
bool read_input_line(std::string& line) {
  line.clear();
  char c;
  while (::read(0, &c, 1) == 1) {
    if (c == '\n') return true;
    line.push_back(c);
  }
  return !line.empty();
}

void record(const std::string& file, int argc, char** argv) {
  nlohmann::json report;
  report["argv"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) report["argv"].push_back(argv[i]);
  report["cwd"] = std::filesystem::current_path().string();
  report["env"] = nlohmann::json::object();
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto equals = text.find('=');
    report["env"][text.substr(0, equals)] = text.substr(equals + 1);
  }
  std::ofstream(file) << report.dump();
}

// The command's output (standard error with it) and whether it failed, as a
// stream-JSON tool result line.
std::string run_shell_tool(const std::string& id, const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(("exec 2>&1\n" + command).c_str(), "r");
  bool failed = pipe == nullptr;
  if (pipe) {
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, count);
    failed = ::pclose(pipe) != 0;
  }
  nlohmann::json block = {{"type", "tool_result"}, {"tool_use_id", id}, {"content", output}, {"is_error", failed}};
  nlohmann::json line = {{"type", "user"}, {"message", {{"role", "user"}, {"content", nlohmann::json::array({block})}}}};
  return line.dump() + "\n";
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const char* script_path = std::getenv("ELVAST_FAKE_CLAUDE_SCRIPT");
  std::ifstream script(script_path ? script_path : "");
  if (!script) {
    std::cerr << "fake claude: no script\n";
    return 2;
  }
  for (std::string line; std::getline(script, line);) {
    auto space = line.find(' ');
    std::string command = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::string input;
    if (command == "record") {
      record(rest, argc, argv);
    } else if (command == "read") {
      append_line(rest, read_input_line(input) ? input : "EOF");
    } else if (command == "read-to-eof") {
      while (read_input_line(input)) append_line(rest, input);
      append_line(rest, "EOF");
    } else if (command == "out") {
      write_bytes(1, rest + "\n");
    } else if (command == "out-nonl") {
      write_bytes(1, rest);
    } else if (command == "out-hex") {
      write_bytes(1, from_hex(rest));
    } else if (command == "out-repeat") {
      auto count = std::stoul(rest.substr(0, rest.find(' ')));
      std::string text = rest.substr(rest.find(' ') + 1), block;
      for (unsigned long i = 0; i < count; ++i) block += text;
      write_bytes(1, block);
    } else if (command == "err") {
      write_bytes(2, rest + "\n");
    } else if (command == "close-stdout") {
      ::close(1);
    } else if (command == "spawn-sleeper") {
      pid_t child = ::fork();
      if (child == 0) {
        for (;;) ::pause();
      }
      std::ofstream(rest) << child;
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
    } else if (command == "copy-arg") {
      const auto gap = rest.find(' ');
      const std::string option = rest.substr(0, gap);
      for (int i = 1; i + 1 < argc; ++i) {
        if (option == argv[i]) std::filesystem::copy_file(argv[i + 1], rest.substr(gap + 1),
                                                          std::filesystem::copy_options::overwrite_existing);
      }
    } else if (command == "hang") {
      for (;;) ::pause();
    } else if (command == "write") {
      const auto gap = rest.find(' ');
      const std::filesystem::path target = rest.substr(0, gap);
      const auto text = nlohmann::json::parse(rest.substr(gap + 1), nullptr, false);
      if (!text.is_string()) return 3;
      if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary) << text.get<std::string>();
    } else if (command == "bash") {
      const auto gap = rest.find(' ');
      write_bytes(1, run_shell_tool(rest.substr(0, gap), rest.substr(gap + 1)));
    } else if (command == "exit") {
      return std::stoi(rest);
    }
  }
  return 0;
}
