/*
 * UTF-8 text routines built around one strict decoder, DecodeUtf8, which reads one code point or
 * yields U+FFFD while skipping a single bad byte. The escaper, the UTF-16 conversion, the hex
 * codes and the letter test all walk their text through it. Escaping returns pure printable ASCII
 * untouched and otherwise rebuilds the text, keeping valid non-control sequences as their original
 * bytes. Hex codes go from UTF-8 to UTF-16 units to four hex digits each and back, so surrogate
 * pairs survive the round trip. The other helpers work on bytes.
 */
#include "foundation/VeltUtilsStringOperations.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "foundation/VeltExceptions.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `pos`; malformed input yields U+FFFD and skips one byte.
char32_t DecodeUtf8(const std::string& text, std::size_t& pos) {
    // Bytes are read as unsigned so that bytes above 0x7F compare correctly even where char is
    // signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    int extra = 0;
    char32_t cp = 0;
    // The lead byte sets the sequence length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three
    // and 11110xxx four. A stray 10xxxxxx or F8 to FF falls to the else.
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        ++pos;
        return kReplacement;
    }
    // The caller must keep pos below size. With size 2, pos 0 and extra 2, 2 >= 2 marks the
    // sequence as truncated.
    if (pos + extra >= text.size()) {  // truncated sequence
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // Overlong forms are rejected, such as C0 80 decoding to 0, which is below 0x80 for one extra
    // byte. So are values above 0x10FFFF and UTF-16 surrogates.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        // Every failure skips only the lead byte, so the bytes that follow are decoded afresh and
        // a valid character after a broken lead is kept.
        ++pos;
        return kReplacement;
    }
    pos += extra + 1;
    return cp;
}

// The code point's range picks 1 to 4 bytes. For example, U+00E9 gives 0xC0|(0xE9>>6) = C3, then
// 0x80|(0xE9&0x3F) = A9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Returns -1 for a character that is not a hex digit; HexCodesToString raises on it.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsLetter(char32_t cp) {
    // In the default C locale, std::isalpha accepts only A-Z and a-z.
    if (cp < 0x80) return std::isalpha(static_cast<int>(cp)) != 0;
    // Latin-1 letters (without the multiplication and division signs), Latin Extended,
    // IPA, Greek and Cyrillic: the scripts travel agencies write names in.
    if (cp >= 0xC0 && cp <= 0x24F) return cp != 0xD7 && cp != 0xF7;
    if (cp >= 0x370 && cp <= 0x3FF) return cp != 0x37E && cp != 0x387 && cp != 0x375;
    if (cp >= 0x400 && cp <= 0x4FF) return !(cp >= 0x482 && cp <= 0x489);
    return false;
}

// Other bytes use lower-case hex: 0x1B becomes "\x1b".
void AppendEscapedByte(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02x", byte);
            out += text;
        }
    }
}

// C1 controls and the two separators that some viewers take for a line break.
bool IsUnicodeControl(char32_t cp) { return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

std::string EscapeText(const std::string& text, bool keepContinuations) {
    // This fast path returns the input itself, so plain text costs no copy.
    if (IsPrintableAscii(text)) return text;
    static const std::string kContinuation = "\r\n>>";
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        // The continuation is tested first so that its CR LF is kept rather than escaped.
        if (keepContinuations && text.compare(pos, kContinuation.size(), kContinuation) == 0) {
            out += kContinuation;
            pos += kContinuation.size();
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++pos;
        } else if (byte < 0x80) {
            AppendEscapedByte(out, byte);
            ++pos;
        } else {
            const std::size_t start = pos;
            const char32_t cp = DecodeUtf8(text, pos);
            // A genuine U+FFFD is text; a replacement for a broken byte is not.
            if (cp == kReplacement && text.compare(start, 3, "\xEF\xBF\xBD") != 0) {
                AppendEscapedByte(out, byte);
            } else if (IsUnicodeControl(cp)) {
                char escaped[12];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
                out += escaped;
            } else {
                // The decoder has already moved pos past the sequence, so the original bytes are
                // copied.
                out.append(text, start, pos - start);
            }
        }
    }
    return out;
}

}  // namespace

std::string EscapeControlCharacters(const std::string& text) { return EscapeText(text, false); }

