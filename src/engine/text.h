#pragma once
// Numbers in texts: decimal, "." separator, whatever the locale.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

std::string FormatFloat(double v);                 // shortest text that reads back the same
std::string FormatFixed(double v, int decimals);   // e.g. FormatFixed(1.5, 2) == "1.50"
std::string FormatInt(int64_t v);
// "1 second", "2 seconds": the count and the word for one or for many.
std::string CountOf(int64_t n, std::string_view one, std::string_view many);
bool ParseFloat(std::string_view s, float& out);   // whole text must be a number
bool ParseDouble(std::string_view s, double& out);
bool ParseInt(std::string_view s, int& out);
bool ParseInt64(std::string_view s, int64_t& out);
// Like the usual "parse or 0" helpers: returns `fallback` when the text is not a number.
int ToInt(std::string_view s, int fallback = 0);
float ToFloat(std::string_view s, float fallback = 0.0f);

// Splits on one separator; keeps empty pieces (so "a,,b," gives "a","","b","").
std::vector<std::string> Split(std::string_view s, char sep);
std::string ToLower(std::string_view s);
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle);
std::string Trim(std::string_view s);

}  // namespace vantor
