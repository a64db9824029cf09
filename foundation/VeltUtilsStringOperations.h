#pragma once
// Text routines. Texts are UTF-8; "code units" are UTF-16 code units, as the
// configuration document stores them.
#include <string>
#include <string_view>
#include <vector>

std::u16string Utf8ToUtf16(const std::string& text);  // invalid bytes become U+FFFD
std::string Utf16ToUtf8(const std::u16string& text);  // lone surrogates become U+FFFD

// Each UTF-16 code unit as 4 upper-case hex digits ("AB" -> "00410042").
std::string StringToHexCodes(const std::string& text);
// Inverse; a trailing group shorter than 4 is ignored; a non-hex group raises EConvertError.
std::string HexCodesToString(const std::string& hexCodes);

std::string PadLeftTo(const std::string& text, char fill, std::size_t length);
std::string PadRightTo(const std::string& text, char fill, std::size_t length);
std::string TrimLeadingChar(const std::string& text, char c);
std::string TrimTrailingChar(const std::string& text, char c);
std::string TrimBlanks(const std::string& text);  // blanks and control characters at both ends
std::string SqueezeBlanks(const std::string& text);  // each run of blanks becomes one
std::string LowerCaseAscii(std::string text);
std::string UpperCaseAscii(std::string text);
// False for an empty text; otherwise True when every character is a letter (Unicode-aware
// for the Latin, Greek and Cyrillic blocks, ASCII otherwise).
bool IsAlphabeticOnly(const std::string& text);
std::string IntToTrimmedStr(long long value);
// Characters, not bytes: a letter outside ASCII counts once.
std::size_t CharacterCount(const std::string& text);
// Every occurrence of `from` replaced by `to`, case-sensitive.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// Texts from outside (file names, server answers, exception texts) made fit for one log
// line: control characters (C0, DEL, C1, the Unicode line and paragraph separators)
// become "\n", "\r", "\t", "\xNN" or "\uNNNN", and bytes that are not UTF-8 become
// "\xNN". The result is valid UTF-8 on one line; a text without them comes back unchanged.
std::string EscapeControlCharacters(const std::string& text);
// The same, except that a CR LF followed by ">>" stays: the continuation lines of a
// report that is laid out on several lines by design.
std::string EscapeControlCharactersKeepingContinuations(const std::string& text);
// True when the text holds printable ASCII only, so that escaping would change nothing.
bool IsPrintableAscii(std::string_view text);
// The length of the longest start of text, at most `limit` bytes, that ends neither inside
// a UTF-8 sequence nor between the CR and LF of a line break. Never 0 for a non-empty
// text and a limit above 0.
std::size_t Utf8PrefixLength(std::string_view text, std::size_t limit);

// The entry at index, or "" where the list has none (a negative index included): the
// configuration's parallel lists may be shorter than the row asked for.
std::string EntryOf(const std::vector<std::string>& list, long long index);
// The name inside the directory, with one "/" between them whether or not the directory
// ends in one.
std::string JoinPath(const std::string& directory, const std::string& name);
