#include "daemon/traffic_sampler.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <set>

#include "include/exception.h"
#include "include/log.h"
#include "platform/base/file.h"
#include "platform/base/text.h"
#include "s2svpn/traffic_status.h"
#include "traffic/traffic_db_helper.h"
#include "utils/clock.h"

namespace VOSK::Tunvex {
namespace {

using Baseline = TrafficSampler::Baseline;
using Sampling = TrafficDbHelper::Sampling;

// Under /run, so that they end with the counters that they are about. The reading and the time,
// then a line a counter. The next one is written before its samples are stored, and becomes the
// baseline once they are: the database names the reading that its samples end with, so that a stop
// at any moment leaves one file that agrees with it.
constexpr char kBaselineFile[] = "/run/tunvexd.counters";
constexpr char kNextBaselineFile[] = "/run/tunvexd.counters.next";
constexpr char kClassPrefix[] = "class/";
constexpr char kTunnelPrefix[] = "tunnel/";

std::optional<Baseline> ReadBaseline(const char* file) {
  const std::string text = vosk::ReadFile(file).value_or("");
  const std::vector<std::string_view> words = vosk::SplitWords(text);
  if (words.size() < 2 || words.size() % 2 != 0) return std::nullopt;
  const auto reading = vosk::ParseNumber<int64_t>(words[0]);
  const auto time = vosk::ParseNumber<time_t>(words[1]);
  if (!reading || !time) return std::nullopt;

  Baseline baseline = {.reading = *reading, .time = *time};
  for (size_t i = 2; i < words.size(); i += 2) {
    const std::optional<uint64_t> bytes = vosk::ParseNumber<uint64_t>(words[i + 1]);
    if (!bytes) return std::nullopt;
    baseline.bytes.emplace(words[i], *bytes);
  }
  return baseline;
}

// What a stop while a file was staged left behind.
void RemoveStagedBaselines() {
  std::error_code error;
  const std::filesystem::path baseline(kBaselineFile);
  const std::string staged = baseline.filename().string() + ".";
  for (const auto& entry : std::filesystem::directory_iterator(baseline.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(staged) || name.find(".tmp.") == std::string::npos) continue;
    if (!vosk::RemoveFile(entry.path().string())) {
      TUNVEX_ERROR("Failed to remove [%s]: %m", name.c_str());
    }
  }
}

// The one whose samples the database holds; none when it cannot tell. A next file that the
// database names becomes the baseline at once: the next sampling writes over it.
std::optional<Baseline> LoadBaseline() {
  RemoveStagedBaselines();
  try {
    const std::optional<int64_t> stored = TrafficDbHelper::GetSampledReading();
    for (const char* file : {kNextBaselineFile, kBaselineFile}) {
      std::optional<Baseline> baseline = ReadBaseline(file);
      if (!baseline || baseline->reading != stored) continue;
      if (file == kNextBaselineFile && rename(kNextBaselineFile, kBaselineFile) != 0) {
        TUNVEX_ERROR("Failed to write [%s]: %m", kBaselineFile);
      }
      return baseline;
    }
  } catch (const TunvexException& error) {
    TUNVEX_ERROR("Failed to find how far the traffic is stored: %s", error.what());
  }
  return std::nullopt;
}

[[nodiscard]] bool WriteBaseline(const char* file, const Baseline& baseline) {
  std::string text = std::to_string(baseline.reading) + " " + std::to_string(baseline.time) + "\n";
  for (const auto& [name, bytes] : baseline.bytes)
    text += name + " " + std::to_string(bytes) + "\n";
  if (vosk::ReplaceFile(file, text)) return true;
  TUNVEX_ERROR("Failed to write [%s]: %m", file);
  return false;
}

int64_t NewReading() {
  std::random_device random;
  return std::uniform_int_distribution<int64_t>(1, std::numeric_limits<int64_t>::max())(random);
}

// The way from one baseline to the next.
struct Interval {
  // Notes the counter in `to`, and gives what it has gained.
  int64_t Gain(const std::string& name, uint64_t bytes) {
    to.bytes[name] = bytes;
    const auto old = from.bytes.find(name);
    const bool from_zero = old == from.bytes.end() || old->second > bytes;
    return static_cast<int64_t>(from_zero ? bytes : bytes - old->second);
  }

  // Carries these counters over as they were, so that what they have gained waits for the next
  // interval.
  void Keep(std::string_view prefix) {
    for (const auto& [name, bytes] : from.bytes) {
      if (name.starts_with(prefix)) to.bytes.emplace(name, bytes);
    }
  }

  // A sample can't be shorter than a second, even when the clock was set back.
  template <class Sample>
  Sample Stamped(Sample sample) const {
    sample.period = std::max<time_t>(to.time - from.time, 1);
    sample.time = to.time;
    return sample;
  }

