// Parsing the packings of vlm create and matching names to them.
#include "pack_rules.h"

#include "comp/comp.h"
#include "commands.h"
#include "file/format.h"
#include "pack_methods.h"
#include "sector_packers.h"

namespace {

// Keeps empty parts, so "a::b" gives "a", "" and "b", and an empty text gives one empty part. The
// result is never empty, which lets ParsePacking read parts[0] unchecked.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The level of METHOD:LEVEL for `method` into `options`; false with `error`
// for a method that takes none or a level outside its range.
bool MethodLevel(const CompMethod& method, const std::string& text, vencode::PackOptions& options,
                 std::string& error) {
  const vencode::EncodeMethod& encoder = vencode::kEncodeMethods[&method - kCompMethods];
  if (encoder.level == nullptr) {
    error = std::string("the packing method ") + method.name + " takes no level";
    return false;
  }
  int level = 0;
  bool digits = !text.empty() && text.size() <= 3;
  for (const char c : text) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) level = level * 10 + (c - '0');
  }
  if (!digits || level < encoder.minLevel || level > encoder.maxLevel) {
    error = std::string("the level of ") + method.name + " is from " +
            std::to_string(encoder.minLevel) + " to " + std::to_string(encoder.maxLevel) +
            ", not " + (text.empty() ? std::string("empty") : text);
    return false;
  }
  options.*encoder.level = level;
  return true;
}

// The method byte and options of METHOD[:LEVEL] names (--compress's, or the
// parts of a METHOD+METHOD packing); false with `error` for others and for
// sets that mean nothing: a method twice, two sound coders (a sound is
// coded one way, and the packer would quietly pick one), or methods that
// one of them excludes (the packer would quietly drop them).
bool MethodBits(const std::vector<std::string>& names, uint8_t& bits,
                vencode::PackOptions& options, std::string& error) {
  bits = 0;
  std::vector<const CompMethod*> named;
  for (const std::string& text : names) {
    const std::vector<std::string> parts = Split(text, ':');
    const std::string& name = parts[0];
    const CompMethod* method = CompMethodNamed(name.c_str());
    if (method == nullptr) {
      error = (name.empty() ? std::string("an empty packing method name")
                            : "unknown packing method " + name) +
              " (" + MethodNames() + ")";
      return false;
    }
    if ((bits & method->bit) != 0) {
      error = "the packing method " + name + " is named twice";
      return false;
    }
    if (parts.size() > 2) {
      error = "give one level, " + name + ":LEVEL, not " + text;
      return false;
    }
    if (parts.size() == 2 && !MethodLevel(*method, parts[1], options, error)) return false;
    for (const CompMethod* other : named) {
      if (CompMethodsCombine(*other, *method)) continue;
      const bool sound = other->soundChannels != 0 && method->soundChannels != 0;
      const CompMethod* excluding = (other->excludes & method->bit) != 0 ? other : method;
      error = std::string(other->name) + " and " + name + " exclude each other: " +
              (sound ? std::string("both code sound, and a sound is coded one way")
                     : std::string(vencode::kEncodeMethods[excluding - kCompMethods].excludesWhy));
      return false;
    }
    named.push_back(method);
    bits = static_cast<uint8_t>(bits | method->bit);
  }
  return true;
}

