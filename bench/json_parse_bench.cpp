// Reading large JSON objects: a 1 MiB object of 100,000 keys, the size of the
// largest policy file accepted and of a controller reply with many proxies
// (target: well under 100 ms), and a 1 MiB policy exchange file.
#include "base/json/json.h"
#include "features/policy/models/policy.h"
#include "features/policy/services/policy_config_codec.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace zarv;

namespace {

// {"k00000":0,"k00001":1,...}: 100,000 keys in about 1 MiB.
std::string objectOfManyKeys(int keys) {
  std::string text = "{";
  char buffer[32];
  for (int i = 0; i < keys; ++i) {
    std::snprintf(buffer, sizeof buffer, "%s\"k%05d\":%d", i ? "," : "", i, i % 10);
    text += buffer;
  }
  text += "}";
  return text;
}

// A policy file just under the 1 MiB cap whose rule object carries many
// extra keys, the shape that made each insert search all earlier keys.
QString largePolicyFile() {
  std::string rule = R"({"rule_type":"domain","match_value":"example.com","action":"proxy")";
  char buffer[32];
  for (int i = 0; rule.size() < 1000000; ++i) {
    std::snprintf(buffer, sizeof buffer, ",\"x%05d\":%d", i, i % 10);
    rule += buffer;
  }
  rule += "}";
  return QString::fromStdString(R"({"schema":"zarv.policy","version":1,"policy":{"name":"Large","rules":[)" + rule +
                                "]}}");
}

void BM_ParseObjectOf100kKeys(benchmark::State &state) {
  const std::string text = objectOfManyKeys(100000);
  for (auto _ : state) {
    OrderedJson value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["keys"] = 100000;
}
BENCHMARK(BM_ParseObjectOf100kKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookUpEveryKeyOf100k(benchmark::State &state) {
  const OrderedJson value = json::parse(objectOfManyKeys(100000));
  char key[16];
  for (auto _ : state) {
    std::size_t found = 0;
    for (int i = 0; i < 100000; ++i) {
      std::snprintf(key, sizeof key, "k%05d", i);
      found += value.contains(key) ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LookUpEveryKeyOf100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePolicyFileOf1MiB(benchmark::State &state) {
  const QString text = largePolicyFile();
  for (auto _ : state) {
    Policy policy = PolicyConfigCodec::decode(text);
    benchmark::DoNotOptimize(policy);
  }
  state.counters["bytes"] = static_cast<double>(text.toUtf8().size());
}
BENCHMARK(BM_DecodePolicyFileOf1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
