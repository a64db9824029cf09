/*
 * Hashing, checksum, encryption, Base64 and gzip helpers built on OpenSSL, zlib and libdeflate.
 * Digest objects are fetched once per process. All cipher work goes through RunCipher, which turns
 * padding off, so the output is as long as the input. Key bytes are copied into buffers that are
 * wiped on scope exit. TStamper feeds one byte stream into CRC-32, MD5 and SHA-1 at once and
 * restarts after each Finish.
 */
#include "foundation/VeltDigitalStamps.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <cstring>

namespace {

// ---- helpers ----------------------------------------------------------------------

std::string HexLower(const unsigned char* bytes, std::size_t count) {
    // Writes the high nibble first, two digits per byte: byte 0xA5 becomes "a5".
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string HexUpper8(std::uint32_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    // Fills from the rightmost digit while shifting the value down four bits, so 0x1A2B becomes
    // "00001A2B" with its leading zeros kept.
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 0x0F];
    return text;
}

std::string HexLower(const std::string& bytes) {
    return HexLower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Wipes a buffer that held key material when it goes out of scope, also on exceptions.
template <std::size_t N>
struct TSecretBytes {
    std::array<unsigned char, N> a{};
    // OPENSSL_cleanse is used so the wipe cannot be optimised away as a dead store.
    ~TSecretBytes() { OPENSSL_cleanse(a.data(), a.size()); }
};

struct TSecretString {
    std::string s;
    ~TSecretString() {
        if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    }
};

// ---- digests ----------------------------------------------------------------------

// Fetched once per process and never freed: the objects are immutable and shared by
// all threads, and freeing them at exit could race OpenSSL's own cleanup.
const EVP_MD* FetchedDigest(const char* name) {
    // A null library context selects OpenSSL's default one; the fetch returns null when no loaded
    // provider offers the algorithm.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) throw EDigitalStamps(std::string("digest not available: ") + name);
    return md;
}

const EVP_MD* DigestOf(THashAlgorithm hash) {
    // All three are fetched together on the first call, so each one must be available before any
    // of them works. A throwing fetch leaves its static uninitialised, and the next call tries
    // again.
    static const EVP_MD* const md5 = FetchedDigest("MD5");
    static const EVP_MD* const sha1 = FetchedDigest("SHA1");
    static const EVP_MD* const sha512 = FetchedDigest("SHA512");
    switch (hash) {
        case THashAlgorithm::Md5: return md5;
        case THashAlgorithm::Sha1: return sha1;
        case THashAlgorithm::Sha512: return sha512;
    }
    throw ERangeError("unknown hash algorithm");
}

std::string RawDigest(THashAlgorithm hash, const std::string& data) {
    // EVP_MAX_MD_SIZE fits the longest digest; length reports the real size: 16 bytes for MD5, 20
    // for SHA-1, 64 for SHA-512.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, DigestOf(hash), nullptr) != 1)
        throw EDigitalStamps("digest failed");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

struct TMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TMdCtxFree>;

TMdCtx NewDigestContext(THashAlgorithm hash) {
    TMdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), DigestOf(hash), nullptr) != 1)
        throw EDigitalStamps("digest context cannot be set up");
    return ctx;
}

std::string FinishDigestHex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) throw EDigitalStamps("digest failed");
    return HexLower(digest, length);
}

// ---- ciphers ----------------------------------------------------------------------

struct TCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;

// Runs a stream-like cipher (no padding) over the whole input. The length never changes.
std::string RunCipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                      bool encrypt, const std::string& input) {
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr) != 1)
        throw EDigitalStamps("cipher cannot be set up");
    // With padding off, the single ECB block keeps its 8 bytes and CFB8 output matches the input
    // length byte for byte.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);

    // One spare block of room beyond the input; the string is trimmed to the bytes actually
    // written at the end.
    std::string output(input.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t done = 0, written = 0;
    // Half of INT_MAX keeps both the piece and the bytes written for it within int.
    constexpr std::size_t maxPiece = INT_MAX / 2;  // the update call counts in int
    while (done < input.size()) {
        const int piece = static_cast<int>(std::min(maxPiece, input.size() - done));
        int length = 0;
        if (EVP_CipherUpdate(ctx.get(), out + written, &length, in + done, piece) != 1)
            throw EDigitalStamps("cipher failed");
        done += static_cast<std::size_t>(piece);
        written += static_cast<std::size_t>(length);
    }
    int length = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &length) != 1) throw EDigitalStamps("cipher failed");
    written += static_cast<std::size_t>(length);
    output.resize(written);
    return output;
}

