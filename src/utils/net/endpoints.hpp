#pragma once

// Every fixed host the program talks to, with its public default. Start-up builds one record and
// hands it down to whatever sends requests; tests build one that points at a loopback server.
// The program has no setting that redirects these hosts. Addresses that come from data (catalogs,
// instance metadata, runtime archives) are not here.

#include "utils/json/json_fwd.hpp"
#include "utils/url/url.hpp"

namespace tarvin::utils {

// The public default of each host, as written in the record below.
inline constexpr std::string_view kZuluApiDefault = "https://api.azul.com";
inline constexpr std::string_view kElyByAccountDefault = "https://account.ely.by";
inline constexpr std::string_view kMicrosoftLoginDefault = "https://login.live.com";
inline constexpr std::string_view kXboxUserAuthDefault = "https://user.auth.xboxlive.com";
inline constexpr std::string_view kXboxXstsDefault = "https://xsts.auth.xboxlive.com";
inline constexpr std::string_view kMinecraftServicesDefault = "https://api.minecraftservices.com";
inline constexpr std::string_view kForgeFilesDefault = "https://files.minecraftforge.net";
inline constexpr std::string_view kForgeMavenDefault = "https://maven.minecraftforge.net";
inline constexpr std::string_view kNeoforgeMavenDefault = "https://maven.neoforged.net";
inline constexpr std::string_view kVersionManifestDefault = "https://piston-meta.mojang.com";
inline constexpr std::string_view kFabricMetaDefault = "https://meta.fabricmc.net";
inline constexpr std::string_view kLogPasteDefault = "https://api.mclo.gs";
inline constexpr std::string_view kHomeServerDefault = "https://tarvin.example";
inline constexpr std::string_view kAuthlibInjectorDefault = "https://github.com";

// Below the home server: the catalog of the launcher's own backend.
inline constexpr std::string_view kDefaultCatalogPath = "/data/instance_manifest.json";

struct Endpoints {
  // The Azul Zulu package API: scheme, host and port only; the Java provisioning appends
  // "/metadata/v1/zulu/packages/...".
  Url zulu_api = default_url(kZuluApiDefault);
  // The Ely.by account service: scheme, host and port only; the Ely.by sign-in appends its pages
  // ("/oauth2/v1", "/oauth2/code/success") and endpoints ("/api/oauth2/v1/token",
  // "/api/account/v1/info").
  Url elyby_account = default_url(kElyByAccountDefault);
  // The Microsoft account OAuth service ("/oauth20_connect.srf", "/oauth20_token.srf").
  Url microsoft_login = default_url(kMicrosoftLoginDefault);
  // Xbox Live user authentication ("/user/authenticate").
  Url xbox_user_auth = default_url(kXboxUserAuthDefault);
  // Xbox Live XSTS authorization ("/xsts/authorize").
  Url xbox_xsts = default_url(kXboxXstsDefault);
  // The Minecraft services ("/authentication/login_with_xbox", "/minecraft/profile").
  Url minecraft_services = default_url(kMinecraftServicesDefault);
  // The Forge files service ("/net/minecraftforge/forge/promotions_slim.json" and
  // "/net/minecraftforge/forge/maven-metadata.json").
  Url forge_files = default_url(kForgeFilesDefault);
  // The Forge maven repository ("/net/minecraftforge/forge/<version>/..." installers).
  Url forge_maven = default_url(kForgeMavenDefault);
  // The NeoForge maven repository ("/releases/net/neoforged/neoforge/...").
  Url neoforge_maven = default_url(kNeoforgeMavenDefault);
  // The game's version manifest service ("/mc/game/version_manifest_v2.json"); the version
  // documents it lists carry their own absolute URLs.
  Url version_manifest = default_url(kVersionManifestDefault);
  // The Fabric meta service ("/v2/versions/loader/...").
  Url fabric_meta = default_url(kFabricMetaDefault);

  // The public log-paste service ("/1/log").
  Url log_paste = default_url(kLogPasteDefault);
  // The launcher's home server: scheme, host and port only; the default backend's catalog is
  // "/data/instance_manifest.json" below it.
  Url home_server = default_url(kHomeServerDefault);
  // Where the pinned authlib-injector release is published: scheme, host and port only; the
  // agent's release path ("/yushijinhun/authlib-injector/releases/download/...") is appended.
  Url authlib_injector = default_url(kAuthlibInjectorDefault);

  // Hosts still to join here, each as one member with its public default and a line in
  // all_at(): game assets, libraries.

  // The home server's catalog, the backend a fresh installation starts with.
  Url default_catalog_url() const;

  // Every host at `base` (a loopback fake server in tests); the paths stay each client's own.
  static Endpoints all_at(const Url& base);

  friend bool operator==(const Endpoints&, const Endpoints&) = default;

 private:
  // Parses one of the fixed defaults above (which always parse).
  static Url default_url(std::string_view text);
};

// As JSON: an object whose keys are the member names above ("zulu_api", "log_paste", ...), each
// an absolute URL; a member left out keeps its public default. Any other key, a key given twice
// or a text that is not an absolute URL is refused. Written with every member.
struct EndpointsCodec {
  json::Result<Endpoints> read(const json::In& in) const;
  // One member into `endpoints`; false when `key` names no member (for a file that holds the
  // record's keys beside keys of its own).
  static json::Result<bool> read_member(std::string_view key, const json::In& value,
                                        Endpoints& endpoints);
  void write(json::Writer& writer, const Endpoints& endpoints) const;
};
const EndpointsCodec& json_codec(json::For<Endpoints>);

}  // namespace tarvin::utils
