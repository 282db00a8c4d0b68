/* Links zlib, libsodium, gumbo and libcurl (each where HAVE_name says it is built) and checks that
 * each works: a compression round trip, a known SHA-256 and a signature, an HTML parse, and an HTTP
 * download from the address given (a local server the calling script started). */
#include <zlib.h>
#ifdef HAVE_LIBSODIUM
#include <sodium.h>
#endif
#ifdef HAVE_GUMBO
#include <gumbo.h>
#endif
#ifdef HAVE_CURL
#include <curl/curl.h>
#endif

#include <stdio.h>
#include <string.h>

#include "check.h"

static void check_zlib(void) {
  const char text[] = "Радио radio radio radio radio radio";
  unsigned char packed[128], unpacked[128];
  /* Both sizes go in as the room available and come back as the bytes written, so packedSize is
     the true compressed length by the time uncompress reads it. */
  uLongf packedSize = sizeof packed, unpackedSize = sizeof unpacked;
  CHECK(compress(packed, &packedSize, (const Bytef*)text, sizeof text) == Z_OK, "compress");
  CHECK(uncompress(unpacked, &unpackedSize, packed, packedSize) == Z_OK, "uncompress");
  /* The terminating zero was compressed too, so the length is compared with the full sizeof text. */
  CHECK(unpackedSize == sizeof text && memcmp(unpacked, text, sizeof text) == 0, "round trip");
  printf("zlib %s\n", zlibVersion());
}

#ifdef HAVE_LIBSODIUM
static void check_sodium(void) {
  /* The well-known SHA-256 test value for the three bytes "abc". */
  static const unsigned char abcDigest[32] = {
      0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
      0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  unsigned char digest[crypto_hash_sha256_BYTES], pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  unsigned char message[] = "update 1.2.3";
  /* Must come before the other calls, as it sets up the random generator that makes the keys. It
     returns 1 when already initialised, so just a negative value is a failure. */
  CHECK(sodium_init() >= 0, "sodium_init");
  crypto_hash_sha256(digest, (const unsigned char*)"abc", 3);
  CHECK(memcmp(digest, abcDigest, sizeof digest) == 0, "SHA-256 of abc");
  /* The keys are new on each run, so the signature has no fixed value to compare with; it is
     tested by verifying it. */
  crypto_sign_keypair(pk, sk);
  crypto_sign_detached(sig, NULL, message, sizeof message, sk);
  CHECK(crypto_sign_verify_detached(sig, message, sizeof message, pk) == 0, "good signature");
  /* Flips one bit, turning the first letter from u to t. The signature made for the old text must
     then be refused, which shows that verification depends on the message. */
  message[0] ^= 1;
  CHECK(crypto_sign_verify_detached(sig, message, sizeof message, pk) != 0, "bad signature refused");
  printf("libsodium %s\n", sodium_version_string());
}
#endif

#ifdef HAVE_GUMBO
static void check_gumbo(void) {
  /* The fragment has no html, head or body and leaves its row open. An HTML5 parser supplies the
     missing elements, so the root is html with two children, head and body. */
  GumboOutput* out = gumbo_parse("<table><tr><td>Слушателей</td><td>42</td></table>");
  const GumboVector* html = &out->root->v.element.children;
  CHECK(out->root->v.element.tag == GUMBO_TAG_HTML && html->length == 2, "document shape");
  /* gumbo_parse allocates with the default options, so the tree is released with the same ones.
     The html pointer leads into that tree and ends with it. */
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  printf("gumbo parsed a table\n");
}
#endif

#ifdef HAVE_CURL
/* libcurl may deliver the body in several pieces. The buffer is kept a terminated string, so its
   length tells where the next piece goes. */
static size_t collect(char* data, size_t size, size_t n, void* user) {
  char* buffer = user;
  size_t used = strlen(buffer), add = size * n;
  /* One byte is kept for the terminator, so 255 bytes fit: with 200 held, a piece of 60 is
     refused. Returning less than was offered makes libcurl stop the transfer with a write error. */
  if (used + add >= 256) return 0;
  memcpy(buffer + used, data, add);
  buffer[used + add] = 0;
  return add;
}

/* Looks first at what the library was built with, which needs no network, then downloads if an
   address was given. */
static void check_curl(const char* url) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  int protocols = 0, https = 0;
  /* The list ends with a null pointer and has no separate count. */
  for (const char* const* p = info->protocols; *p; ++p) {
    ++protocols;
    if (strcmp(*p, "https") == 0) https = 1;
  }
  printf("libcurl %s, TLS %s, zlib %s, protocols:", info->version,
         info->ssl_version ? info->ssl_version : "none", info->libz_version ? info->libz_version : "none");
  for (const char* const* p = info->protocols; *p; ++p) printf(" %s", *p);
  printf("\n");
  /* Searched for as a part, since the string may hold more than the backend's name. */
  CHECK(info->ssl_version && strstr(info->ssl_version, "Schannel"), "TLS by Schannel");
  CHECK(https && protocols == 2, "HTTP and HTTPS only");
  CHECK(info->libz_version != NULL, "zlib");
  if (!url) return;
  CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "curl_global_init");
  CURL* curl = curl_easy_init();
  /* Must start empty, because collect appends at the string's end; its size matches the limit
     written in collect. */
  char body[256] = "";
  long status = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, (void*)body);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  /* Limits the whole transfer to 20 seconds, so a silent server cannot hang the check. The option
     is read as a long from variable arguments, hence the suffix. */
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  /* An HTTP error such as 404 still counts as CURLE_OK here, so the status is tested as well. */
  CHECK(code == CURLE_OK && status == 200, "GET %s: %s, status %ld", url, curl_easy_strerror(code), status);
  CHECK(strcmp(body, "lumofm stack check\n") == 0, "body: '%s'", body);
  if (code == CURLE_OK) printf("libcurl fetched %s\n", url);
  /* The handle has to go before the global state it relies on. */
  curl_easy_cleanup(curl);
  curl_global_cleanup();
}
#endif

int main(int argc, char** argv) {
  check_zlib();
#ifdef HAVE_LIBSODIUM
  check_sodium();
#endif
#ifdef HAVE_GUMBO
  check_gumbo();
#endif
#ifdef HAVE_CURL
  /* Without an argument the build is still inspected, but nothing is downloaded. */
  check_curl(argc > 1 ? argv[1] : NULL);
#endif
  (void)argc;
  (void)argv;
  printf(failures ? "C libraries: %d FAILED\n" : "C libraries: ok\n", failures);
  return failures ? 1 : 0;
}
