#pragma once

// The sign-in waiting for the user, if any: what it is for, what the user must do, and the QR
// code of its link.

#include <QObject>
#include <memory>
#include <optional>

#include "bridge/auth_prompt.hpp"
#include "frontend/component/qr_image.hpp"

namespace tarvin::frontend {

class AuthSession final : public QObject {
  Q_OBJECT

 public:
  explicit AuthSession(QObject* parent = nullptr);

  // The target and the prompt are both present or both absent.
  const std::optional<bridge::AuthTarget>& target() const noexcept { return target_; }
  const std::optional<bridge::AuthPrompt>& prompt() const noexcept { return prompt_; }
  // None without a prompt, or when the link could not be encoded.
  const std::shared_ptr<const component::QrImage>& qr_image() const noexcept { return qr_image_; }

  void show_prompt(bridge::AuthTarget target, bridge::AuthPrompt prompt,
                   std::shared_ptr<const component::QrImage> qr_image);
  void clear();

 signals:
  void changed();

 private:
  std::optional<bridge::AuthTarget> target_;
  std::optional<bridge::AuthPrompt> prompt_;
  std::shared_ptr<const component::QrImage> qr_image_;
};

}  // namespace tarvin::frontend
