#include "install/offline_uuid.h"

#include <openssl/evp.h>

#include <array>

#include "core/text.h"

namespace lkl::install {

std::string offline_uuid(std::string_view name) {
    std::string input = "OfflinePlayer:" + std::string(name);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // MD5 of a short text in memory cannot fail short of running out of memory.
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_md5(), nullptr);
    digest[6] = (digest[6] & 0x0F) | 0x30;
    digest[8] = (digest[8] & 0x3F) | 0x80;
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

}  // namespace lkl::install
