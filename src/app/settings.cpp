#include "app/settings.h"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/data_dir.h"
#include "core/atomic_file.h"
#include "core/json_write.h"
#include "core/own_file.h"
#include "core/text.h"

namespace lkl::app {

void read_json(json::Cursor& in, Settings& settings) {
    json::read_object(in, "struct Settings", settings_keys(settings));
}

Settings default_settings() {
    return Settings{};
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_digit);
}

// A dotted IPv4 address whose first octet is 127: all of 127.0.0.0/8 is loopback.
bool is_loopback_ipv4(std::string_view host) {
    int octets = 0;
    while (true) {
        std::size_t dot = host.find('.');
        std::string_view octet = host.substr(0, dot);
        std::optional<std::uint64_t> value = parse_decimal(octet);
        if (octet.size() > 3 || !value || *value > 255)
            return false;
        if (octets == 0 && octet != "127")
            return false;
        ++octets;
        if (dot == std::string_view::npos)
            break;
        host.remove_prefix(dot + 1);
    }
    return octets == 4;
}

// Whether an address written without a scheme names this machine. Only then is
// plain http acceptable: a prefix test would send "localhost.example.org" or
// "127.example.org" (somebody else's hosts) a password without TLS.
bool names_loopback_host(std::string_view text) {
    std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return false;
    std::string_view host;
    std::string_view rest;
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    if (!rest.empty() && (rest[0] != ':' || !all_digits(rest.substr(1))))
        return false;
    return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

std::optional<std::string> text_refusal(std::string_view key, const std::string& text) {
    if (text.find('\0') != std::string::npos)
        return std::string(key) + " holds a NUL character";
    const bool path = key == "javaPath" || key == "gameDir";
    const std::size_t limit = path ? max_settings_path_bytes : max_settings_text_bytes;
    if (text.size() > limit)
        return std::string(key) + " is longer than " + std::to_string(limit) + " bytes";
    return std::nullopt;
}

// A text key whose text a save would refuse takes the text of the same key
// of another record.
template <class Key, class Fallback>
void replace_if_refused(const Key& key, const Fallback& fallback) {
    if constexpr (std::is_same_v<decltype(key.member), std::string&>) {
        if (text_refusal(key.name, key.member))
            key.member = fallback.member;
    }
}

template <class Keys, class Fallbacks, std::size_t... i>
void replace_refused_texts(const Keys& keys, const Fallbacks& fallbacks,
                           std::index_sequence<i...>) {
    (replace_if_refused(std::get<i>(keys), std::get<i>(fallbacks)), ...);
}

void replace_refused_texts(Settings& settings, const Settings& fallback) {
    auto keys = settings_keys(settings);
    replace_refused_texts(keys, settings_keys(fallback),
                          std::make_index_sequence<std::tuple_size_v<decltype(keys)>>{});
}

}  // namespace

std::string normalize_backend_url(std::string_view text) {
    // White space in front of trailing slashes is trimmed too ("a /" gives
    // "a"), so that normalising the result again changes nothing: the address
    // saved is the one in force after a restart.
    for (std::string_view before; before != text;) {
        before = text;
        text = without_trailing_slashes(trim_unicode_whitespace(text));
    }
    if (text.empty())
        text = default_backend_host;
    if (text.find("://") != std::string_view::npos)
        return std::string(text);
    std::string scheme = names_loopback_host(text) ? "http" : "https";
    return scheme + "://" + std::string(text);
}

std::optional<std::string> settings_refusal(const Settings& settings) {
    // Every text of the key list, so that a text field added later is bounded too.
    std::optional<std::string> refusal;
    auto check = [&](const auto& key) {
        if constexpr (std::is_same_v<decltype(key.member), const std::string&>) {
            if (!refusal)
                refusal = text_refusal(key.name, key.member);
        }
    };
    std::apply([&](const auto&... keys) { (check(keys), ...); }, settings_keys(settings));
    return refusal;
}

bool is_valid_pack_id(std::string_view id) {
    if (id.empty() || id.size() > 32)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
    });
}

Settings normalize_settings(Settings settings) {
    settings.backendUrl = normalize_backend_url(settings.backendUrl);
    settings.memoryMb = std::clamp(settings.memoryMb, min_memory_mb, max_memory_mb);
    settings.javaPath = std::string(trim_unicode_whitespace(settings.javaPath));
    settings.gameDir = std::string(trim_unicode_whitespace(settings.gameDir));
    settings.jvmArgs = std::string(trim_unicode_whitespace(settings.jvmArgs));
    settings.hue = static_cast<std::uint16_t>(settings.hue % 360);
    if (!is_valid_pack_id(settings.pack))
        settings.pack.clear();
    return settings;
}

void to_json(nlohmann::ordered_json& out, const Settings& settings) {
    out = json::write_object(settings_keys(settings));
}

Result<Settings, json::ReadError> read_settings(std::string_view bytes) {
    return json::parse<Settings>(bytes);
}

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
    return data_dir / "settings.json";
}

Settings load_settings(const std::filesystem::path& data_dir) {
    Settings defaults = normalize_settings(default_settings());
    auto bytes = read_record(settings_path(data_dir));
    if (!bytes.ok() || !*bytes)
        return defaults;
    auto read = read_settings(**bytes);
    if (!read.ok())
        return defaults;
    // The page builds every save from the settings in force: a text there
    // that a save refuses would make every later save fail.
    Settings settings = normalize_settings(read.release_value());
    replace_refused_texts(settings, defaults);
    return settings;
}

Result<void> save_settings_file(const Settings& settings, const std::filesystem::path& data_dir) {
    LKL_TRY(ensure_data_dir(data_dir));
    return write_record_atomic(settings_path(data_dir), json::dump_pretty(settings));
}

}  // namespace lkl::app
