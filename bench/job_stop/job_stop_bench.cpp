// Cancel and Stop of a direct run whose program started 2,000 processes: the
// time from the stop to the moment every one of them has ended and been
// reaped, which a person waits for (the target is under 2 s). Ours is
// `JobProcess::stop` with whatever holds the job on this computer: its
// groups where they can be had (one kill for the whole tree), or only its
// keeper (run it as an ordinary user to measure that). The baseline kills
// the same tree as one process group, which is as fast as a kill can be and
// ends only what stayed in the group.
//
//   elvast_bench_job_stop [google-benchmark flags]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "figures/figure_table.h"
#include "platform/job_process.h"

namespace elvast::bench {
namespace {

constexpr int kProcesses = 2000;

const std::string& script() {
  static const std::string text = fmt::format("for i in $(seq {}); do sleep 600 & done; echo started; wait", kProcesses);
  return text;
}

void wait_for_line(const UniqueFd& output) {
  char text[16];
  static_cast<void>(output.read_some({text, sizeof text}));
}

void ours(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    PreparedCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", script()};
    command.set_environment("PATH", "/usr/bin:/bin");
    command.standard_output = StreamMode::pipe;
    auto job = spawn_bounded_process(std::move(command), "The shell");
    if (!job) {
      state.SkipWithError(job.error().message.c_str());
      return;
    }
    wait_for_line(job->take_standard_output());
    state.ResumeTiming();
    job->stop();
  }
}

void baseline(benchmark::State& state) {
  // The killed sleeps are handed to this process, which reaps them all.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (auto _ : state) {
    state.PauseTiming();
    auto output = make_pipe();
    const pid_t shell = ::fork();
    if (shell == 0) {
      ::setsid();
      ::dup2(output->write_end.get(), 1);
      ::execl("/bin/sh", "sh", "-c", script().c_str(), nullptr);
      ::_exit(127);
    }
    output->write_end.reset();
    wait_for_line(output->read_end);
    state.ResumeTiming();
    ::kill(-shell, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
  }
}

}  // namespace
}  // namespace elvast::bench

int main(int argc, char** argv) {
  using namespace elvast::bench;
  const std::string size = fmt::format("{} processes", kProcesses);
  benchmark::RegisterBenchmark(figure_name("Ours", "stop a job", size).c_str(), ours)->Iterations(5)->UseRealTime();
  benchmark::RegisterBenchmark(figure_name("Baseline", "stop a job", size).c_str(), baseline)
      ->Iterations(5)
      ->UseRealTime();
  return run_figures(argc, argv);
}
