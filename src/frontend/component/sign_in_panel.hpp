#pragma once

// The modal card shown while a sign-in waits for the user in a browser: what the sign-in is for,
// the link (and the code to enter there), the link as a QR code, a button that opens the link
// and one that cancels. It follows the AuthSession entity and never changes it: Cancel asks the
// backend, and the card goes only when the backend reports the sign-in over.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bridge/auth_prompt.hpp"
#include "bridge/views.hpp"
#include "frontend/context.hpp"

class QLabel;

namespace tarvin::frontend {
class AuthSession;
}

namespace tarvin::frontend::component {

class IconButton;
class ModalOverlay;
class TitledPanel;

// The card's texts, in the current language.
struct SignInTexts {
  std::optional<std::string> context;      // "auth-context"
  std::string instruction;                 // "auth-instruction"
  std::optional<std::string> device_code;  // "auth-device-code"
  std::string url;                         // what "auth-open-link" opens

  friend bool operator==(const SignInTexts&, const SignInTexts&) = default;
};

// "Signing in to launch {name}".
std::string auth_context_text(std::string_view name);

// None without a prompt. A launch sign-in names the first instance with its handle, else the
// handle itself.
std::optional<SignInTexts> sign_in_texts(const std::optional<bridge::AuthTarget>& target,
                                         const std::optional<bridge::AuthPrompt>& prompt,
                                         std::span<const bridge::InstanceView> instances);

class SignInPanel final : public QWidget {
 public:
  // Covers `host` whole, above its other children; hidden while the session holds no prompt.
  // Links open through the context's link opener, and only http and https ones.
  SignInPanel(const LauncherContext& context, QWidget* host);

  // Sends CancelAuth; the card stays until the backend answers.
  void cancel() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void open_link() const;
  void give_focus_back();

  LauncherContext context_;
  ModalOverlay* overlay_;
  TitledPanel* card_;
  QLabel* context_line_;
  QLabel* instruction_;
  QLabel* device_code_;
  QWidget* qr_row_;
  QLabel* qr_;
  IconButton* open_link_;
  IconButton* cancel_;
  std::string url_;
  std::optional<std::uint64_t> qr_id_;
  QPointer<QWidget> focus_before_;  // where the focus was when the card came up
};

}  // namespace tarvin::frontend::component