constexpr std::size_t TripleDesKeySize = 24;
constexpr std::size_t TripleDesBlockSize = 8;

// The three DES keys are the leading 24 bytes of the key text's digest, zero-filled
// when the digest is shorter (SHA-1 leaves K3 ending in four zero bytes).
std::string TripleDesCrypt(bool encrypt, const std::string& input, const std::string& keyText,
                           THashAlgorithm hash) {
    // The raw digest is key material and is wiped when this function returns or throws.
    TSecretString digest{RawDigest(hash, keyText)};
    TSecretBytes<TripleDesKeySize> key;
    // Copies the smaller of the digest length and 24 bytes; SHA-512's 64 bytes are cut to the
    // first 24.
    std::copy_n(digest.s.begin(), std::min(digest.s.size(), key.a.size()), key.a.begin());

    // The IV is the block operation applied once to eight zero bytes.
    TSecretBytes<TripleDesBlockSize> iv;
    // Encrypting one block of eight zero bytes yields exactly eight bytes, and all of them become
    // the IV.
    TSecretString ivText{RunCipher(EVP_des_ede3_ecb(), key.a.data(), nullptr, true,
                                   std::string(TripleDesBlockSize, '\0'))};
    std::copy_n(ivText.s.begin(), iv.a.size(), iv.a.begin());

    // CFB8 works byte by byte, so the result has the input's length and needs no padding.
    return RunCipher(EVP_des_ede3_cfb8(), key.a.data(), iv.a.data(), encrypt, input);
}

// ---- Base64 -----------------------------------------------------------------------

constexpr signed char NotInAlphabet = -1;

constexpr std::array<signed char, 256> MakeBase64Values() {
    std::array<signed char, 256> values{};
    for (auto& v : values) v = NotInAlphabet;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Every byte value maps to -1 except the 64 alphabet characters, which map to their index: 'A'
    // to 0, '/' to 63.
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return values;
}
constexpr std::array<signed char, 256> Base64Values = MakeBase64Values();

// Decodes a sequence of 6-bit values; a final group of 2 or 3 values gives 1 or 2 bytes,
// a lone final value carries no whole byte and is dropped.
std::string DecodeSextets(const std::string& sextets) {
    std::string data;
    // Four sextets give three bytes; the extra two cover a final partial group.
    data.reserve(sextets.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (char s : sextets) {
        // bits loses its upper part as it shifts past 32 bits, but only the lowest bitCount + 8
        // bits (at most 14) are read, and unsigned wrap-around is defined.
        bits = (bits << 6) | static_cast<unsigned char>(s);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            // Sextets 19, 22, 4: after 22, (1238 >> 4) & 0xFF = 77 ('M'); after 4, 97 ('a'); the
            // two bits left over are dropped.
            data.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
        }
    }
    return data;
}

bool IsBase64Whitespace(char c) {
    // Only these four are skipped by strict decoding; any other character outside the alphabet
    // fails it.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ---- gzip -------------------------------------------------------------------------

// The level zlib calls its default: the same ratio, at a fraction of zlib's time.
constexpr int GzipLevel = 6;

}  // namespace

// ---- CRC-32 -----------------------------------------------------------------------

std::uint32_t UpdateCrc32(std::uint32_t value, const void* buffer, std::size_t count) {
    // Rejects a zero count, so streaming callers must skip empty pieces, as TStamper::Update does.
    if (count == 0) throw ERangeError("UpdateCrc32: count must be at least 1");
    // zlib complements on the way in and out; undo both to get the bare running value.
    return ~static_cast<std::uint32_t>(crc32_z(~value & 0xFFFFFFFFu, static_cast<const Bytef*>(buffer), count));
}

std::string StampCrc32(const std::string& data) {
    // Starting from 0xFFFFFFFF, UpdateCrc32 hands zlib 0, its own start value; complementing the
    // running result gives the finished CRC-32 as eight upper-case digits.
    return HexUpper8(~UpdateCrc32(0xFFFFFFFFu, data.data(), data.size()));
}

