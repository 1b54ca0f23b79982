#pragma once
// Enciphering, scrambling, hashing and Base64 helpers.
//
// Text encryption: AES-128-CBC over the text's UTF-16LE bytes, PKCS#7 padding, a zero IV, the
// key being the first 16 bytes of SHA-256 over the pass phrase's UTF-16LE bytes; the cipher
// text travels as standard Base64. Peers and stored codes depend on this exact form.
// Failures give the empty text (the Try forms tell them apart); no routine logs a pass phrase, plain text or cipher text.
// Every routine is stateless and may run on any thread.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// Cipher text of `plainText`; empty when the text or the pass phrase is empty or a step fails.
QString Encrypt128NetComp(const QString& plainText, const QString& passPhrase);
// Plain text (the deciphered bytes read as UTF-16LE); empty when the cipher text is empty,
// not Base64, not whole blocks, the key is wrong, or the pass phrase is empty.
QString Decrypt128NetComp(const QString& cipherText, const QString& passPhrase);
// As Decrypt128NetComp, the deciphered bytes read as UTF-8.
QString Decrypt128NetCompUTF8(const QString& cipherText, const QString& passPhrase);
// The same for callers that must tell a text that cannot be deciphered (nullopt: not Base64,
// not whole blocks, wrong key, not a text, empty pass phrase) from an empty one (an empty
// cipher text deciphers to the empty text).
std::optional<QString> TryDecrypt128NetComp(const QString& cipherText, const QString& passPhrase);
std::optional<QString> TryDecrypt128NetCompUTF8(const QString& cipherText, const QString& passPhrase);

QString EncryptWithPassPhrase(const QString& plainText, const QString& passPhrase);
QString DecryptWithPassPhrase(const QString& cipherText, const QString& passPhrase);
QString DecryptUTF8WithPassPhrase(const QString& cipherText, const QString& passPhrase);
// Reads values written by an older program version under the built-in default pass phrase.
QString DecryptWithDefaultPassPhrase(const QString& cipherText);

// Values bound to this machine (stored tokens, the host password, saved passwords).
QString EncryptMachineBound(const QString& plainText);
QString DecryptMachineBound(const QString& cipherText);
std::optional<QString> TryDecryptMachineBound(const QString& cipherText);
// The machine identity followed by a fixed suffix; never stored, never logged.
QString BuildMachineBoundPassPhrase();

// The identity of this machine that the machine-bound pass phrase is built from: the
// platform layer's machine id (/etc/machine-id, or the private id file of an installation
// below its own $MORVANE_HOME).
QString GF_MachineIdentityForCrypto();
// Lets the platform layer (or a test) supply the machine identity; an empty function restores
// the built-in reading.
void GF_SetMachineIdentityProvider(std::function<QString()> provider);

// Scrambles each character's low byte with the 8-byte table: two upper-case hex digits each.
QString XorHexEncode(const QString& text);
// The reverse; an odd last digit is ignored. Throws std::invalid_argument when a pair is not
// hexadecimal.
QString XorHexDecode(const QString& hexText);

// Digests of the text's UTF-8 bytes in upper-case hexadecimal (32 and 64 digits).
QString MD5Hex(const QString& text);
QString SHA256Hex(const QString& text);
// As SHA256Hex; the crypto library is linked in, so there is nothing to extract first.
QString SHA256HexExtractingDLLs(const QString& text);

QString EncodeBase64Bytes(const QByteArray& bytes);
// Empty when the text is not valid Base64.
QByteArray DecodeBase64Bytes(const QString& base64Text);
