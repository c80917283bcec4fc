/*
 * Holds the current sign-in prompt for the pages that show it. Target, prompt and QR image are set
 * or dropped together before changed() fires, so a directly connected slot never sees them half
 * updated.
 */
#include "frontend/entity/auth_session.hpp"

#include <utility>

namespace tarvin::frontend {

AuthSession::AuthSession(QObject* parent) : QObject(parent) {}

void AuthSession::show_prompt(bridge::AuthTarget target, bridge::AuthPrompt prompt,
                              std::shared_ptr<const component::QrImage> qr_image) {
  target_ = std::move(target);
  prompt_ = std::move(prompt);
  qr_image_ = std::move(qr_image);
  emit changed();
}

void AuthSession::clear() {
  target_.reset();
  prompt_.reset();
  qr_image_.reset();
  emit changed();
}

}  // namespace tarvin::frontend