// ---- digests ----------------------------------------------------------------------

std::string StampMd5(const std::string& data) { return HexLower(RawDigest(THashAlgorithm::Md5, data)); }
// The 16 raw digest bytes, not text; CryptStreamAes uses them as its default initialisation text.
std::string StampMd5Raw(const std::string& data) { return RawDigest(THashAlgorithm::Md5, data); }
std::string StampSha1(const std::string& data) { return HexLower(RawDigest(THashAlgorithm::Sha1, data)); }
std::string StampSha512(const std::string& data) { return HexLower(RawDigest(THashAlgorithm::Sha512, data)); }

std::string StampSha512Raw(const std::string& data) {
    // Holds 64 raw bytes; every change below replaces one byte with one byte, so the length stays
    // 64.
    std::string field = RawDigest(THashAlgorithm::Sha512, data);
    // Upper-case ASCII letters are also folded: 0x41 becomes 0x61, while 0x85 becomes '?'.
    for (char& c : field) {
        const auto b = static_cast<unsigned char>(c);
        // The single-byte code page this field was defined in has no characters for
        // U+0080..U+009F; they were written as its replacement character.
        if (b >= 0x80 && b < 0xA0) c = '?';
        else if (b >= 'A' && b <= 'Z') c = static_cast<char>(b - 'A' + 'a');
    }
    return field;
}

// ---- ciphers ----------------------------------------------------------------------

std::string EncryptStringTripleDes(const std::string& data, const std::string& keyText, THashAlgorithm hash) {
    // Base64 turns the binary cipher output into text, 4 characters per 3 bytes, rounded up.
    return Base64Encode(TripleDesCrypt(true, data, keyText, hash));
}

std::string DecryptStringTripleDes(const std::string& base64, const std::string& keyText, THashAlgorithm hash) {
    // Uses the lenient decoder, which skips characters outside the alphabet ('=' and line breaks
    // included), so malformed text decrypts without an error.
    return TripleDesCrypt(false, Base64Decode(base64), keyText, hash);
}

void CryptStreamAes(bool decrypt, std::string& stream, const std::string& keyText, std::string& initText) {
    constexpr std::size_t keySize = 32, ivSize = 16;
    if (keyText.size() != keySize)
        throw ERangeError("CryptStreamAes: the key text must be exactly 32 bytes long");
    // initText is in-out: when empty it is set to the 16-byte MD5 of the key, which the caller
    // then holds for the reverse operation.
    if (initText.empty()) initText = StampMd5Raw(keyText);
    // Fewer than 16 bytes would leave part of the IV undefined.
    if (initText.size() < ivSize)
        throw ERangeError("CryptStreamAes: the initialisation text must be empty or at least 16 bytes long");

    TSecretBytes<keySize> key;
    std::copy_n(keyText.begin(), keySize, key.a.begin());
    // AES-CFB8 reads only the first 16 bytes as IV; any further bytes of initText are ignored.
    const auto* iv = reinterpret_cast<const unsigned char*>(initText.data());
    // Replaces the stream in place with a result of the same length; !decrypt selects encryption.
    stream = RunCipher(EVP_aes_256_cfb8(), key.a.data(), iv, !decrypt, stream);
}

// ---- Base64 -----------------------------------------------------------------------

