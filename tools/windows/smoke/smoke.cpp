// Every library of the sysroot once, the way the program uses it.
#include <string>
#include <thread>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <expat.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <qrcodegen.hpp>
#include <re2/re2.h>
#include <toml++/toml.h>
#include <unicode/ucnv.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <yaml-cpp/yaml.h>
#include <zip.h>
#include <zlib.h>

namespace {

// A self-signed certificate for 127.0.0.1.
struct Identity {
  // Both pointers are owned by whoever calls make_identity(), which must free them; there is no
  // destructor. The PEM text holds the certificate only, not the key.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem;
};

Identity make_identity() {
  Identity id;
  id.key = EVP_EC_gen("P-256");
  id.cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(id.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(id.cert), 1);
  // Valid from a minute ago until an hour from now.
  X509_gmtime_adj(X509_getm_notBefore(id.cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(id.cert), 3600);
  X509_set_pubkey(id.cert, id.key);
  X509_NAME* name = X509_get_subject_name(id.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, so the certificate can act as its own authority when the
  // client is given it as the CA.
  X509_set_issuer_name(id.cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, id.cert, id.cert, nullptr, nullptr, 0);
  // The client connects by address, and this IP entry is what the address in the URL is matched
  // against.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(id.cert, san, -1);
  // X509_add_ext() stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(san);
  // The signature covers the fields set above, so it has to come after all of them.
  X509_sign(id.cert, id.key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, id.cert);
  char* data = nullptr;
  // The pointer refers to memory inside the BIO, so the text is copied before the BIO is freed.
  long size = BIO_get_mem_data(bio, &data);
  id.pem.assign(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return id;
}

// Write callback for curl. It may run several times for one body, so it appends, and it must
// return the full byte count because curl treats any other number as an error and aborts the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

TEST(Smoke, CurlTalksTlsToALoopbackServer) {
  Identity id = make_identity();
  httplib::SSLServer server(id.cert, id.key);
  ASSERT_TRUE(server.is_valid());
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello over tls", "text/plain");
  });
  // Binding first gives the port for the URL before the server starts listening.
  int port = server.bind_to_any_port("127.0.0.1");
  // This call blocks until server.stop(), so it needs its own thread; the loop after it holds the
  // client back until the server is running.
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* curl = curl_easy_init();
  std::string body;
  std::string url = fmt::format("https://127.0.0.1:{}/hello", port);
  curl_blob ca{id.pem.data(), id.pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  // Bypasses any proxy set in the environment, so the request goes straight to loopback.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // The transfer result is checked only after shutdown, so a failed request still stops the
  // server. Without stop(), join() would wait for ever.
  server.stop();
  thread.join();
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  EXPECT_EQ(body, "hello over tls");
  X509_free(id.cert);
  EVP_PKEY_free(id.key);
}

TEST(Smoke, IcuConvertsAndMapsHosts) {
  // ICU calls return at once when the status passed in already holds a failure, so it is checked
  // after each step before being reused.
  UErrorCode status = U_ZERO_ERROR;
  const char cp1251[] = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет"
  char utf8[64] = {};
  // The length -1 means the input ends at its NUL. Six single-byte letters become twelve bytes of
  // UTF-8.
  int32_t n = ucnv_convert("UTF-8", "windows-1251", utf8, sizeof utf8, cp1251, -1, &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  EXPECT_EQ(std::string(utf8, n), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");

  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  char ascii[64] = {};
  // Only the non-ASCII label is turned into its "xn--" form; "example" stays as it is.
  n = uidna_nameToASCII_UTF8(idna, "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.example", -1,
                             ascii, sizeof ascii, &info, &status);
  uidna_close(idna);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  EXPECT_EQ(std::string(ascii, n), "xn--e1afmkfd.example");
}

TEST(Smoke, ZipRoundTripsInMemory) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  ASSERT_NE(source, nullptr);
  // The opened archive takes over one reference to the source and zip_close() releases it. The
  // extra reference keeps the written bytes alive for the second open, whose zip_discard()
  // releases the last one.
  zip_source_keep(source);
  zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  static const char text[] = "zipped text zipped text zipped text";
  // The final 0 tells libzip not to free the text. It must stay valid until zip_close(), which is
  // when the entry is read and compressed; the static array does.
  zip_source_t* entry = zip_source_buffer(archive, text, sizeof text - 1, 0);
  ASSERT_GE(zip_file_add(archive, "dir/a.txt", entry, 0), 0);
  ASSERT_EQ(zip_close(archive), 0);

  archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  zip_file_t* file = zip_fopen(archive, "dir/a.txt", 0);
  ASSERT_NE(file, nullptr);
  char buffer[64] = {};
  zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
  zip_fclose(file);
  zip_discard(archive);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), text);
}

TEST(Smoke, ArchiveRoundTripsTarGz) {
  std::vector<char> buffer(1 << 16);
  size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter_gzip(writer);
  ASSERT_EQ(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "jdk/bin/java.exe");
  // The tar header carries the size, so it is set before the header is written and matches the
  // five bytes of "hello".
  archive_entry_set_size(entry, 5);
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0755);
  archive_write_header(writer, entry);
  archive_write_data(writer, "hello", 5);
  archive_entry_free(entry);
  // Freeing the writer also closes it, which flushes the gzip stream; only then is "used" the full
  // length for the reader.
  archive_write_free(writer);

  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  ASSERT_EQ(archive_read_open_memory(reader, buffer.data(), used), ARCHIVE_OK);
  archive_entry* read_entry = nullptr;
  ASSERT_EQ(archive_read_next_header(reader, &read_entry), ARCHIVE_OK);
  EXPECT_STREQ(archive_entry_pathname(read_entry), "jdk/bin/java.exe");
  char data[8] = {};
  // Asks for 8 bytes and gets 5, since reading stops at the end of the entry.
  EXPECT_EQ(archive_read_data(reader, data, sizeof data), 5);
  archive_read_free(reader);
}

TEST(Smoke, TextFormatsParse) {
  // FullMatch covers the whole text, and [^/]* keeps the match from reaching into a subdirectory.
  EXPECT_TRUE(RE2::FullMatch("mods/fabric-api-0.92.jar", R"(mods/[^/]*\.jar)"));

  toml::table table = toml::parse("[mod]\nid = \"example\"\n");
  EXPECT_EQ(table["mod"]["id"].value_or(std::string{}), "example");

  YAML::Node yaml = YAML::Load("name: example\nversion: 2\n");
  EXPECT_EQ(yaml["version"].as<int>(), 2);

  // The ordered type keeps "b" before "a"; plain nlohmann::json would sort the keys.
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(json.dump(), R"({"b":1,"a":2})");

  XML_Parser parser = XML_ParserCreate(nullptr);
  int elements = 0;
  XML_SetUserData(parser, &elements);
  XML_SetStartElementHandler(
      parser, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<int*>(data); });
  static const char xml[] = "<metadata><versioning><latest>1</latest></versioning></metadata>";
  // The last argument marks the final piece of input, so an unclosed element would be an error.
  // The handler counts three start tags: metadata, versioning and latest.
  EXPECT_EQ(XML_Parse(parser, xml, sizeof xml - 1, 1), XML_STATUS_OK);
  XML_ParserFree(parser);
  EXPECT_EQ(elements, 3);

  qrcodegen::QrCode qr =
      qrcodegen::QrCode::encodeText("https://127.0.0.1/", qrcodegen::QrCode::Ecc::LOW);
  // The smallest QR code is 21 modules wide.
  EXPECT_GT(qr.getSize(), 20);

  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest("abc", 3, digest, &size, EVP_sha256(), nullptr);
  EXPECT_EQ(fmt::format("{:02x}{:02x}", digest[0], digest[1]), "ba78");
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3), 0x352441c2u);
}
