#pragma once

#include <string>

namespace lkl {

// The base addresses of every outside service the launcher talks to besides
// its own backend. Production code takes the public defaults; tests point each
// one at a loopback server. Bases carry no trailing '/'.
struct Endpoints {
    // Mojang's version manifest and version files.
    std::string minecraft_meta = "https://piston-meta.mojang.com";
    // Mojang's asset objects.
    std::string minecraft_resources = "https://resources.download.minecraft.net";
    // Libraries that name no repository of their own.
    std::string minecraft_libraries = "https://libraries.minecraft.net";
    // The Java runtime API (Adoptium).
    std::string java_runtime_api = "https://api.adoptium.net";
    // The NeoForge release repository.
    std::string neoforge_maven = "https://maven.neoforged.net";
    // Google sign-in: where the browser goes, and where the code is exchanged.
    std::string google_authorization = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string google_token = "https://oauth2.googleapis.com/token";

    bool operator==(const Endpoints&) const = default;
};

}  // namespace lkl
