#pragma once

// Detached Ed25519 signatures over release assets (64 raw bytes, as `openssl pkeyutl -sign
// -rawin` writes them).

#include <span>
#include <string_view>

namespace tarvin::backend {

// True only when `public_key_pem` is an Ed25519 public key in PEM form and `signature` is its
// valid signature of `data`.
bool verify_ed25519(std::string_view public_key_pem, std::span<const std::byte> data,
                    std::span<const std::byte> signature);

}  // namespace tarvin::backend
