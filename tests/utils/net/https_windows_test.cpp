// HTTPS on Windows, where curl carries no certificate bundle and trusts what the system's
// certificate store trusts: a loopback server whose certificate no trusted root signed is refused.
// (Wine's store takes no test root that curl would then see, so the accepted case is not here.)

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/eventually.hpp"
#include "utils/error_chain.hpp"
#include "utils/net/http.hpp"

namespace tarvin::utils::http {
namespace {

using namespace std::chrono_literals;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

Key new_key() { return Key(EVP_EC_gen("P-256")); }

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate valid for a day, for `key`, named `name` and signed by `issuer_key` (by the
// certificate itself when there is no issuer); a root may sign others, a server's names
// 127.0.0.1.
Certificate new_certificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuer_key,
                            bool root) {
  Certificate certificate(X509_new());
  X509* made = certificate.get();
  X509_set_version(made, 2);
  static long serial = GetCurrentProcessId() * 1000L;
  ASN1_INTEGER_set(X509_get_serialNumber(made), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(made), -3600);
  X509_gmtime_adj(X509_getm_notAfter(made), 24 * 3600);
  X509_set_pubkey(made, key);
  X509_NAME* subject = X509_get_subject_name(made);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(made, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
  X509* signer = issuer != nullptr ? issuer : made;
  if (root) {
    add_extension(made, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(made, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(made, signer, NID_basic_constraints, "CA:FALSE");
    add_extension(made, signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(made, signer, NID_ext_key_usage, "serverAuth");
  }
  add_extension(made, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) add_extension(made, signer, NID_authority_key_identifier, "keyid");
  EXPECT_GT(X509_sign(made, issuer_key != nullptr ? issuer_key : key, EVP_sha256()), 0);
  return certificate;
}

// An HTTPS server on 127.0.0.1 answering "secure" with the given certificate.
class HttpsServer {
 public:
  HttpsServer(X509* certificate, EVP_PKEY* key) : server_(certificate, key) {
    EXPECT_TRUE(server_.is_valid());
    server_.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("secure", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    EXPECT_TRUE(test::eventually([this] { return server_.is_running(); }));
  }
  ~HttpsServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(WindowsHttps, AServerNoTrustedRootVouchesForIsRefusedWithTheReason) {
  Key root_key = new_key();
  Certificate root = new_certificate(root_key.get(), "Unknown Root", nullptr, nullptr, true);
  Key key = new_key();
  Certificate self_signed = new_certificate(key.get(), "127.0.0.1", nullptr, nullptr, false);
  Certificate by_unknown_root =
      new_certificate(key.get(), "127.0.0.1", root.get(), root_key.get(), false);
  auto client = Client::build({.connect_timeout = 60s});
  ASSERT_TRUE(client) << client.error().message();
  for (X509* certificate : {self_signed.get(), by_unknown_root.get()}) {
    HttpsServer server(certificate, key.get());
    auto response = client->get(server.url());
    ASSERT_FALSE(response) << response->body;
    EXPECT_EQ(response.error().kind(), HttpError::Kind::Transport);
    EXPECT_EQ(response.error().message(), "error sending request for url (" + server.url() + ")");
    const std::string reason = error_with_causes(response.error());
    EXPECT_NE(reason.find("SSL certificate problem"), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace tarvin::utils::http
