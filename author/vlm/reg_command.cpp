// vlm reg get|set|delete|list: the settings that runners read and write, in
// the Linux settings database (VELLUM_REGISTRY), so that a user or a test can
// prepare "InstallPath" and "DunCD" and read what a run wrote.
//
// A key is named in full, HKLM or HKCU, then one of the maker's two roots,
// then the key below it: HKLM\Software\Orrery Works\Dunmark. The settings
// store composes and opens it (vellum/reg): the same roots, the same
// 259-character bound on the path, the same calls.
//
//   vlm reg get KEY NAME                  the value (REG_BINARY in hex)
//   vlm reg set KEY NAME VALUE... [--type sz|dword|multi-sz|binary]
//   vlm reg delete KEY NAME
//   vlm reg list KEY                      NAME TYPE VALUE, one per value
#include <stdio.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "commands.h"
#include "reg/reg.h"

namespace {

struct RegOptions {
  std::string key;
  std::string name;
  std::vector<std::string> values;
  std::string type = "sz";
};

bool StartsWithFolded(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (tolower(static_cast<unsigned char>(text[i])) != tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// The settings store's flags and key name for a full key path; false with
// `error` for a path outside the two roots.
bool SplitKey(const std::string& path, uint32_t* flags, std::string* key, std::string& error) {
  *flags = 0;
  std::string rest;
  for (const auto& [hive, flag] : {std::pair<const char*, uint32_t>{"HKLM\\", 0},
                                   {"HKEY_LOCAL_MACHINE\\", 0},
                                   {"HKCU\\", VREG_CURRENT_USER},
                                   {"HKEY_CURRENT_USER\\", VREG_CURRENT_USER}}) {
    if (StartsWithFolded(path, hive)) {
      *flags = flag;
      rest = path.substr(strlen(hive));
      break;
    }
  }
  if (rest.empty()) {
    error = Printable(path) + ": give HKLM\\ or HKCU\\ and a key";
    return false;
  }
  if (StartsWithFolded(rest, RegSecondRoot())) {
    *flags |= VREG_SECOND_ROOT;
    *key = rest.substr(strlen(RegSecondRoot()));
  } else if (StartsWithFolded(rest, RegMakerRoot())) {
    *key = rest.substr(strlen(RegMakerRoot()));
  } else {
    error = Printable(path) + ": the settings store keeps keys under " + RegMakerRoot() +
            " and " + RegSecondRoot() + " only";
    return false;
  }
  char composed[kRegKeyPathSize];
  if (key->empty() || !ComposeKeyPath(*flags, key->c_str(), composed)) {
    error = Printable(path) + ": no key below the root, or a path longer than " +
            std::to_string(kRegKeyPathSize - 1) + " characters";
    return false;
  }
  return true;
}

const char* TypeName(uint32_t type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_DWORD: return "REG_DWORD";
    case REG_BINARY: return "REG_BINARY";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: return "REG_OTHER";
  }
}

// A value's data as text: strings as they stand (a string list's strings
// separated by "\0"), a number in decimal, anything else in hex.
std::string Shown(uint32_t type, const uint8_t* data, uint32_t size) {
  std::string text;
  if (type == REG_SZ || type == REG_MULTI_SZ) {
    std::string raw(reinterpret_cast<const char*>(data), size);
    while (!raw.empty() && raw.back() == '\0') raw.pop_back();
    for (const char c : raw) text += c == '\0' ? std::string("\\0") : std::string(1, c);
    return Printable(text);
  }
  if (type == REG_DWORD && size == 4) {
    return std::to_string(static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
                          static_cast<uint32_t>(data[3]) << 24);
  }
  for (uint32_t i = 0; i < size; ++i) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", data[i]);
    text += pair;
  }
  return text;
}

// The largest value vlm reg reads.
constexpr uint32_t kValueLimit = 1 << 20;

int RunGet(const RegOptions& options) {
  uint32_t flags = 0;
  std::string key, error;
  if (!SplitKey(options.key, &flags, &key, error)) return Fail(error);
  std::vector<uint8_t> data(kValueLimit);
  uint32_t type = 0, size = 0;
  if (!ReadRawValue(key.c_str(), options.name.c_str(), flags, &type, data.data(), kValueLimit,
                    &size)) {
    return Fail(Printable(options.key) + " has no value " + Printable(options.name));
  }
  printf("%s\n", Shown(type, data.data(), size).c_str());
  return 0;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const unsigned long byte = strtoul(pair.c_str(), &end, 16);
    if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0]))) return false;
    bytes.push_back(static_cast<uint8_t>(byte));
  }
  return true;
}

