#pragma once
// Makes a "morvaneremote://" link the way the web console does, for tests of the programs
// that read one: AES-128-CBC (zero IV, key = first 16 bytes of SHA-256 over the key's
// UTF-16LE bytes) over the UTF-8 plain command, standard Base64, then URL-safe Base64.
// The plain command is the 14-character UTC validity end, the 9-digit ID and the password.

#include <QByteArray>
#include <QString>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace testsupport {

inline QString makeConsoleLink(const QString& plain, const QString& key) {
  QByteArray keyBytes;
  for (const QChar c : key) {
    keyBytes.append(char(c.unicode() & 0xFF));
    keyBytes.append(char(c.unicode() >> 8));
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(keyBytes.constData()), size_t(keyBytes.size()), digest);
  const QByteArray in = plain.toUtf8();
  QByteArray cipher(in.size() + 32, '\0');
  unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len1 = 0, len2 = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, digest, iv);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len1,
                    reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + len1, &len2);
  EVP_CIPHER_CTX_free(ctx);
  cipher.resize(len1 + len2);
  const QByteArray inner = cipher.toBase64();
  return "morvaneremote://" + QString::fromLatin1(inner.toBase64(QByteArray::Base64UrlEncoding));
}

}  // namespace testsupport