std::string EscapeControlCharactersKeepingContinuations(const std::string& text) { return EscapeText(text, true); }

bool IsPrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::size_t Utf8PrefixLength(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) return text.size();
    const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    std::size_t cut = limit;
    // A UTF-8 sequence has at most three continuation bytes.
    for (int step = 0; step < 3 && cut > 0 && continuation(cut); ++step) --cut;
    // When the byte before the cut is CR and the next one is LF, the CR is dropped as well.
    // text[cut] is valid here because limit < size.
    if (cut > 0 && text[cut - 1] == '\r' && text[cut] == '\n') --cut;
    // If backing off reached 0, the limit is returned as it stands, so the length is never 0, even
    // though that cut may then split a sequence.
    return cut > 0 ? cut : limit;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = DecodeUtf8(text, pos);
        // Example: U+1F600 minus 0x10000 is 0xF600. 0xF600>>10 = 0x3D gives D83D, and 0xF600&0x3FF
        // = 0x200 gives DE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A pair counts only as a high unit directly followed by a low one. A high unit followed
        // by anything else becomes U+FFFD, and the next unit is handled on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string StringToHexCodes(const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char16_t unit : Utf8ToUtf16(text)) {
        // Shifts of 12, 8, 4 and 0 give four digits per unit: "é" is unit 0x00E9 and becomes
        // "00E9".
        for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
    }
    return out;
}

std::string HexCodesToString(const std::string& hexCodes) {
    std::u16string units;
    // The loop stops before a group shorter than 4: "0041004" gives "A".
    for (std::size_t pos = 0; pos + 4 <= hexCodes.size(); pos += 4) {
        char16_t unit = 0;
        for (std::size_t i = pos; i < pos + 4; ++i) {
            const int digit = HexDigitValue(hexCodes[i]);
            if (digit < 0) throw EConvertError("'" + hexCodes.substr(pos, 4) + "' is not a valid hexadecimal code");
            unit = static_cast<char16_t>((unit << 4) | digit);
        }
        units += unit;
    }
    return Utf16ToUtf8(units);
}

std::string PadLeftTo(const std::string& text, char fill, std::size_t length) {
    return text.size() >= length ? text : std::string(length - text.size(), fill) + text;
}

std::string PadRightTo(const std::string& text, char fill, std::size_t length) {
    return text.size() >= length ? text : text + std::string(length - text.size(), fill);
}

std::string TrimLeadingChar(const std::string& text, char c) {
    const auto first = text.find_first_not_of(c);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimTrailingChar(const std::string& text, char c) {
    const auto last = text.find_last_not_of(c);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string SqueezeBlanks(const std::string& text) {
    std::string squeezed;
    for (const char c : text) {
        // Only the space character is squeezed; tabs are kept. "a   b" becomes "a b".
        if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
        squeezed += c;
    }
    return squeezed;
}

std::string TrimBlanks(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return text.substr(begin, end - begin);
}

std::string LowerCaseAscii(std::string text) {
    for (char& c : text) {
        // Only ASCII letters change; the bytes of UTF-8 sequences are left as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string UpperCaseAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool IsAlphabeticOnly(const std::string& text) {
    if (text.empty()) return false;
    for (std::size_t pos = 0; pos < text.size();) {
        // A malformed byte decodes to U+FFFD, which is not a letter, so such text gives false.
        if (!IsLetter(DecodeUtf8(text, pos))) return false;
    }
    return true;
}

std::string IntToTrimmedStr(long long value) { return std::to_string(value); }

std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    // Counts every byte that is not a continuation byte: "aé" has 3 bytes and gives 2.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    // The search resumes after the inserted text, so a `to` that contains `from` is not scanned
    // again: "a" with "a" to "aa" gives "aa".
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

std::string EntryOf(const std::vector<std::string>& list, long long index) {
    // The sign is tested before the unsigned cast, so a negative index cannot wrap into a large
    // one.
    return index >= 0 && static_cast<unsigned long long>(index) < list.size() ? list[static_cast<std::size_t>(index)]
                                                                               : std::string();
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    // An empty directory gives "/" followed by the name.
    return (!directory.empty() && directory.back() == '/') ? directory + name : directory + "/" + name;
}
