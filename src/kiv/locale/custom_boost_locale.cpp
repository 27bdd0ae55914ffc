// A Boost.Locale locale whose gettext catalogs come from a message catalog.
#include "kiv/locale/custom_boost_locale.h"

#include <boost/locale/generator.hpp>
#include <boost/locale/gnu_gettext.hpp>
#include <boost/locale/info.hpp>
#include <cstdlib>
#include <fstream>

#include "kiv/locale/message_catalog.h"

namespace kiv::locale {

namespace {

// LANG from a system locale configuration file ("LANG=de_DE.UTF-8", optionally quoted).
std::string ReadConfiguredLang(const char* file) {
  // A file that is missing or unreadable yields no lines, so the function returns an empty string.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Only lines that begin with "LANG=" count, and the first of them wins.
    if (line.rfind("LANG=", 0) != 0) continue;
    std::string value = line.substr(5);
    // One pair of matching quotes is stripped: "'de_DE.UTF-8'" becomes de_DE.UTF-8, while a lone
    // or mismatched quote is kept as part of the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::string();
}

std::locale GenerateBase(const std::string& name) {
  boost::locale::generator generator;
  try {
    return generator(name);
  } catch (const std::exception&) {
    // A name the backend refuses is treated like the untranslated default.
    return generator("C");
  }
}

}  // namespace

// The catalog is dereferenced here and kept as a raw pointer, so it must be non-null and outlive
// this locale and every locale it generates.
CustomBoostLocale::CustomBoostLocale(const MessageCatalog* catalog, const std::string& localeName)
    : BoostLocale(catalog->GetDomain(), catalog->GetPath()), catalog_(catalog) {
  SetLocale(localeName);
}

// Takes the first non-empty variable in the order LC_CTYPE, LC_ALL, LANG, then the first LANG
// found in the two configuration files, and finally "C".
std::string CustomBoostLocale::DefaultLocaleName() {
  for (const char* variable : {"LC_CTYPE", "LC_ALL", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  for (const char* file : {"/etc/locale.conf", "/etc/default/locale"}) {
    std::string lang = ReadConfiguredLang(file);
    if (!lang.empty()) return lang;
  }
  return "C";
}

void CustomBoostLocale::SetLocale(const std::string& name) {
  // The name is stored as given, even when empty, while the locale is generated from the default
  // name in that case.
  localeName_ = name;
  const std::locale base = GenerateBase(name.empty() ? DefaultLocaleName() : name);
  const auto& info = std::use_facet<boost::locale::info>(base);

  boost::locale::gnu_gettext::messages_info messages;
  messages.language = info.language();
  messages.country = info.country();
  messages.variant = info.variant();
  // Every text of the program is UTF-8, whatever encoding the locale name carries.
  messages.encoding = "UTF-8";
  messages.paths.push_back(path_);
  messages.domains.push_back(boost::locale::gnu_gettext::messages_info::domain(domain_));
  const MessageCatalog* catalog = catalog_;
  // The pointer is captured by value, so the generated facet loads its files through the catalog
  // rather than from disk.
  messages.callback = [catalog](const std::string& fileName, const std::string& encoding) {
    return catalog->LoadFile(fileName, encoding);
  };
  // Replacing generated_ installs the message facet, from which point Translate stops returning
  // texts unchanged.
  generated_ = std::locale(base, boost::locale::gnu_gettext::create_messages_facet<char>(messages));
}

}  // namespace kiv::locale
