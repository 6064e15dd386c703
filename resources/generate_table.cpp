// Build-time generator of the native resource table.
//
// Reads the message table source (the message compiler's .mc format: a header
// of severity, facility and language names, then entries of key=value lines
// followed by their text and a line holding a single '.') and the resource
// scripts: their STRINGTABLEs and their resources of data, lines of the form
//   NAME TYPE "file"
// with TYPE a number or RCDATA (a file named relative to its script is found
// beside it), or a line `NAME TYPE` followed by a block of numbers between
// BEGIN and END, each a word of 2 bytes (little-endian) or, with the suffix
// L, of 4, separated by commas (the key slot's script, key_slot.cmake, is
// such a block). It writes a C++ source with the tables: texts sorted by id, data
// in the order given. The Windows build compiles the same files with windmc
// and windres, so every resource has one source. Icons are not needed on
// POSIX and are passed over.
//
// The report texts come from report_texts.h, which the scripts include for
// the resource compiler and this generator compiles in: a script's
// `#include "report_texts.h"` and `#define VELLUM_REPORT_TEXT` lines are
// passed over, and the line VELLUM_REPORT_TEXTS in a STRINGTABLE stands for
// the whole list. No other preprocessor line is understood.
//
//   generate_table MESSAGES.mc RESOURCES.rc [MORE.rc ...] OUTPUT.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "report_texts.h"

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "generate_table: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

std::vector<std::string> ReadLines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot be read");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

uint32_t ParseNumber(const std::string& where, const std::string& text) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') Fail(where, "not a number: " + text);
  return static_cast<uint32_t>(value);
}

// "(Name=0x2:SYMBOL Other=0x3)" -> {Name: 2, Other: 3}
std::map<std::string, uint32_t> ParseNames(const std::string& where, std::string list) {
  std::map<std::string, uint32_t> names;
  if (list.size() < 2 || list.front() != '(' || list.back() != ')') Fail(where, "bad name list");
  std::istringstream items(list.substr(1, list.size() - 2));
  std::string item;
  while (items >> item) {
    size_t equals = item.find('=');
    if (equals == std::string::npos) Fail(where, "bad name: " + item);
    std::string value = item.substr(equals + 1);
    value = value.substr(0, value.find(':'));
    names[item.substr(0, equals)] = ParseNumber(where, value);
  }
  return names;
}

void ReadMessages(const char* path, std::map<uint32_t, std::string>& table) {
  std::vector<std::string> lines = ReadLines(path);
  std::map<std::string, uint32_t> severities = {{"Success", 0}};
  std::map<std::string, uint32_t> facilities = {{"Application", 0}};
  uint32_t severity = 0, facility = 0, number = 0;
  bool haveNumber = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string where = std::string(path) + ":" + std::to_string(i + 1);
    std::string line = Trim(lines[i]);
    if (line.empty() || line[0] == ';') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) Fail(where, "expected key=value");
    std::string key = Trim(line.substr(0, equals));
    std::string value = Trim(line.substr(equals + 1));
    if (key == "SeverityNames") {
      for (auto& [name, v] : ParseNames(where, value)) severities[name] = v;
    } else if (key == "FacilityNames") {
      for (auto& [name, v] : ParseNames(where, value)) facilities[name] = v;
    } else if (key == "MessageId") {
      number = value.empty() ? (haveNumber ? number + 1 : 0) : ParseNumber(where, value);
      haveNumber = true;
    } else if (key == "Severity") {
      if (!severities.count(value)) Fail(where, "unknown severity " + value);
      severity = severities[value];
    } else if (key == "Facility") {
      if (!facilities.count(value)) Fail(where, "unknown facility " + value);
      facility = facilities[value];
    } else if (key == "Language") {
      // The text runs to a line holding only '.'; each of its lines ends with CR LF.
      std::string text;
      size_t j = i + 1;
      for (; j < lines.size() && lines[j] != "."; ++j) text += lines[j] + "\r\n";
      if (j == lines.size()) Fail(where, "text without its closing '.'");
      uint32_t id = (severity << 30) | (facility << 16) | (number & 0xFFFF);
      if (!table.emplace(id, text).second) Fail(where, "duplicate message id");
      i = j;
    }
    // MessageIdTypedef, SymbolicName and the like do not change the table.
  }
}

