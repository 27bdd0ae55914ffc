// Translation and formatting through Boost.Locale's gettext facet.
#include "kiv/locale/boost_locale.h"

#include <boost/locale/format.hpp>
#include <boost/locale/message.hpp>
#include <utility>

namespace kiv::locale {

// The generated locale starts as the classic locale, which carries no gettext message facet, so
// Translate returns texts unchanged until a subclass installs one in generated_.
BoostLocale::BoostLocale(std::string domain, std::string path)
    : domain_(std::move(domain)), path_(std::move(path)), generated_(std::locale::classic()) {}

// Looks the text up in the catalogs of the message facet installed in generated_ and returns the
// catalog's wording, or the text itself when there is none.
std::string BoostLocale::Translate(const std::string& text) const {
  // Without the message facet (no catalog found or not yet set) the text stays as it is.
  if (!std::has_facet<boost::locale::message_format<char>>(generated_)) return text;
  return boost::locale::translate(text).str(generated_);
}

std::string BoostLocale::FormatDuration(int32_t hours, int32_t minutes, int32_t seconds) const {
  // Translates the English pattern, then feeds the values in order into {1} and {2} and renders
  // the result with generated_.
  const auto fill = [this](const char* text, auto... values) {
    boost::locale::format format(Translate(text));
    ((format % values), ...);
    return format.str(generated_);
  };
  // For example, hours 2 and minutes 1 picks "{1} hours, 1 minute remaining" and gives "2 hours, 1
  // minute remaining"; seconds count only when hours and minutes are both below 1.
  if (hours >= 2) {
    if (minutes >= 2) return fill("{1} hours, {2} minutes remaining", hours, minutes);
    if (minutes == 1) return fill("{1} hours, 1 minute remaining", hours);
    return fill("{1} hours remaining", hours);
  }
  if (hours == 1) {
    if (minutes >= 2) return fill("1 hour, {1} minutes remaining", minutes);
    if (minutes == 1) return fill("1 hour, 1 minute remaining");
    return fill("1 hour remaining");
  }
  if (minutes >= 2) return fill("{1} minutes remaining", minutes);
  if (minutes == 1) return fill("1 minute remaining");
  if (seconds >= 2) return fill("{1} seconds remaining", seconds);
  if (seconds == 1) return fill("1 second remaining");
  // Zero or negative seconds end here and read as "0 seconds remaining".
  return fill("{1} seconds remaining", 0);
}

}  // namespace kiv::locale
