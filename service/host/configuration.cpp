/*
 * Gathers settings from files, environment and command line into one flat map of text, then turns
 * that text into typed host settings. Each source writes through set, so the order of the add
 * calls alone decides which value wins. Nothing is checked for meaning while loading;
 * HostSettings::read does that, falling back to defaults for absent keys and throwing with the key
 * and value for unusable ones. The machine's CPUs and memory enter only as the basis of the heavy
 * work defaults.
 */
#include "service/host/configuration.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "service/host/ascii.h"

namespace tessaline::host {
namespace {

constexpr std::string_view kEnvironmentPrefix = "TESSALINE_";

// Gives keys their stored form. Bytes are taken as unsigned char, so those of multi-byte UTF-8
// characters stay outside A-Z and pass through unchanged.
std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(foldAscii(c)); });
    return lower;
}

// Strips spaces and tabs only; text made of nothing else gives an empty string.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Walks the tree depth first and stores one entry per leaf: {"Host": {"HeavyWorkThreads": 4}}
// gives "Host:HeavyWorkThreads" with the text "4". Empty objects and arrays store nothing. Arrays
// from two sources merge by index, so a shorter later array leaves the earlier one's remaining
// elements in place.
void flatten(const nlohmann::json& node, const std::string& prefix, Configuration& into) {
    if (node.is_object()) {
        for (const auto& [key, child] : node.items()) flatten(child, prefix.empty() ? key : prefix + ":" + key, into);
    } else if (node.is_array()) {
        for (std::size_t i = 0; i < node.size(); ++i) flatten(node[i], prefix + ":" + std::to_string(i), into);
    } else if (node.is_string()) {
        // dump would keep the JSON quotes and escapes, so strings are taken out by value.
        into.set(prefix, node.get<std::string>());
    } else if (node.is_null()) {
        // A null still overrides an earlier source, and get then returns an empty string rather
        // than nullopt.
        into.set(prefix, "");
    } else {
        into.set(prefix, node.dump());
    }
}

void addJsonFile(Configuration& configuration, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;  // settings files are optional
    std::ostringstream text;
    text << in.rdbuf();
    configuration.addJson(text.str(), path.filename().string());
}

spdlog::level::level_enum parseLogLevel(std::string_view name) {
    struct Level {
        std::string_view name;
        spdlog::level::level_enum level;
    };
    static constexpr Level kLevels[] = {
        {"Trace", spdlog::level::trace},  {"Debug", spdlog::level::debug}, {"Information", spdlog::level::info},
        {"Warning", spdlog::level::warn}, {"Error", spdlog::level::err},   {"Critical", spdlog::level::critical},
        {"None", spdlog::level::off},
    };
    // Names match in any ASCII case; an unknown one stops the reading of settings instead of
    // falling back to a default level.
    for (const auto& level : kLevels) {
        if (equalsIgnoringAsciiCase(level.name, name)) return level.level;
    }
    throw std::runtime_error("Logging:LogLevel:Default \"" + std::string(name) +
                             "\" is not one of Trace, Debug, Information, Warning, Error, Critical, None");
}

std::chrono::milliseconds parseSeconds(std::string_view key, std::string_view text) {
    constexpr double kMaxSeconds = 86400;
    double seconds = 0;
    const std::string value = trim(text);
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The end check refuses trailing text such as "30s". Writing the test as !(seconds > 0) also
    // refuses NaN, for which every ordering comparison is false; infinity fails the upper bound.
    if (error != std::errc() || end != value.data() + value.size() || !(seconds > 0) || seconds > kMaxSeconds) {
        throw std::runtime_error(std::string(key) + " \"" + std::string(text) +
                                 "\" is not a number of seconds above 0 and up to 86400");
    }
    // "2.5" gives 2500 ms. Very small values such as 0.0001 would round to 0, so the result is
    // raised to 1 ms.
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

// A whole number from 0 to max; 0 stands for the setting's default.
std::uint64_t parseCount(std::string_view key, std::string_view text, std::uint64_t max) {
    std::uint64_t count = 0;
    const std::string value = trim(text);
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    // from_chars reads no minus sign for an unsigned type and reports overflow as an error, so
    // "-1" and numbers beyond 64 bits are refused along with "8x" and anything above max.
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || count > max) {
        throw std::runtime_error(std::string(key) + " \"" + std::string(text) + "\" is not a whole number from 0 to " +
                                 std::to_string(max) + " (0 for the default)");
    }
    return count;
}

// The cgroup v2 memory limit of the process, 0 when there is none.
std::uint64_t cgroupMemoryLimit() {
    std::ifstream in("/sys/fs/cgroup/memory.max");
    std::string text;
    // The file holds the word "max" when no limit is set. An unreadable file gives the same
    // answer, 0, so callers need only one test.
    if (!(in >> text) || text == "max") return 0;
    std::uint64_t limit = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    return error == std::errc() ? limit : 0;
}

}  // namespace