std::string Base64Encode(const std::string& data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Reserves four characters per three bytes, rounded up: 5 bytes reserve 8.
    text.reserve((data.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Packs three bytes big-endian into 24 bits, then cuts them into four 6-bit indexes.
        const std::uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        // A tail of one or two bytes is padded with '=': "M" gives "TQ==", and "Ma" gives indexes
        // 19, 22, 4, that is "TWE=".
        const std::uint32_t group = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::string Base64Decode(const std::string& text) {
    std::string sextets;
    sextets.reserve(text.size());
    for (char c : text) {
        // Anything outside the alphabet, '=' and whitespace included, is silently dropped.
        const signed char v = Base64Values[static_cast<unsigned char>(c)];
        if (v != NotInAlphabet) sextets.push_back(static_cast<char>(v));
    }
    return DecodeSextets(sextets);
}

bool Base64DecodeStrict(const std::string& text, std::string& data) {
    // Cleared first, so every false result leaves data empty.
    data.clear();
    std::string sextets;
    sextets.reserve(text.size());
    std::size_t padding = 0, significant = 0;
    for (char c : text) {
        if (IsBase64Whitespace(c)) continue;
        ++significant;
        if (c == '=') {
            ++padding;
            continue;
        }
        const signed char v = Base64Values[static_cast<unsigned char>(c)];
        // Any alphabet character after a '=' makes the text invalid.
        if (v == NotInAlphabet || padding > 0) return false;  // foreign, or data after padding
        sextets.push_back(static_cast<char>(v));
    }
    // Counts '=' but not whitespace: "TWE=" has 4 significant characters and 1 padding, so it
    // passes; "TWE" (3 characters) and "T===" (3 padding) fail.
    if (significant % 4 != 0 || padding > 2) return false;
    data = DecodeSextets(sextets);
    return true;
}

// ---- gzip -------------------------------------------------------------------------

std::string GzipCompress(const std::string& data) {
    // One compressor per thread: setting one up costs more than packing a small file.
    struct TCompressorFree {
        void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
    };
    // Created at the first call in each thread and freed when that thread exits.
    thread_local const std::unique_ptr<libdeflate_compressor, TCompressorFree> compressor(
        libdeflate_alloc_compressor(GzipLevel));
    if (!compressor) throw EDigitalStamps("gzip: deflate cannot be set up");

    // Header: no flags, modification time 0, extra flags 0, operating system 0, so that the
    // same input gives the same bytes on every machine.
    static constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x00};
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
    // Sized for the header, libdeflate's worst-case deflate size and the 8-byte trailer; shrunk to
    // the real size at the end.
    std::string output(sizeof kHeader + bound + 8, '\0');
    std::memcpy(output.data(), kHeader, sizeof kHeader);
    const std::size_t packed = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(),
                                                           output.data() + sizeof kHeader, bound);
    // Zero means the deflate data did not fit in the given room.
    if (packed == 0) throw EDigitalStamps("gzip: deflate failed");
    // Trailer: CRC-32 and length (modulo 2^32) of the input, little-endian.
    const std::uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
    const auto length = static_cast<std::uint32_t>(data.size());
    char* trailer = output.data() + sizeof kHeader + packed;
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<char>((crc >> (8 * i)) & 0xFFu);
        trailer[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFFu);
    }
    output.resize(sizeof kHeader + packed + 8);
    return output;
}

// ---- TStamper ---------------------------------------------------------------------

struct TStamper::TDigests {
    TMdCtx md5, sha1;
};

TStamper::TStamper() : _iCrc32(0xFFFFFFFFu), _ocDigests(std::make_unique<TDigests>()) { Restart(); }

// Defaulted here, where TDigests is complete, because destroying the unique_ptr requires a
// complete type.
TStamper::~TStamper() = default;

void TStamper::Restart() {
    _iCrc32 = 0xFFFFFFFFu;
    _ocDigests->md5 = NewDigestContext(THashAlgorithm::Md5);
    _ocDigests->sha1 = NewDigestContext(THashAlgorithm::Sha1);
}

void TStamper::Update(const void* data, std::size_t count) {
    // Empty pieces return early because UpdateCrc32 rejects a count of zero.
    if (count == 0) return;
    _iCrc32 = UpdateCrc32(_iCrc32, data, count);
    if (EVP_DigestUpdate(_ocDigests->md5.get(), data, count) != 1 ||
        EVP_DigestUpdate(_ocDigests->sha1.get(), data, count) != 1)
        throw EDigitalStamps("digest failed");
}

TFileStamps TStamper::Finish() {
    // Brace initialisation evaluates in order: the CRC as 8 upper-case digits, then MD5 as 32 and
    // SHA-1 as 40 lower-case digits.
    TFileStamps stamps{HexUpper8(~_iCrc32), FinishDigestHex(_ocDigests->md5.get()),
                       FinishDigestHex(_ocDigests->sha1.get())};
    // Finished contexts take no more data, so the stamper restarts and is ready for the next
    // stream.
    Restart();
    return stamps;
}
