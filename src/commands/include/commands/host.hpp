#pragma once
// Reports on the host: operating system, processor, memory, graphics adapter, recommended tier,
// and the docking tools.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/runtime.hpp"
#include "support/strict_json.hpp"

namespace cnui::commands {

struct SystemInfo {
  std::string os;
  std::string cpu_model;
  std::uint32_t cpu_cores = 0;
  double ram_gb = 0;
  std::optional<std::string> gpu_type;
  std::optional<double> gpu_vram_gb;
  std::uint8_t recommended_tier = 0;
  bool has_ollama = false;
};
CNUI_JSON_WRITER(SystemInfo, (os, "os"), (cpu_model, "cpuModel"), (cpu_cores, "cpuCores"), (ram_gb, "ramGb"),
                 (gpu_type, "gpuType"), (gpu_vram_gb, "gpuVramGb"), (recommended_tier, "recommendedTier"),
                 (has_ollama, "hasOllama"))

struct DockingCapabilities {
  bool vina_available = false;
  std::optional<std::string> vina_path;
  std::optional<std::string> vina_version;
  bool obabel_available = false;
  std::optional<std::string> obabel_path;
  std::optional<std::string> obabel_version;
};
CNUI_JSON_WRITER(DockingCapabilities, (vina_available, "vina_available"), (vina_path, "vina_path"),
                 (vina_version, "vina_version"), (obabel_available, "obabel_available"), (obabel_path, "obabel_path"),
                 (obabel_version, "obabel_version"))

struct GpuInfo {
  std::optional<std::string> name;
  std::optional<double> vram_gb;
};

// Reads the display report of the macOS system profiler. `total_memory_bytes` is asked only when
// an adapter is named without a usable video memory line.
GpuInfo parse_display_report(std::string_view output, const std::function<std::uint64_t()>& total_memory_bytes);

// Runs `program` (by default "system_profiler", found through the inherited PATH) and reads its
// report; a program that cannot be started gives nothing.
Task<GpuInfo> detect_gpu(std::string program = "system_profiler");

// The hardware tier from the video memory in GiB (none counts as 0).
std::uint8_t recommended_tier(std::optional<double> vram_gb);

// The model names of the logical processors listed in /proc/cpuinfo, one entry per processor
// (empty text when a processor names no model).
std::vector<std::string> parse_cpuinfo(std::string_view text);

struct OsRelease {
  std::optional<std::string> name;
  std::optional<std::string> version;
};
// NAME and VERSION_ID of an os-release file.
OsRelease parse_os_release(std::string_view text);

// "{name} {version}" with the fallbacks of the report.
std::string os_text(const std::optional<std::string>& name, const std::optional<std::string>& version);

// Total physical memory in bytes.
std::uint64_t total_memory_bytes();

// Version texts from the probes' collected output.
std::optional<std::string> vina_version_from(const Output& out);
std::optional<std::string> obabel_version_from(const Output& out);

}  // namespace cnui::commands