std::string Unescape(const std::string& where, const std::string& quoted) {
  std::string text;
  for (size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') {
      text += '"';
      ++i;
    } else if (c == '\\' && i + 1 < quoted.size()) {
      char e = quoted[++i];
      switch (e) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        case '"': text += '"'; break;
        default: Fail(where, std::string("unsupported escape \\") + e);
      }
    } else {
      text += c;
    }
  }
  return text;
}

// A resource of data: type and name are numbers, or names when not empty.
struct DataResource {
  uint32_t typeId = 0;
  std::string typeName;
  uint32_t nameId = 0;
  std::string name;
  std::string bytes;
};

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdefxABCDEFX") == std::string::npos &&
         text[0] >= '0' && text[0] <= '9';
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string ReadBytes(const std::string& where, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(where, "cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A line `NAME TYPE "file"` outside a STRINGTABLE: a resource of data when
// TYPE is a number or RCDATA, nothing for the other kinds (ICON and such).
// A line `NAME TYPE` alone begins a resource whose bytes follow in a block:
// true, with the resource added without its bytes.
bool ReadDataLine(const std::string& where, const std::string& script, const std::string& line,
                  std::vector<DataResource>& data) {
  std::istringstream words(line);
  std::string name, type;
  words >> name >> type;
  std::string rest;
  std::getline(words, rest);
  rest = Trim(rest);
  if (!IsNumber(type) && type != "RCDATA") return false;
  DataResource resource;
  if (type == "RCDATA") resource.typeId = 10;
  else resource.typeId = ParseNumber(where, type);
  if (IsNumber(name)) resource.nameId = ParseNumber(where, name);
  else resource.name = Upper(name);
  if (rest.empty()) {
    data.push_back(resource);
    return true;
  }
  if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') {
    Fail(where, "expected: NAME TYPE \"file\", or NAME TYPE and a block");
  }
  std::string file = Unescape(where, rest.substr(1, rest.size() - 2));
  if (file.empty()) Fail(where, "no file named");
  if (file[0] != '/') {
    const size_t slash = script.rfind('/');
    if (slash != std::string::npos) file = script.substr(0, slash + 1) + file;
  }
  resource.bytes = ReadBytes(where, file);
  data.push_back(resource);
  return false;
}

// A line of a data block: numbers separated by commas, each a word of 2
// bytes or, ending in L, of 4, appended to `bytes` little-endian.
void ReadDataWords(const std::string& where, const std::string& line, std::string& bytes) {
  std::istringstream items(line);
  std::string item;
  while (std::getline(items, item, ',')) {
    item = Trim(item);
    if (item.empty()) continue;
    size_t size = 2;
    if (item.back() == 'L' || item.back() == 'l') {
      item.pop_back();
      size = 4;
    }
    if (!IsNumber(item)) Fail(where, "a data block holds numbers only: " + item);
    const uint32_t value = ParseNumber(where, item);
    if (size == 2 && value > 0xFFFF) Fail(where, "a word above 0xFFFF: " + item);
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

void ReadScript(const char* path, std::map<uint32_t, std::string>& table,
                std::vector<DataResource>& data) {
  std::vector<std::string> lines = ReadLines(path);
  bool inTable = false, inBlock = false;
  // A resource of data whose block is to come (dataOpen: within it).
  bool dataPending = false, dataOpen = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string where = std::string(path) + ":" + std::to_string(i + 1);
    std::string line = Trim(lines[i]);
    if (line.empty() || line.compare(0, 2, "//") == 0) continue;
    if (line[0] == '#') {
      if (line != "#include \"report_texts.h\"" &&
          line.compare(0, 27, "#define VELLUM_REPORT_TEXT(") != 0)
        Fail(where, "a preprocessor line the generator does not know");
      continue;
    }
    if (dataPending) {
      if (line != "BEGIN" && line != "{") Fail(where, "expected BEGIN");
      dataPending = false;
      dataOpen = true;
      continue;
    }
    if (dataOpen) {
      if (line == "END" || line == "}") dataOpen = false;
      else ReadDataWords(where, line, data.back().bytes);
      continue;
    }
    if (!inTable) {
      inTable = line == "STRINGTABLE";
      if (!inTable) dataPending = ReadDataLine(where, path, line, data);
      continue;
    }
    if (!inBlock) {
      if (line != "BEGIN" && line != "{") Fail(where, "expected BEGIN");
      inBlock = true;
      continue;
    }
    if (line == "END" || line == "}") {
      inTable = inBlock = false;
      continue;
    }
    if (line == "VELLUM_REPORT_TEXTS") {
      bool unique = true;
#define VELLUM_REPORT_TEXT(id, text) unique = table.emplace(id, text).second && unique;
      VELLUM_REPORT_TEXTS
#undef VELLUM_REPORT_TEXT
      if (!unique) Fail(where, "duplicate string id");
      continue;
    }
    size_t comma = line.find(',');
    size_t open = line.find('"');
    if (comma == std::string::npos || open == std::string::npos || line.back() != '"' ||
        open + 1 >= line.size())
      Fail(where, "expected: ID, \"text\"");
    uint32_t id = ParseNumber(where, Trim(line.substr(0, comma)));
    std::string text = Unescape(where, line.substr(open + 1, line.size() - open - 2));
    if (!table.emplace(id, text).second) Fail(where, "duplicate string id");
  }
  if (dataPending || dataOpen) Fail(path, "a resource's block of data without its END");
}

std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

void WriteTable(std::ostream& out, const char* name, const std::map<uint32_t, std::string>& table) {
  out << "const ResourceText " << name << "[] = {\n";
  for (const auto& [id, text] : table) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", id);
    out << "    {" << hex << "u, " << Literal(text) << "},\n";
  }
  out << "};\nconst size_t " << name << "Size = " << table.size() << ";\n\n";
}

std::string NameOrNull(const std::string& name) { return name.empty() ? "nullptr" : Literal(name); }

void WriteData(std::ostream& out, const std::vector<DataResource>& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    // One byte more than the data, so that an empty resource has an address.
    out << "static const unsigned char kData" << i << "[] = {";
    for (size_t j = 0; j < data[i].bytes.size(); ++j) {
      out << (j % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(
                                                   static_cast<unsigned char>(data[i].bytes[j]))
          << ",";
    }
    out << "\n    0};\n";
  }
  out << "const ResourceData kDataTable[] = {\n";
  for (size_t i = 0; i < data.size(); ++i) {
    out << "    {" << data[i].typeId << "u, " << NameOrNull(data[i].typeName) << ", "
        << data[i].nameId << "u, " << NameOrNull(data[i].name) << ", kData" << i << ", "
        << data[i].bytes.size() << "u},\n";
  }
  if (data.empty()) out << "    {0u, nullptr, 0u, nullptr, nullptr, 0u},\n";
  out << "};\nconst size_t kDataTableSize = " << data.size() << ";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: generate_table MESSAGES.mc RESOURCES.rc [MORE.rc ...] OUTPUT.cpp\n");
    return 2;
  }
  std::map<uint32_t, std::string> messages, strings;
  std::vector<DataResource> data;
  ReadMessages(argv[1], messages);
  for (int i = 2; i < argc - 1; ++i) ReadScript(argv[i], strings, data);
  const char* output = argv[argc - 1];
  std::ostringstream out;
  out << "// Generated from resources/ by generate_table; do not edit.\n"
      << "#include \"resource_table.h\"\n\nnamespace vposix {\n\n";
  WriteTable(out, "kMessageTable", messages);
  WriteTable(out, "kStringTable", strings);
  WriteData(out, data);
  out << "}  // namespace vposix\n";
  std::ofstream file(output, std::ios::binary);
  file << out.str();
  if (!file) Fail(output, "cannot be written");
  return 0;
}
