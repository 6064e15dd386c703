// Parsing the packings of vlm create and matching names to them.
#include "pack_rules.h"

#include "comp/comp.h"
#include "commands.h"
#include "file/format.h"
#include "sector_packers.h"

namespace {

// The method byte of --compress's names; false with `error` for others and
// for sets that mean nothing: a method twice, or two sound coders (a sound
// is coded one way, and the packer would quietly pick one).
bool MethodBits(const std::vector<std::string>& names, uint8_t& bits, std::string& error) {
  bits = 0;
  const CompMethod* sound = nullptr;
  for (const std::string& name : names) {
    const CompMethod* method = CompMethodNamed(name.c_str());
    if (method == nullptr) {
      error = (name.empty() ? std::string("an empty packing method name")
                            : "unknown packing method " + name) +
              " (" + MethodNames() + ")";
      return false;
    }
    // Each method has its own bit in the table, so a bit already set means the name was given
    // before.
    if ((bits & method->bit) != 0) {
      error = "the packing method " + name + " is named twice";
      return false;
    }
    // A nonzero soundChannels marks a sound coder. The first one is remembered so that the message
    // can name both.
    if (method->soundChannels != 0) {
      if (sound != nullptr) {
        error = std::string(sound->name) + " and " + name +
                " exclude each other: both code sound, and a sound is coded one way";
        return false;
      }
      sound = method;
    }
    bits = static_cast<uint8_t>(bits | method->bit);
  }
  return true;
}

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
      // Picks the flag this part will set. An unknown word also lands on `dictionary`, but it is
      // refused below before the flag is read.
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
      // Catches a second option of the same kind: in "imploded:text:binary" the flag is already
      // true when "binary" is reached.
      if (given) {
        error = &given == &literals ? "give one literal mode (binary or text)"
                                    : "give one dictionary size (1024, 2048 or 4096)";
        return false;
      }
      given = true;
    }
    // A deque keeps its elements in place on push_back, so pointers handed out for earlier rules
    // stay valid.
    packers.push_back(vwriter::ImplodePacker(options));
    *packer = &packers.back();
    return true;
  }
  uint8_t methods = 0;
  // A ':' is only allowed after "imploded". Such a text skips MethodBits, which leaves `error`
  // empty for the general message below; this relies on `error` coming in empty.
  if (parts.size() != 1 || !MethodBits(Split(text, '+'), methods, error)) {
    if (error.empty()) error = "unknown packing " + text;
    error += "; a packing is stored, imploded[:text|binary][:1024|2048|4096] or METHOD+METHOD...";
    return false;
  }
  packers.push_back(vwriter::MultiMethodPacker(methods));
  *packer = &packers.back();
  return true;
}

}  // namespace

std::string MethodNames() {
  std::string names;
  for (const CompMethod& method : kCompMethods) {
    if (!names.empty()) names += ", ";
    names += method.name;
  }
  return names;
}

bool MakePackRules(const std::vector<std::string>& pack, bool implode,
                   const std::vector<std::string>& compress,
                   std::deque<vwriter::SectorPacker>& packers, std::vector<PackRule>& rules,
                   std::string& error) {
  // A failure part way leaves the rules and packers of the earlier entries in place.
  for (const std::string& rule : pack) {
    // Splits at the last '=', so a pattern may hold one itself: "a=b*=stored" gives the pattern
    // "a=b*" and the packing "stored".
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
    // "*" matches every name, so this rule has to come after those of --pack, or they would never
    // be reached.
    packers.push_back(vwriter::ImplodePacker());
    rules.push_back(PackRule{"*", &packers.back()});
  } else if (!compress.empty()) {
    uint8_t methods = 0;
    if (!MethodBits(compress, methods, error)) return false;
    packers.push_back(vwriter::MultiMethodPacker(methods));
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