  const Baseline& from;
  Baseline to;
};

void SampleClasses(const std::vector<TC::Counter>& counters, Interval& interval, Sampling& out) {
  using Client = std::pair<uint32_t, std::string>;
  std::map<Client, TrafficDbHelper::TrafficConf> clients;
  std::map<TUNVEX_VPN_TYPE, TrafficDbHelper::TrafficServiceConf> services;
  std::set<std::pair<TUNVEX_VPN_TYPE, std::string>> online;

  for (const auto& [interface, mark, owner, bytes] : counters) {
    const int64_t gain =
        interval.Gain(kClassPrefix + interface + "/" + std::to_string(mark), bytes);
    const bool upload = owner.direction == VPN_TRAN_UPLOAD;
    auto& client = clients[{owner.uid, owner.address}];
    auto& service = services[owner.service];
    (upload ? client.upload : client.download) += gain;
    (upload ? service.upload : service.download) += gain;
    service.online_user += online.emplace(owner.service, owner.address).second;
  }
  for (auto& [client, sample] : clients) {
    std::tie(sample.uid, sample.signature) = client;
    out.connections.push_back(interval.Stamped(sample));
  }
  for (auto& [service, sample] : services) {
    sample.pid = service;
    out.services.push_back(interval.Stamped(sample));
  }
}

// False when the IPsec daemon's counters cannot be read. The tunnels' bytes then wait, which is no
// reason to hold back the clients': a device without the daemon would otherwise store nothing.
bool SampleTunnels(Interval& interval, Sampling& out) {
  const std::optional<std::vector<TunnelTraffic>> associations = ReadTrafficStatus();
  if (!associations) {
    interval.Keep(kTunnelPrefix);
    return false;
  }

  std::map<int, TrafficDbHelper::TrafficS2SConf> tunnels;
  for (const TunnelTraffic& association : *associations) {
    const std::string name =
        vosk::Format("%s%d/%lu/", kTunnelPrefix, association.site_id, association.serial);
    auto& tunnel = tunnels[association.site_id];
    tunnel.upload += interval.Gain(name + "out", association.out_bytes);
    tunnel.download += interval.Gain(name + "in", association.in_bytes);
  }
  for (auto& [site_id, sample] : tunnels) {
    sample.tid = site_id;
    out.tunnels.push_back(interval.Stamped(sample));
  }
  return true;
}

// One sample that the database refuses would hold up all the others, at every sampling.
void DropUnfit(Sampling& sampling, bool keep_idle) {
  const auto unfit = [&](const auto& sample) {
    return !sample.IsValid() || (!keep_idle && sample.upload == 0 && sample.download == 0);
  };
  std::erase_if(sampling.connections, unfit);
  std::erase_if(sampling.services, unfit);
  std::erase_if(sampling.tunnels, unfit);
}

}  // namespace

TrafficSampler::TrafficSampler(TC& tc) : tc_(tc), LastTrafficSample(LoadBaseline()) {
  if (!LastTrafficSample) TryStore();
  tc_.SetCounterObserver(this);
}

void TrafficSampler::Sample() {
  if (!LastTrafficSample || LastTrafficSample->time != Clock::Get().Now()) Store(Rows::kAll);
}

void TrafficSampler::BeforeClassesGo() { TryStore(); }

// A new class may pass the count of its predecessor before the next sampling sees it fall. An
// outdated file would have the next daemon store bytes again, so none is better.
void TrafficSampler::AfterAllClassesWent() {
  if (!LastTrafficSample) return;
  std::erase_if(LastTrafficSample->bytes,
                [](const auto& entry) { return entry.first.starts_with(kClassPrefix); });
  if (!WriteBaseline(kBaselineFile, *LastTrafficSample)) (void)vosk::RemoveFile(kBaselineFile);
  // It can only hold this reading with the classes, or one that the database never got.
  (void)vosk::RemoveFile(kNextBaselineFile);
}

void TrafficSampler::TryStore() {
  try {
    Store(Rows::kOnlyWithBytes);
  } catch (const std::exception& error) {
    TUNVEX_ERROR("Failed to sample the traffic: %s", error.what());
  }
}

void TrafficSampler::Store(Rows rows) {
  const Baseline none;
  Interval interval = {LastTrafficSample ? *LastTrafficSample : none,
                       {.reading = NewReading(), .time = Clock::Get().Now()}};
  Sampling sampling;
  SampleClasses(tc_.ReadCounters(), interval, sampling);
  const bool tunnels_read = SampleTunnels(interval, sampling);
  DropUnfit(sampling, rows == Rows::kAll);
  // Without a baseline, nobody knows how much of the counters is stored already.
  if (!LastTrafficSample) sampling = {};
  sampling.reading = interval.to.reading;

  if (!WriteBaseline(kNextBaselineFile, interval.to)) throw FileOperationException();
  try {
    TrafficDbHelper::InsertSampling(sampling);
  } catch (...) {
    (void)vosk::RemoveFile(kNextBaselineFile);
    throw;
  }
  // Until then, the next file is the one that agrees with the database.
  if (rename(kNextBaselineFile, kBaselineFile) != 0) {
    TUNVEX_ERROR("Failed to write [%s]: %m", kBaselineFile);
  }
  LastTrafficSample = std::move(interval.to);
  if (!tunnels_read) throw FileOperationException();
}

}  // namespace VOSK::Tunvex
