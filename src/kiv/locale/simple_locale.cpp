// The untranslated locale: texts, numbers, sizes and time remaining as they are written.
#include "kiv/locale/simple_locale.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace kiv::locale {

// Each search restarts after the inserted value, so a value that contains the placeholder is not
// replaced again: replacing "{1}" with "{1}x" in "a{1}" gives "a{1}x".
std::string ReplaceAll(std::string text, const std::string& placeholder, const std::string& value) {
  if (placeholder.empty()) return text;
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::string SimpleLocale::Format(const std::string& pattern, const std::string& argument) const {
  // Unlike FormatRaw, the argument is translated too, so use this only when the argument is itself
  // a catalog text.
  return ReplaceAll(Translate(pattern), "{1}", Translate(argument));
}

std::string SimpleLocale::FormatRaw2(const std::string& pattern, const std::string& value1,
                                     const std::string& value2) const {
  // {1} is filled first, through FormatRaw, so a value1 that contains "{2}" is itself replaced by
  // value2.
  return ReplaceAll(FormatRaw(pattern, value1), "{2}", value2);
}

std::string SimpleLocale::FormatRaw(const std::string& pattern, const std::string& value) const {
  return ReplaceAll(Translate(pattern), "{1}", value);
}

std::string SimpleLocale::FormatNumber(double value, int decimals) const {
  // The classic locale: no grouping and "." whatever the process locale says.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  // A negative decimals count is treated as 0; with 2, 3.14159 gives "3.14".
  out << std::fixed << std::setprecision(decimals < 0 ? 0 : decimals) << value;
  return out.str();
}

std::string SimpleLocale::FormatPercent(double value, int decimals) const {
  // The value is a fraction: 0.256 with one decimal gives "25.6%".
  return FormatNumber(value * 100.0, decimals) + "%";
}

std::string SimpleLocale::FormatSize(uint64_t bytes) const {
  const double n = static_cast<double>(bytes);
  // Below 1 MiB the size is in whole KB (3000 bytes gives "3 KB"); below 1 GiB it is in MB with
  // two decimals (5242880 gives "5.00 MB").
  if (bytes < 1048576ull) return FormatNumber(n / 1024.0, 0) + " KB";
  if (bytes < 1073741824ull) return FormatNumber(n / 1048576.0, 2) + " MB";
  return FormatNumber(n / 1073741824.0, 2) + " GB";
}

std::string SimpleLocale::FormatTimeRemaining(int32_t seconds) const {
  // The value -1 means no estimate yet and is shown as its own message.
  if (seconds == -1) return Translate("Calculating time remaining");
  // Past the first full minute the minutes are rounded up. Widen so INT32_MAX cannot overflow.
  int64_t s = seconds;
  // For example, 90 seconds becomes 150, which splits into 0 hours, 2 minutes and 30 seconds; 60
  // or fewer seconds are not shifted.
  if (s > 60) s += 60;
  const int64_t hours = s / 3600;
  const int64_t minutes = (s % 3600) / 60;
  const int64_t secs = s % 60;
  return FormatDuration(static_cast<int32_t>(hours), static_cast<int32_t>(minutes),
                        static_cast<int32_t>(secs));
}

}  // namespace kiv::locale
