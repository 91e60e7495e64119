// Building the diagnostics bundle (probe answers, redaction, ZIP, age)
// against the command-line tools doing the archive and encryption alone on
// the same files: `zip -6` and `age -r`. Also reports the peak resident
// memory of building one bundle beside the size of its input.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "diagnostics/bundle_builder.h"
#include "measure_against.h"
#include "platform/process/fake/fake_process_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace pallacor;
using namespace std::chrono_literals;
using platform::process::ProcessRequest;

platform::process::ProcessResult tool(std::string program, std::vector<std::string> args) {
  return platform::process::system_process_runner()->run(ProcessRequest{std::move(program), std::move(args), {}, 60s});
}

// Log lines as the client writes them, with a token and a query now and then.
std::string log_text(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < bytes) {
    const unsigned n = rng() % 1000;
    out += "2026-12-17 09:00:0" + std::to_string(n % 10) + ".123 [zelvo_gateway_lib::vpn] [info] [vpn] ";
    if (n % 17 == 0) {
      out += "GET https://gw.example/api/rdp?tenant=t" + std::to_string(n) + "\n";
    } else if (n % 23 == 0) {
      out += "sent Bearer eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJ" + std::to_string(n) + "In0.c2lnbmF0dXJl\n";
    } else {
      out += "state moved connecting -> connected after " + std::to_string(n) + " ms, bytes " + std::to_string(rng()) +
             "\n";
    }
  }
  return out;
}

struct Fixture {
  fs::path dir;
  std::string recipient;
  diagnostics::BundleSources sources;
  std::vector<std::string> files;  // what zip gets: the same texts as files
  std::size_t input_bytes = 0;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "pallacor-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    fs::create_directories(dir / "logs");
    tool("/usr/bin/age-keygen", {"-o", (dir / "key.txt").string()});
    recipient = tool("/usr/bin/age-keygen", {"-y", (dir / "key.txt").string()}).out;
    recipient.pop_back();
    const std::pair<std::string, std::string> texts[] = {
        {"logs/Pallacor.log", log_text(40'000, 1)},
        {"logs/Pallacor_2026-12-16_10-00-00.log", log_text(40'000, 2)},
        {"install.log", log_text(200'000, 3)},
        {"events.log", log_text(60'000, 4)},
    };
    for (const auto& [name, text] : texts) {
      std::ofstream(dir / name, std::ios::binary) << text;
      input_bytes += text.size();
    }
    auto runner = std::make_shared<platform::process::fake::FakeProcessRunner>();
    runner->answer("/usr/bin/journalctl", platform::process::fake::FakeProcessRunner::exited(0, texts[3].second));
    sources.app_version = "0.0.19";
    sources.log_folder = dir / "logs";
    sources.install_log = (dir / "install.log").string();
    sources.recipient = recipient;
    sources.session = util::JsonValue{{"auth", {{"authenticated", true}}}, {"wanIp", "203.0.113.7"}};
    sources.probes.runner = runner;
    sources.probes.hostname = [] { return std::string("desk-7"); };
    sources.probes.local_ip = [] { return std::optional<std::string>("192.168.1.20"); };
    util::JsonValue events = util::JsonValue::array();
    for (int i = 0; i < 500; ++i) {
      events.push_back(
          {{"at", "2026-12-17T09:00:00.000Z"}, {"kind", "vpn"}, {"detail", "connected " + std::to_string(i)}});
    }
    sources.connection_log = [events] { return util::JsonValue{{"events", events}}; };
    // The tools get the very files the bundle holds: one bundle, unpacked.
    const auto archive = diagnostics::build_diagnostics_archive(sources);
    std::ofstream(dir / "unpacked.zip", std::ios::binary) << archive.value();
    tool("/usr/bin/unzip", {"-q", "-o", (dir / "unpacked.zip").string(), "-d", (dir / "unpacked").string()});
    for (const auto& entry : fs::recursive_directory_iterator(dir / "unpacked")) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BundleVsZipAndAge(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string zip = (f.dir / "tools.zip").string();
  const std::string sealed = (f.dir / "tools.age").string();
  std::vector<std::string> zip_args = {"-6", "-X", "-q", "-j", zip};
  zip_args.insert(zip_args.end(), f.files.begin(), f.files.end());
  bench::measure_against(
      state,
      [&] {
        fs::remove(zip);
        tool("/usr/bin/zip", zip_args);
        tool("/usr/bin/age", {"-r", f.recipient, "-o", sealed, zip});
      },
      [&] { benchmark::DoNotOptimize(diagnostics::build_diagnostics_bundle(f.sources)); }, "x_zip_and_age");
}
BENCHMARK(BM_BundleVsZipAndAge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// One bundle built in a forked child, whose peak resident size the kernel
// reports when it ends (the pages the child itself touched: what building
// one bundle needs, apart from the benchmark's own).
void BM_BundlePeakMemory(benchmark::State& state) {
  Fixture& f = fixture();
  long peak_kb = 0;
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const auto bundle = diagnostics::build_diagnostics_bundle(f.sources);
      ::_exit(bundle ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    peak_kb = usage.ru_maxrss;
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak_kb);
  state.counters["input_kb"] = static_cast<double>(f.input_bytes) / 1024.0;
}
BENCHMARK(BM_BundlePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