int RunSet(const RegOptions& options) {
  uint32_t flags = 0;
  std::string key, error;
  if (!SplitKey(options.key, &flags, &key, error)) return Fail(error);
  std::vector<uint8_t> data;
  uint32_t type = REG_SZ;
  const bool one = options.values.size() == 1;
  if (options.type == "sz" && one) {
    data.assign(options.values[0].begin(), options.values[0].end());
    data.push_back(0);
  } else if (options.type == "dword" && one) {
    type = REG_DWORD;
    char* end = nullptr;
    const std::string& text = options.values[0];
    const unsigned long long number = strtoull(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end != '\0' || number > 0xFFFFFFFFull) {
      return Fail(Printable(text) + ": not a 32-bit number");
    }
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<uint8_t>(number >> shift));
  } else if (options.type == "multi-sz") {
    type = REG_MULTI_SZ;
    for (const std::string& value : options.values) {
      data.insert(data.end(), value.begin(), value.end());
      data.push_back(0);
    }
    data.push_back(0);
  } else if (options.type == "binary" && one) {
    type = REG_BINARY;
    if (!ParseHex(options.values[0], data)) return Fail(Printable(options.values[0]) + ": not hex bytes");
  } else {
    return Fail("--type " + options.type + " takes one value (multi-sz takes several)");
  }
  if (!WriteRawValue(key.c_str(), options.name.c_str(), flags | VREG_FLUSH, type, data.data(),
                     static_cast<uint32_t>(data.size()))) {
    return Fail(Printable(options.key) + ": the value cannot be written");
  }
  return 0;
}

// Opens the key through the store's path rules; false with the reason.
bool OpenKey(const RegOptions& options, REGSAM access, HKEY* opened, std::string& error) {
  uint32_t flags = 0;
  std::string key;
  if (!SplitKey(options.key, &flags, &key, error)) return false;
  char path[kRegKeyPathSize];
  ComposeKeyPath(flags, key.c_str(), path);
  if (RegOpenKeyExA(RegHive(flags), path, 0, access, opened) != ERROR_SUCCESS) {
    error = Printable(options.key) + ": no such key";
    return false;
  }
  return true;
}

int RunDelete(const RegOptions& options) {
  HKEY opened = nullptr;
  std::string error;
  if (!OpenKey(options, KEY_WRITE, &opened, error)) return Fail(error);
  const LONG status = RegDeleteValueA(opened, options.name.c_str());
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return Fail(Printable(options.key) + " has no value " + Printable(options.name));
  return 0;
}

int RunList(const RegOptions& options) {
  HKEY opened = nullptr;
  std::string error;
  if (!OpenKey(options, KEY_READ, &opened, error)) return Fail(error);
  std::vector<uint8_t> data(kValueLimit);
  for (DWORD index = 0;; ++index) {
    char name[kRegKeyPathSize];
    DWORD nameSize = sizeof name;
    DWORD type = 0;
    DWORD size = kValueLimit;
    const LONG status = RegEnumValueA(opened, index, name, &nameSize, nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) continue;  // a value too large to show
    if (status != ERROR_SUCCESS) break;
    printf("%s  %s  %s\n", Printable(name).c_str(), TypeName(type), Shown(type, data.data(), size).c_str());
  }
  RegCloseKey(opened);
  return 0;
}

}  // namespace

Command AddRegCommand(CLI::App& parent) {
  auto options = std::make_shared<RegOptions>();
  CLI::App* app = parent.add_subcommand("reg", "Read and write the settings runners use (Linux)");
  app->require_subcommand(1);
  const std::string keyHelp = std::string("The key: HKLM or HKCU, a root, the key (HKLM\\") +
                              RegMakerRoot() + kProductIdentity.productKey + ")";
  CLI::App* get = app->add_subcommand("get", "Print a value");
  get->add_option("key", options->key, keyHelp)->required();
  get->add_option("name", options->name, "The value's name")->required();
  CLI::App* set = app->add_subcommand("set", "Write a value (the key is made when missing)");
  set->add_option("key", options->key, keyHelp)->required();
  set->add_option("name", options->name, "The value's name")->required();
  set->add_option("values", options->values, "The data (multi-sz: one per string)")->required();
  set->add_option("--type", options->type, "sz (default), dword, multi-sz or binary (hex)")
      ->check(CLI::IsMember({"sz", "dword", "multi-sz", "binary"}));
  CLI::App* remove = app->add_subcommand("delete", "Delete a value");
  remove->add_option("key", options->key, keyHelp)->required();
  remove->add_option("name", options->name, "The value's name")->required();
  CLI::App* list = app->add_subcommand("list", "Print every value of a key");
  list->add_option("key", options->key, keyHelp)->required();
  return Command{app, [options, get, set, remove, list] {
                   if (get->parsed()) return RunGet(*options);
                   if (set->parsed()) return RunSet(*options);
                   if (remove->parsed()) return RunDelete(*options);
                   (void)list;
                   return RunList(*options);
                 }};
}
