// A PM QoS CPU latency request: while it is held the CPUs stay out of idle states whose
// wake-up takes longer than the latency asked for, so a periodic real-time thread wakes
// on time. On Linux the request is /dev/cpu_dma_latency held open with the latency
// written to it; closing it releases the request. The motion loop holds it at 0 while
// the platform is enabled and moving.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace krv::platform {

class CpuLatencyRequest {
 public:
  virtual ~CpuLatencyRequest() = default;  // releases a held request
  // Holds the request at `microseconds` (0: no deep idle states). False when it cannot
  // be held; the caller goes on without it. Holding a held request changes nothing.
  virtual bool hold(int32_t microseconds) = 0;
  virtual void release() = 0;
  virtual bool held() const = 0;
};

// The system's request through `device`. A device that cannot be opened (not there, no
// permission) is reported once per request object, in one debug line, and hold() then
// answers false without a new line.
std::unique_ptr<CpuLatencyRequest> makeCpuLatencyRequest(const std::string& device = "/dev/cpu_dma_latency");

// The test double: records what was asked for; hold() fails while `refuse` is set.
class RecordingCpuLatency final : public CpuLatencyRequest {
 public:
  bool hold(int32_t microseconds) override;
  void release() override;
  bool held() const override;

  void setRefuse(bool refuse);
  int holds() const;     // successful holds (from released to held)
  int releases() const;  // releases of a held request
  int32_t latency() const;

 private:
  mutable std::mutex mutex_;
  bool refuse_ = false, held_ = false;
  int holds_ = 0, releases_ = 0;
  int32_t latency_ = -1;
};

}  // namespace krv::platform