MachineResources MachineResources::current() {
    MachineResources machine;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // The affinity mask counts the CPUs this process may run on, which can be fewer than the
    // machine has. If the call fails, the thread library's count is used, which may be 0 and is
    // raised to 1.
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
        machine.cpus = static_cast<unsigned>(CPU_COUNT(&cpus));
    } else {
        machine.cpus = std::max(1u, std::thread::hardware_concurrency());
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Both factors are widened before multiplying so that the product is computed in 64 bits. 0
    // stands for an unknown size.
    machine.memoryBytes =
        pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
    // The limit counts only when it is lower than the physical memory or that is unknown; a limit
    // above it would promise memory that is not there.
    if (const std::uint64_t limit = cgroupMemoryLimit();
        limit > 0 && (machine.memoryBytes == 0 || limit < machine.memoryBytes)) {
        machine.memoryBytes = limit;
    }
    return machine;
}

Configuration Configuration::load(std::span<const char* const> args, const char* const* environment,
                                  const std::filesystem::path& directory) {
    // The environment name decides which second settings file applies.
    Configuration first;
    // This first pass serves only to find the environment name, which the environment variables or
    // the command line may override.
    addJsonFile(first, directory / "appsettings.json");
    first.addEnvironment(environment);
    first.addCommandLine(args);
    const std::string environmentName =
        first.get("environment").value_or(std::string(HostSettings::kDefaultEnvironment));

    // Starts again from an empty map: adding the second file on top of the first pass would let it
    // override environment variables and the command line.
    Configuration configuration;
    addJsonFile(configuration, directory / "appsettings.json");
    addJsonFile(configuration, directory / ("appsettings." + environmentName + ".json"));
    configuration.addEnvironment(environment);
    configuration.addCommandLine(args);
    return configuration;
}

std::optional<std::string> Configuration::get(std::string_view key) const {
    const auto found = values_.find(lowerAscii(key));
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

// The last write to a key wins, whatever the case it was written in.
void Configuration::set(std::string_view key, std::string value) { values_[lowerAscii(key)] = std::move(value); }

void Configuration::addJson(std::string_view json, std::string_view sourceName) {
    nlohmann::json document;
    try {
        // The last argument lets the parser skip comments in settings files; the one before it
        // makes it throw on errors.
        document = nlohmann::json::parse(json, nullptr, true, true);
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error(std::string(sourceName) + " is not valid JSON: " + e.what());
    }
    // Entries need a name, and a bare value or array at the top has none to give.
    if (!document.is_object()) throw std::runtime_error(std::string(sourceName) + " must hold a JSON object");
    flatten(document, "", *this);
}

void Configuration::addEnvironment(const char* const* environment) {
    for (; environment != nullptr && *environment != nullptr; ++environment) {
        const std::string_view entry(*environment);
        // The prefix is matched in its exact case, unlike the rest of the name, which set folds.
        if (!entry.starts_with(kEnvironmentPrefix)) continue;
        // The prefix contains no "=", so the position found is at or after its end and the length
        // computed next cannot wrap below zero.
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = entry.substr(kEnvironmentPrefix.size(), equals - kEnvironmentPrefix.size());
        std::string key;
        for (std::size_t i = 0; i < name.size(); ++i) {
            // TESSALINE_Host__HeavyWorkThreads becomes "Host:HeavyWorkThreads". Pairs are taken
            // from the left, so three underscores give ":_", and a single one stays as it is.
            if (name.substr(i, 2) == "__") {
                key += ':';
                ++i;
            } else {
                key += name[i];
            }
        }
        // Only the first "=" separates, so the value may contain more of them.
        if (!key.empty()) set(key, std::string(entry.substr(equals + 1)));
    }
}

void Configuration::addCommandLine(std::span<const char* const> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        // Arguments without the dashes, and a bare "--", are passed over without an error.
        if (!arg.starts_with("--") || arg.size() == 2) continue;
        const std::string_view option = arg.substr(2);
        // The form with "=" is tried first. Otherwise the next argument is consumed as the value
        // whatever it looks like, even if it starts with "--"; an option in last place has none
        // and throws.
        if (const auto equals = option.find('='); equals != std::string_view::npos) {
            set(option.substr(0, equals), std::string(option.substr(equals + 1)));
        } else if (i + 1 < args.size()) {
            set(option, args[++i]);
        } else {
            throw std::runtime_error("command-line option " + std::string(arg) + " has no value");
        }
    }
}