// Whether `name` matches the pattern ('*' any run, '?' any one character).
bool Matches(const char* pattern, const char* name) {
  const char* star = nullptr;  // the last '*' seen, and where its run ends
  const char* resume = nullptr;
  while (*name != '\0') {
    // Tested before the plain comparison, so a '*' in the pattern is a wildcard even where the
    // name has a '*' too. The run starts out empty and grows only on a mismatch.
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != '\0' && (*pattern == '?' || vformat::FoldNameChar(*pattern) == vformat::FoldNameChar(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      // Lets the last '*' take one more character and tries again from there. For "*ab" against
      // "aab", the 'b' fails on the second 'a', the run becomes "a", and "ab" then matches the
      // rest. Going back to an earlier '*' is not needed, since the last one can take up whatever
      // that would have.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // The name is used up here, so anything but trailing '*' left in the pattern is a mismatch:
  // "ab?" does not match "ab".
  return *pattern == '\0';
}

// The packer of a PACKING text (see the top of the file), kept in `packers`;
// null for stored. False with `error` for a text that names no packing.
bool ParsePacking(const std::string& text, std::deque<vwriter::SectorPacker>& packers,
                  const vwriter::SectorPacker** packer, std::string& error) {
  *packer = nullptr;
  if (text == "stored") return true;
  const std::vector<std::string> parts = Split(text, ':');
  if (parts[0] == "imploded") {
    vencode::ImplodeOptions options;
    bool literals = false;    // a literal mode was given
    bool dictionary = false;  // a dictionary size was given
    for (size_t i = 1; i < parts.size(); ++i) {
      bool& given = parts[i] == "binary" || parts[i] == "text" ? literals : dictionary;
      if (parts[i] == "binary") options.literals = 0;
      else if (parts[i] == "text") options.literals = 1;
      else if (parts[i] == "1024") options.dictionaryBits = 4;
      else if (parts[i] == "2048") options.dictionaryBits = 5;
      else if (parts[i] == "4096") options.dictionaryBits = 6;
      else {
        error = "unknown implode option " + parts[i] + " (binary, text, 1024, 2048, 4096)";
        return false;
      }
      if (given) {
        error = &given == &literals ? "give one literal mode (binary or text)"
                                    : "give one dictionary size (1024, 2048 or 4096)";
        return false;
      }
      given = true;
    }
    packers.push_back(vwriter::ImplodePacker(options));
    *packer = &packers.back();
    return true;
  }
  uint8_t methods = 0;
  vencode::PackOptions options;
  if (!MethodBits(Split(text, '+'), methods, options, error)) {
    error += "; a packing is stored, imploded[:text|binary][:1024|2048|4096] or "
             "METHOD[:LEVEL]+METHOD...";
    return false;
  }
  packers.push_back(vwriter::MultiMethodPacker(methods, options));
  *packer = &packers.back();
  return true;
}

}  // namespace

std::string MethodNames() {
  std::string names;
  for (uint32_t i = 0; i < kCompMethodCount; ++i) {
    if (!names.empty()) names += ", ";
    names += kCompMethods[i].name;
    const vencode::EncodeMethod& encoder = vencode::kEncodeMethods[i];
    if (encoder.level != nullptr) {
      names += "[:" + std::to_string(encoder.minLevel) + "-" + std::to_string(encoder.maxLevel) +
               "]";
    }
  }
  return names;
}

bool MakePackRules(const std::vector<std::string>& pack, bool implode,
                   const std::vector<std::string>& compress,
                   std::deque<vwriter::SectorPacker>& packers, std::vector<PackRule>& rules,
                   std::string& error) {
  for (const std::string& rule : pack) {
    const size_t equals = rule.rfind('=');
    if (equals == std::string::npos || equals == 0) {
      error = "--pack " + rule + ": give PATTERN=PACKING";
      return false;
    }
    const vwriter::SectorPacker* packer = nullptr;
    if (!ParsePacking(rule.substr(equals + 1), packers, &packer, error)) {
      error = "--pack " + rule + ": " + error;
      return false;
    }
    rules.push_back(PackRule{rule.substr(0, equals), packer});
  }
  if (implode && !compress.empty()) {
    error = "--implode and --compress exclude each other";
    return false;
  }
  if (implode) {
    packers.push_back(vwriter::ImplodePacker());
    rules.push_back(PackRule{"*", &packers.back()});
  } else if (!compress.empty()) {
    uint8_t methods = 0;
    vencode::PackOptions options;
    if (!MethodBits(compress, methods, options, error)) return false;
    packers.push_back(vwriter::MultiMethodPacker(methods, options));
    rules.push_back(PackRule{"*", &packers.back()});
  }
  return true;
}

// Null means stored, both for a matching stored rule and for no match at all. A stored rule still
// ends the search: with "*.ogg=stored" and --implode, a.ogg stays stored while other names reach
// the "*" rule.
const vwriter::SectorPacker* PackerFor(const std::string& name, const std::vector<PackRule>& rules) {
  for (const PackRule& rule : rules) {
    if (Matches(rule.pattern.c_str(), name.c_str())) return rule.packer;
  }
  return nullptr;
}

