/*
 * Builds a launcher data directory on disk for the start-up benchmark and returns the catalog body
 * that goes with it. Instance contents are derived from the loop counters, apart from the random
 * handles of the local instances. Each instance goes through `write_instance`, while the catalog
 * entries collect in one manifest that is afterwards both cached on disk and serialised for the
 * server. The data format is checked before anything is written here, and the log comes last, in
 * the game folder of the first instance. The first reported failure ends the build and leaves what
 * was already written in place.
 */
#include "library_data.hpp"

#include <cstdio>
#include <map>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "../pack_metadata.hpp"
#include "auth/storage.hpp"
#include "backend/catalog/catalog.hpp"
#include "backend/install/install_task.hpp"
#include "backend/settings_file.hpp"
#include "backend/startup.hpp"
#include "instance/metadata.hpp"
#include "instance/storage.hpp"
#include "instance/user_settings.hpp"
#include "utils/digest/sha1.hpp"
#include "utils/files/files.hpp"
#include "utils/text/text.hpp"
#include "utils/uuid.hpp"

namespace tarvin::bench {
namespace {

namespace fs = std::filesystem;

// The constant false lets a bool function write `return failed(...)`; functions that return an
// optional drop it and return nullopt themselves.
bool failed(const char* what, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", what, why.c_str());
  return false;
}

instance::LocalizedString both_languages(const std::string& en, const std::string& ru) {
  return std::map<std::string, std::string>{{"en", en}, {"ru", ru}};
}

// A pack's mods as its catalog lists them: a few hundred at most, each with its digest.
std::vector<instance::ModEntry> mod_entries(std::size_t count, const std::string& cdn) {
  // `cdn` has to be a parsable URL that ends in a slash: the jar name is appended as is and the
  // parse result is dereferenced at once. The digest is that of the name, since no jar is written.
  // Sizes climb by a fixed step, so mod 0 has 200,000 bytes and mod 2 has 215,838.
  std::vector<instance::ModEntry> mods;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = fmt::format("mod-{:03}-1.20.1.jar", i);
    mods.push_back({.mod_id = fmt::format("mod_{:03}", i),
                    .object = {.path = "mods/" + name,
                               .sha1 = utils::sha1_hex(name),
                               .size = 200'000 + 7'919 * i,
                               .url = *utils::Url::parse(cdn + name)},
                    .os = {}});
  }
  return mods;
}

// What the game writes while it runs: start-up, chatter, warnings and a few stack traces.
std::string game_log(std::size_t lines) {
  std::string text;
  text.reserve(lines * 100);
  std::size_t written = 0;
  // Drops whatever comes after the requested count, so the text has exactly `lines` lines even
  // when that cuts a stack trace short.
  auto add = [&](const std::string& line) {
    if (written == lines) return;
    text += line;
    text += '\n';
    ++written;
  };
  for (std::size_t i = 0; written < lines; ++i) {
    // Four rounds share a second. Round 500, the first error, falls in second 125 and is stamped
    // 12:02:05; the hour stays within 12 to 23.
    const std::size_t second = i / 4;
    auto head = [&](std::string_view thread, std::string_view level) {
      return fmt::format("[{:02}:{:02}:{:02}] [{}/{}]: ", 12 + second / 3600 % 12, second / 60 % 60,
                         second % 60, thread, level);
    };
    // The rarest case is tested first, so a round that fits several takes the rarest: 583 is a
    // multiple of both 53 and 11 and becomes a warning. An error round adds 14 lines (the record,
    // the exception and 12 frames), which is why rounds and written lines are counted apart.
    if (i % 997 == 500) {
      add(head("Render thread", "ERROR") + "Failed to handle packet, suppressing error");
      add("java.lang.NullPointerException: Cannot invoke "
          "\"net.minecraft.class_1297.method_5628()\" "
          "because \"entity\" is null");
      for (int frame = 0; frame < 12; ++frame) {
        add(
            fmt::format("\tat net.minecraft.class_634.method_{}(class_634.java:{}) "
                        "~[client-intermediary.jar:?]",
                        11'000 + frame, 400 + frame * 17));
      }
    } else if (i % 53 == 0) {
      add(head(fmt::format("Worker-Main-{}", i % 7), "WARN") +
          fmt::format("Missing sound for event: minecraft:item.goat_horn.sound.{}", i % 8));
    } else if (i % 11 == 0) {
      add(head("Render thread", "INFO") +
          fmt::format("[System] [CHAT] <Steve> going to the base at {} 64 {}", i % 2000,
                      (i * 7) % 2000));
    } else {
      add(head("Server thread", "INFO") +
          fmt::format("Saving chunks for level 'ServerLevel[New World]'/minecraft:overworld ({} "
                      "loaded, {} ms)",
                      400 + i % 300, i % 40));
    }
  }
  return text;
}

bool write_instance(const fs::path& data_dir, const instance::LocalInstance& descriptor,
                    const instance::InstanceMetadata& metadata,
                    const instance::InstanceUserSettings& settings) {
  // The metadata, the descriptor and the user settings are written in turn, stopping at the first
  // that fails; the empty game folders follow. `logs` is one of them because the long log goes
  // there later.
  const instance::InstanceDir dir(data_dir, descriptor.folder_name);
  if (auto written = instance::write_instance_metadata(dir, metadata); !written) {
    return failed("meta.json", written.error().message());
  }
  if (auto written = instance::write_instance_descriptor(data_dir, descriptor); !written) {
    return failed("local_instance.json", written.error().message());
  }
  if (auto written = instance::save_instance_user_settings(dir, settings); !written) {
    return failed("settings.json", written.error().message());
  }
  std::error_code error;
  for (const char* folder : {"mods", "config", "saves", "resourcepacks", "logs"}) {
    fs::create_directories(dir.minecraft_dir() / folder, error);
  }
  return !error || failed("game folder", error.message());
}

}  // namespace

std::optional<LibraryData> write_library_data(const fs::path& data_dir,
                                              const std::string& catalog_url,
                                              const LibraryShape& shape) {
  if (auto format = backend::check_data_format(data_dir); !format) {
    failed("data_format", format.error().message());
    return std::nullopt;
  }
  auto chain = fabric_pack_chain();
  if (!chain) {
    failed("version chain", chain.error());
    return std::nullopt;
  }
  // The chain's front serves alone as the version list of instances without a loader, so the chain
  // has to start with the game version itself.
  const std::vector<instance::VersionMetadata> vanilla = {chain->front()};
  const auto url = utils::Url::parse(catalog_url);
  if (!url) {
    failed("catalog URL", catalog_url);
    return std::nullopt;
  }
  // Keeps everything up to and including the last slash: a catalog at
  // ".../backend/instance_manifest.json" gives ".../backend/", and pack 1 then has its mods under
  // ".../backend/cdn/pack-001/".
  const std::string base = catalog_url.substr(0, catalog_url.rfind('/') + 1);

  LibraryData data;
  instance::InstanceManifest catalog;
  for (std::size_t i = 0; i < shape.catalog_packs; ++i) {
    // Padding is a minimum width, so pack 1000 is simply "pack-1000". The id is also the folder
    // name, and the log path at the end relies on this form.
    const std::string id = fmt::format("pack-{:03}", i);
    // Packs 0, 4, 8 and so on are plain game versions without mods; the other three in four carry
    // the loader chain.
    const bool fabric = i % 4 != 0;
    instance::InstanceMetadata metadata;
    metadata.id = id;
    metadata.display_name = both_languages(fmt::format("Adventure pack {}", i),
                                           fmt::format("Приключенческая сборка {}", i));
    metadata.versions = fabric ? *chain : vanilla;
    metadata.overrides_applied = true;
    metadata.default_xmx = i % 3 == 0 ? "6G" : "4G";
    // Multiplying by 37 scatters the mod counts over 0 to 300 instead of letting them grow with
    // the index: pack 1 gets 37 mods, pack 9 gets 333 % 301 = 32.
    if (fabric) metadata.mod_entries = mod_entries((i * 37) % 301, base + "cdn/" + id + "/");
    if (fabric && i % 5 == 1) {
      metadata.mod_sync.optional_sets.push_back(
          {.id = "shaders",
           .display_name = both_languages("Shaders", "Шейдеры"),
           .enabled_by_default = false,
           .mod_ids = {"mod_000"}});
    }
    // Serialised here only for the size and the digest; `write_instance` writes the file from the
    // same metadata. Any change to the metadata has to come before this point, or the digest no
    // longer describes it.
    std::string bytes;
    instance::serialize_instance_metadata(metadata, bytes);
    data.meta_bytes += bytes.size();

    instance::InstanceManifestEntry entry{
        .id = id,
        .format = 2,
        .display_name = metadata.display_name,
        .url = *utils::Url::parse(base + "packs/" + id + "/meta.json"),
        .sha1 = utils::sha1_hex(bytes),
        .required_java_version = "17",
        .minecraft_version = "1.20.1",
        .loader = fabric ? std::optional<std::string>("fabric") : std::nullopt,
        .optional_sets = metadata.mod_sync.optional_sets};
    // The last synced digest equals the one in the catalog entry, so the pack counts as in step
    // with its catalog. It is taken from `entry` here, before `entry` is moved into the manifest
    // below.
    const instance::LocalInstance descriptor{
        .handle = {backend::remote_instance_handle(catalog_url, id)},
        .folder_name = id,
        .state = instance::LocalInstanceState::Installed,
        .source = instance::RemoteSource{.manifest_url = *url, .id_in_manifest = id},
        .last_synced_sha1 = entry.sha1};
    // Gives some packs choices of their own: pack 6 turns the shaders on, pack 1 turns them off,
    // and pack 21 turns them off and also sets its own memory limit.
    instance::InstanceUserSettings settings;
    if (i % 5 == 1) settings.optional_mod_sets["shaders"] = i % 2 == 0;
    if (i % 7 == 0) settings.xmx_mb = 8192;
    if (!write_instance(data_dir, descriptor, metadata, settings)) return std::nullopt;
    catalog.instances.push_back(std::move(entry));
  }

  for (std::size_t i = 0; i < shape.local_instances; ++i) {
    instance::InstanceMetadata metadata;
    metadata.id = fmt::format("My world {}", i + 1);
    metadata.versions = i % 2 == 0 ? *chain : vanilla;
    metadata.overrides_applied = true;
    // No source and no synced digest are set, and nothing is added to the catalog, which is what
    // sets these apart from the packs. The random UUID makes the handles differ from run to run.
    const instance::LocalInstance descriptor{
        .handle = {std::string(instance::kLocalHandlePrefix) + utils::Uuid::new_v4().to_string()},
        .folder_name = metadata.id,
        .state = instance::LocalInstanceState::Installed};
    std::string bytes;
    instance::serialize_instance_metadata(metadata, bytes);
    data.meta_bytes += bytes.size();
    if (!write_instance(data_dir, descriptor, metadata, {})) return std::nullopt;
  }

  // The cached list and the served body come from the same manifest, so the launcher finds the
  // same packs in both.
  if (auto saved = backend::save_cached_manifest(data_dir, *url, catalog.instances); !saved) {
    failed("catalog cache", saved.error().message());
    return std::nullopt;
  }
  data.catalog_body = instance::serialize_instance_manifest(catalog);
  if (auto saved =
          backend::save_launcher_settings(data_dir, {.backend_urls = {*url}, .language = "en"});
      !saved) {
    failed("settings.json", saved.error().message());
    return std::nullopt;
  }
  auto accounts = auth::load_auth_storage(data_dir / "auth_data.json");
  if (!accounts) {
    failed("auth_data.json", accounts.error().message());
    return std::nullopt;
  }
  const auth::OfflineAccount steve = auth::make_offline_account("Steve");
  if (auto stored = auth::upsert_account(*accounts, steve.config, steve.data); !stored) {
    failed("auth_data.json", stored.error().message());
    return std::nullopt;
  }

  // Has to match the names the loops above give to index 0; without packs the log goes to the
  // first local instance.
  const std::string first =
      shape.catalog_packs > 0 ? std::string("pack-000") : std::string("My world 1");
  data.log_file = instance::InstanceDir(data_dir, first).minecraft_dir() / "logs" / "latest.log";
  if (auto written = utils::write_file_atomic(data.log_file, game_log(shape.log_lines)); !written) {
    failed("latest.log", written.error().message());
    return std::nullopt;
  }
  return data;
}

}  // namespace tarvin::bench
