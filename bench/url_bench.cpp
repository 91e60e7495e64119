// The URL parser against Boost.URL's RFC 3986 parser on the same texts (the
// baseline): the price of the browser rules (normalising, IDNA, IPv4 forms).
#include <benchmark/benchmark.h>

#include <boost/url/parse.hpp>

#include <string_view>

#include "util/url.h"
#include "measure_against.h"

namespace {

constexpr std::string_view kUrls[] = {
    "https://gw.example.com/api/ccd",
    "https://GW.Example.com:443/api/devices/abc?x=1#f",
    "https://auth.example.com/realms/zelvo/protocol/openid-connect/"
    "auth?client_id=app&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback&response_type=code&scope=openid",
    "http://127.0.0.1:49152/callback?code=abc&state=def",
    "https://[2001:db8::1]:8443/path/to/file",
};

constexpr std::string_view kIdnUrl =
    "https://b\xc3\xbc"
    "cher.example/";

using pallacor::bench::measure_against;

void BM_UrlParse(benchmark::State& state) {
  measure_against(
      state,
      [] {
        for (auto u : kUrls) benchmark::DoNotOptimize(boost::urls::parse_uri(u));
      },
      [] {
        for (auto u : kUrls) benchmark::DoNotOptimize(pallacor::util::Url::parse(u));
      });
}
BENCHMARK(BM_UrlParse)->UseManualTime();

// An internationalised host goes through libidn2; Boost.URL leaves it as
// percent-encoded bytes.
void BM_UrlParseIdn(benchmark::State& state) {
  measure_against(
      state, [] { benchmark::DoNotOptimize(boost::urls::parse_uri("https://b%C3%BCcher.example/")); },
      [] { benchmark::DoNotOptimize(pallacor::util::Url::parse(kIdnUrl)); });
}
BENCHMARK(BM_UrlParseIdn)->UseManualTime();

}  // namespace
