#pragma once

// The host's configuration: keys and values from appsettings.json, then
// appsettings.<Environment>.json, then TESSALINE_* environment variables, then
// the command line, each source overriding the ones before it. Keys are
// sections joined by ":" and match ignoring ASCII case.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace tessaline::host {

class Configuration {
public:
    // args without the program name; environment as in environ (NAME=value,
    // null-terminated); settings files are looked for in directory. A settings
    // file that is not valid JSON throws std::runtime_error.
    static Configuration load(std::span<const char* const> args, const char* const* environment,
                              const std::filesystem::path& directory);

    std::optional<std::string> get(std::string_view key) const;
    void set(std::string_view key, std::string value);

    // The flattened keys of a JSON document: objects give "a:b", arrays "a:0".
    void addJson(std::string_view json, std::string_view sourceName);
    // NAME=value entries with the prefix TESSALINE_ ("__" separates sections).
    void addEnvironment(const char* const* environment);
    // --key value, --key=value, --Section:Key=value.
    void addCommandLine(std::span<const char* const> args);

private:
    std::map<std::string, std::string> values_;  // keys lower-cased
};

struct ListenUrl {
    std::string text;         // as configured
    std::string host;         // "localhost", "0.0.0.0", "::", or an address
    unsigned short port = 0;  // 0 = any free port
};

// What the machine gives the process: the CPUs it may run on and the memory
// it may use (a cgroup limit when there is one, else the physical memory).
struct MachineResources {
    unsigned cpus = 1;
    std::uint64_t memoryBytes = 0;

    static MachineResources current();
};

// The host's settings, read once from the configuration.
struct HostSettings {
    static constexpr std::string_view kDefaultUrls = "http://localhost:5000";
    static constexpr std::string_view kDefaultEnvironment = "Production";
    static constexpr std::chrono::seconds kDefaultRequestHeadersTimeout{30};
    // Heavy work: by default a quarter of the CPUs, rounded up, and a quarter
    // of the memory, at most 1 GB; 0 in a setting also means its default.
    static constexpr unsigned kDefaultHeavyWorkCpuShare = 4;
    static constexpr unsigned kDefaultHeavyWorkMemoryShare = 4;
    static constexpr std::uint64_t kMaxDefaultHeavyWorkMemoryBytes = std::uint64_t{1} << 30;
    static constexpr std::uint64_t kMinHeavyWorkMemoryBytes = std::uint64_t{64} << 20;
    static constexpr unsigned kMaxHeavyWorkThreads = 1024;
    static constexpr std::uint64_t kMaxHeavyWorkMemoryMegabytes = std::uint64_t{1} << 30;

    std::vector<ListenUrl> urls;                               // "urls", ";"-separated
    std::string environment;                                   // "environment"
    spdlog::level::level_enum logLevel = spdlog::level::info;  // "Logging:LogLevel:Default"
    // "Host:RequestHeadersTimeoutSeconds": from the first byte of a request to
    // the end of its headers.
    std::chrono::milliseconds requestHeadersTimeout = kDefaultRequestHeadersTimeout;
    // "Host:HeavyWorkThreads": the threads that render heavy requests, off the
    // I/O threads, 1 to 1024.
    unsigned heavyWorkThreads = 1;
    // "Host:HeavyWorkMemoryMegabytes": the budget that heavy requests, queued,
    // running or being written, count against; beyond it they get 503.
    std::size_t heavyWorkMemoryBytes = kMinHeavyWorkMemoryBytes;

    bool isDevelopment() const;

    // Throws std::runtime_error naming the key and the value it cannot use.
    static HostSettings read(const Configuration& configuration,
                             const MachineResources& machine = MachineResources::current());
};

// "http://host:port": localhost, *, +, 0.0.0.0, [::], an IPv4 or a bracketed
// IPv6 address; the port defaults to 80. Throws std::runtime_error otherwise.
ListenUrl parseListenUrl(std::string_view text);

}  // namespace tessaline::host