ListenUrl parseListenUrl(std::string_view text) {
    const std::string url = trim(text);
    // Always throws; the return type only lets each check be written as a return statement.
    const auto fail = [&](std::string_view why) -> ListenUrl {
        throw std::runtime_error("urls entry \"" + url + "\" " + std::string(why));
    };
    constexpr std::string_view kScheme = "http://";
    if (!startsWithIgnoringAsciiCase(url, kScheme)) {
        return fail("is not of the form http://host:port (only plain HTTP is served)");
    }
    // A view into url, which must stay alive and unchanged until the end of the function.
    std::string_view rest = std::string_view(url).substr(kScheme.size());
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        if (rest.substr(slash) != "/") return fail("has a path; give only http://host:port");
        rest = rest.substr(0, slash);
    }

    ListenUrl result{url, {}, 80};
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with("[")) {
        // The colons inside an IPv6 address would be mistaken for the port separator, so the
        // closing bracket is found first and only what follows it is read as a port.
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return fail("has an IPv6 address without its closing \"]\"");
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(":")) return fail("has text after the IPv6 address");
            port = after.substr(1);
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (!port.empty() || rest.ends_with(":")) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535) {
            return fail("has a port that is not a number from 0 to 65535");
        }
        result.port = static_cast<unsigned short>(value);
    }

    if (equalsIgnoringAsciiCase(host, "localhost")) {
        result.host = "localhost";
    } else if (host == "*" || host == "+" || host == "0.0.0.0") {
        result.host = "0.0.0.0";
    } else {
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(std::string(host), ec);
        if (ec) return fail("names a host that is not localhost, *, +, an IPv4 or a bracketed IPv6 address");
        if (address.is_v6() && !rest.starts_with("[")) return fail("has an IPv6 address without brackets");
        // Stores the library's own spelling of the address, so "0:0:0:0:0:0:0:1" becomes "::1".
        result.host = address.to_string();
    }
    return result;
}

bool HostSettings::isDevelopment() const { return equalsIgnoringAsciiCase(environment, "Development"); }

HostSettings HostSettings::read(const Configuration& configuration, const MachineResources& machine) {
    HostSettings settings;
    const std::string urls = configuration.get("urls").value_or(std::string(kDefaultUrls));
    std::string_view rest = urls;
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        const std::string entry = trim(rest.substr(0, semicolon));
        // Blank entries, as from ";;" or a final semicolon, are skipped; one bad entry fails the
        // whole reading.
        if (!entry.empty()) settings.urls.push_back(parseListenUrl(entry));
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    }
    // Covers a key that is present but holds only blanks and separators, which value_or does not
    // replace. At least one URL is therefore set.
    if (settings.urls.empty()) settings.urls.push_back(parseListenUrl(kDefaultUrls));

    settings.environment = configuration.get("environment").value_or(std::string(kDefaultEnvironment));
    if (settings.environment.empty()) settings.environment = kDefaultEnvironment;
    if (const auto level = configuration.get("Logging:LogLevel:Default"))
        settings.logLevel = parseLogLevel(trim(*level));
    if (const auto timeout = configuration.get("Host:RequestHeadersTimeoutSeconds")) {
        settings.requestHeadersTimeout = parseSeconds("Host:RequestHeadersTimeoutSeconds", *timeout);
    }

    const unsigned cpus = std::max(1u, machine.cpus);
    // Adding the share less one rounds the division up: 6 CPUs give (6 + 3) / 4 = 2 threads, and 1
    // CPU still gives 1.
    settings.heavyWorkThreads = (cpus + kDefaultHeavyWorkCpuShare - 1) / kDefaultHeavyWorkCpuShare;
    if (const auto threads = configuration.get("Host:HeavyWorkThreads")) {
        if (const auto count = parseCount("Host:HeavyWorkThreads", *threads, kMaxHeavyWorkThreads); count > 0) {
            settings.heavyWorkThreads = static_cast<unsigned>(count);
        }
    }
    // 2 GiB of memory gives 512 MiB, 64 GiB is capped at 1 GiB, and an unknown size of 0 is raised
    // to 64 MiB. These bounds apply to the default only, not to a configured budget.
    settings.heavyWorkMemoryBytes = static_cast<std::size_t>(std::clamp(
        machine.memoryBytes / kDefaultHeavyWorkMemoryShare, kMinHeavyWorkMemoryBytes, kMaxDefaultHeavyWorkMemoryBytes));
    if (const auto megabytes = configuration.get("Host:HeavyWorkMemoryMegabytes")) {
        if (const auto count = parseCount("Host:HeavyWorkMemoryMegabytes", *megabytes, kMaxHeavyWorkMemoryMegabytes);
            count > 0) {
            // Shifting by 20 turns megabytes into bytes. The largest accepted count, 2^30, gives
            // 2^50, so the 64-bit shift cannot overflow.
            settings.heavyWorkMemoryBytes = static_cast<std::size_t>(count << 20);
        }
    }
    return settings;
}

}  // namespace tessaline::host
